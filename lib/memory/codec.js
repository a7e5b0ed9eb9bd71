'use strict';
// The value codec: reads and writes a value of any declared type at an
// offset of a DataView. Calls, callbacks, allocations and Pointers all go
// through it, so every place checks values the same way.
//
// codec = { type, size, align, read(dv, offset, context),
//           write(dv, offset, value, where, context) }
// `where` names the place in errors; `context` (context.js, or a call's
// frame) keeps alive what written pointers refer to and stores strings.
// Integers up to 32 bits are Numbers; 64- and 128-bit integers read as
// BigInt and take a BigInt or a safe-integer Number; long double and
// _Float128 are Numbers (codec-wide.js). _Complex and _Float16 values are
// laid out only. All targets are little-endian.
const { intCodec, floatCodec, boolCodec } = require('./codec-numbers');
const { pointerCodec, textTarget } = require('./codec-pointers');
const { arrayCodec, structCodec, unionCodec } = require('./codec-records');
const { bitFieldCodec } = require('./codec-bits');
const { int128Codec, wideFloatCodec } = require('./codec-wide');
const { useCodec } = require('./pointer');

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
    case 'int': return type.bits === 128 ? int128Codec(type) : intCodec(type);
    case 'enum': return { ...intCodec(type.base), type };
    case 'float':
      if (type.bits === 80 || type.bits === 128) return wideFloatCodec(type);
      if (type.bits === 16) return layoutOnlyCodec(type);
      return floatCodec(type);
    case 'complex': return layoutOnlyCodec(type);
    case 'bool': return boolCodec(type);
    case 'pointer': return pointerCodec(type, true);
    case 'array': return arrayCodec(type, codecOf);
    case 'struct': return structCodec(type, codecOf, fieldCodec);
    case 'union': return unionCodec(type, codecOf, fieldCodec);
    default:
      throw new TypeError(`values of type ${type.name} cannot be read or written`);
  }
}

// A type that is laid out but has no values here: a record may hold one
// (its other fields stay usable), and reading or writing it is the error.
function layoutOnlyCodec(type) {
  const refuse = (where) => {
    throw new TypeError(`${where === undefined ? '' : `${where}: `}values of type ${type.name} cannot be read or written: it is laid out only`);
  };
  return {
    type,
    size: type.size,
    align: type.align,
    read: () => refuse(),
    write: (dv, offset, value, where) => refuse(where),
  };
}

// The codec of a record's field: its type's, or a bit-field's own.
const fieldCodecs = new WeakMap(); // field -> codec
function fieldCodec(field) {
  if (field.bitWidth === undefined) return codecOf(field.type);
  let codec = fieldCodecs.get(field);
  if (codec === undefined) {
    codec = bitFieldCodec(field);
    fieldCodecs.set(field, codec);
  }
  return codec;
}

useCodec(codecOf);

module.exports = { codecOf, fieldCodec, textTarget };
