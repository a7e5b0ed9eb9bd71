'use strict';
// The value codec: reads and writes a value of any declared type at an
// offset of a DataView. Calls, callbacks, allocations and Pointers all go
// through it, so every place checks values the same way.
//
// codec = { type, size, align, read(dv, offset, context),
//           write(dv, offset, value, where, context) }
// `where` names the place in errors; `context` (context.js, or a call's
// frame) keeps alive what written pointers refer to and stores strings.
// Integers up to 32 bits are Numbers; 64-bit integers read as BigInt and
// take a BigInt or a safe-integer Number. All targets are little-endian.
const { intCodec, floatCodec, boolCodec } = require('./codec-numbers');
const { pointerCodec, textTarget } = require('./codec-pointers');
const { arrayCodec, structCodec, unionCodec } = require('./codec-records');
const { useCodec, Pointer } = require('./pointer');
const { isVaList } = require('../types/model');
const { describeValue } = require('../value-errors');

const codecs = new WeakMap(); // type -> codec

function codecOf(type) {
  let codec = codecs.get(type);
  if (codec === undefined) {
    codec = makeCodec(type);
    codecs.set(type, codec);
  }
  return codec;
}

function makeCodec(type) {
  switch (type.kind) {
    case 'int': return intCodec(type);
    case 'enum': return { ...intCodec(type.base), type };
    case 'float': return floatCodec(type);
    case 'bool': return boolCodec(type);
    case 'pointer': return isVaList(type) ? vaListCodec(pointerCodec(type, true)) : pointerCodec(type, true);
    case 'array': return arrayCodec(type, codecOf);
    case 'struct': return structCodec(type, codecOf);
    case 'union': return unionCodec(type, codecOf);
    default:
      throw new TypeError(`values of type ${type.name} cannot be read or written`);
  }
}

// A va_list (a pointer to one, where the ABI passes it so) holds the state
// of a C function's variable arguments: only C code makes one, so it takes
// a Pointer (one C code gave) or null, and says so for anything else.
function vaListCodec(pointer) {
  return {
    ...pointer,
    write(dv, offset, value, where, context) {
      let given = value === null;
      try {
        given ||= value instanceof Pointer;
      } catch {
        // a revoked Proxy is no Pointer
      }
      if (!given) {
        throw new TypeError(`${where}: a va_list cannot be made from JavaScript; pass a Pointer to one a C function made (got ${describeValue(value)})`);
      }
      pointer.write(dv, offset, value, where, context);
    },
  };
}

useCodec(codecOf);

module.exports = { codecOf, textTarget };
