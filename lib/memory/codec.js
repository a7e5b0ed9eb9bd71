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
// laid out only. Declarations made with `{ bigint: false }` (their
// resolver carries NUMBERS) read 64-bit integers as Numbers through codecs
// of their own, a second cache, so the default codecs are untouched. All
// targets are little-endian.
const { intCodec, floatCodec, boolCodec, numberInt64Codec } = require('./codec-numbers');
const { fieldNamed, elementNamed, placed } = require('./codec-placed');
const { NUMBERS } = require('./symbols');
const { pointerCodec, textTarget, textListTarget } = require('./codec-pointers');
const { arrayCodec, structCodec, unionCodec } = require('./codec-records');
const { bitFieldCodec } = require('./codec-bits');
const { int128Codec, wideFloatCodec } = require('./codec-wide');
const { useCodec, Pointer } = require('./pointer');
const { isVaList } = require('../types/model');
const { describeValue } = require('../value-errors');

const codecs = new WeakMap(); // type -> codec
const numberCodecs = new WeakMap(); // type -> codec reading 64-bit integers as Numbers

// The codec of `type` for the declarations whose resolver is `resolve`.
function codecOf(type, resolve) {
  if (resolve !== undefined && resolve[NUMBERS] === true) return numberCodecOf(type);
  let codec = codecs.get(type);
  if (codec === undefined) {
    codec = makeCodec(type, defaultCodecOf);
    codecs.set(type, codec);
  }
  return codec;
}

const defaultCodecOf = (type) => codecOf(type);

function numberCodecOf(type) {
  let codec = numberCodecs.get(type);
  if (codec === undefined) {
    codec = hasWideInteger(type) ? makeCodec(type, numberCodecOf, true) : codecOf(type);
    numberCodecs.set(type, codec);
  }
  return codec;
}

// Whether a value of `type` holds a 64-bit integer (pointers hold none: a
// Pointer read resolves its own target's codec).
function hasWideInteger(type) {
  switch (type.kind) {
    case 'int': return type.bits === 64;
    case 'enum': return type.base.bits === 64;
    case 'array': return hasWideInteger(type.element);
    case 'struct': case 'union': return type.complete && type.fields.some((field) => hasWideInteger(field.type));
    default: return false;
  }
}

// `members`: the codecs of the members of arrays, structs and unions.
function makeCodec(type, members, numbers = false) {
  const fields = (field) => (field.bitWidth === undefined ? members(field.type) : fieldCodec(field));
  switch (type.kind) {
    case 'int':
      if (type.bits === 128) return int128Codec(type);
      return numbers && type.bits === 64 ? numberInt64Codec(type) : intCodec(type);
    case 'enum': return { ...makeCodec(type.base, members, numbers), type };
    case 'float':
      if (type.bits === 80 || type.bits === 128) return wideFloatCodec(type);
      if (type.bits === 16) return layoutOnlyCodec(type);
      return floatCodec(type);
    case 'complex': return layoutOnlyCodec(type);
    case 'bool': return boolCodec(type);
    case 'pointer': return isVaList(type) ? vaListCodec(pointerCodec(type, true)) : pointerCodec(type, true);
    case 'array': return numbers ? elementNamed(arrayCodec(type, members), members) : arrayCodec(type, members);
    case 'struct': {
      const codec = structCodec(type, members, fields);
      return numbers ? fieldNamed(codec, members) : codec;
    }
    case 'union': {
      const codec = unionCodec(type, members, fields);
      return numbers ? fieldNamed(codec, members) : codec;
    }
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
function fieldCodec(field, resolve) {
  if (field.bitWidth === undefined) return codecOf(field.type, resolve);
  let codec = fieldCodecs.get(field);
  if (codec === undefined) {
    codec = bitFieldCodec(field);
    fieldCodecs.set(field, codec);
  }
  return codec;
}

// The reader of `type`'s values for `resolve`'s declarations, whose
// errors name `where` (a function's result, a callback's parameter): the
// codec's own reader unless 64-bit integers read as Numbers there.
function readerOf(type, resolve, where) {
  const codec = codecOf(type, resolve);
  if (codec === codecs.get(type)) return codec.read;
  const { read } = codec;
  return (dv, offset, context) => {
    try {
      return read(dv, offset, context);
    } catch (error) {
      throw placed(error, where);
    }
  };
}

useCodec(codecOf, placed);

module.exports = { codecOf, fieldCodec, readerOf, placed, textTarget, textListTarget };
