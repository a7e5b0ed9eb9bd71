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
const { Pointer } = require('./pointer');
const { addressOfMemory } = require('./address');
const { MEMORY } = require('./symbols');
const { readText, hasNul } = require('./strings');
const { typeError, rangeError } = require('./describe');
const { sameSignature } = require('../callback/signature');

const codecs = new WeakMap(); // type -> codec
const rawPointerCodecs = new WeakMap(); // pointer type -> codec without string decoding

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
    case 'pointer': return pointerCodec(type, true);
    case 'array': return arrayCodec(type);
    case 'struct': return structCodec(type);
    case 'union': return unionCodec(type);
    default:
      throw new TypeError(`values of type ${type.name} cannot be read or written`);
  }
}

function intLimits({ bits, signed }) {
  if (bits === 64) {
    return signed ? [-(1n << 63n), (1n << 63n) - 1n] : [0n, (1n << 64n) - 1n];
  }
  return signed ? [-(2 ** (bits - 1)), 2 ** (bits - 1) - 1] : [0, 2 ** bits - 1];
}

function badInteger(type, where, value) {
  const [min, max] = intLimits(type);
  const wanted = type.bits === 64 ? 'a BigInt or an integer Number' : 'an integer Number';
  if (typeof value === 'number') {
    if (!Number.isInteger(value)) return rangeError(where, `${value} is not an integer (${type.name})`);
    if (type.bits === 64 && !Number.isSafeInteger(value)) return rangeError(where, `${value} is not a safe integer; pass a BigInt (${type.name})`);
  } else if (typeof value !== 'bigint' || type.bits !== 64) {
    return typeError(where, `${wanted} for ${type.name}`, value);
  }
  return rangeError(where, `${value} is out of range for ${type.name} (${min} to ${max})`);
}

// Readers and writers per width, each written out so that the hot path
// is one type test, one wrapping integer operation that shows a value out
// of range (it would change it) and one DataView access.
const smallIntegers = {
  '8s': [(dv, o) => dv.getInt8(o), (v) => typeof v === 'number' && (v << 24 >> 24) === v,
    (dv, o, v) => dv.setInt8(o, v)],
  '8u': [(dv, o) => dv.getUint8(o), (v) => typeof v === 'number' && (v & 0xff) === v,
    (dv, o, v) => dv.setUint8(o, v)],
  '16s': [(dv, o) => dv.getInt16(o, true), (v) => typeof v === 'number' && (v << 16 >> 16) === v,
    (dv, o, v) => dv.setInt16(o, v, true)],
  '16u': [(dv, o) => dv.getUint16(o, true), (v) => typeof v === 'number' && (v & 0xffff) === v,
    (dv, o, v) => dv.setUint16(o, v, true)],
  '32s': [(dv, o) => dv.getInt32(o, true), (v) => typeof v === 'number' && (v | 0) === v,
    (dv, o, v) => dv.setInt32(o, v, true)],
  '32u': [(dv, o) => dv.getUint32(o, true), (v) => typeof v === 'number' && (v >>> 0) === v,
    (dv, o, v) => dv.setUint32(o, v, true)],
};

function intCodec(type) {
  const base = { type, size: type.bits / 8, align: type.align ?? type.bits / 8 };
  if (type.bits === 64) return { ...base, ...int64Codec(type) };
  const [read, fits, store] = smallIntegers[`${type.bits}${type.signed ? 's' : 'u'}`];
  return {
    ...base,
    read,
    write(dv, offset, value, where) {
      if (!fits(value)) throw badInteger(type, where, value);
      store(dv, offset, value);
    },
  };
}

// 64-bit values go through the context's BigInt64Array/BigUint64Array
// views where it has them and the offset is aligned: V8 stores BigInts into
// typed arrays much faster than through DataView's BigInt methods.
function int64Codec(type) {
  const { signed } = type;
  const views = signed ? 'signed64' : 'unsigned64';
  const wrap = signed ? BigInt.asIntN : BigInt.asUintN;
  return {
    read(dv, offset, context) {
      const view = context?.[views];
      if (view !== undefined && (offset & 7) === 0) return view[offset >> 3];
      return signed ? dv.getBigInt64(offset, true) : dv.getBigUint64(offset, true);
    },
    write(dv, offset, value, where, context) {
      if (typeof value === 'number') {
        if (!Number.isSafeInteger(value) || (!signed && value < 0)) throw badInteger(type, where, value);
        // Two halves, so a Number needs no BigInt on the way.
        dv.setUint32(offset, value >>> 0, true);
        dv.setUint32(offset + 4, Math.floor(value / 4294967296) >>> 0, true);
      } else if (typeof value === 'bigint' && wrap(64, value) === value) {
        const view = context?.[views];
        if (view !== undefined && (offset & 7) === 0) view[offset >> 3] = value;
        else if (signed) dv.setBigInt64(offset, value, true);
        else dv.setBigUint64(offset, value, true);
      } else {
        throw badInteger(type, where, value);
      }
    },
  };
}

// An address into memory at `offset`, as int64Codec stores unsigned values.
function storeAddress(dv, offset, address, context) {
  const view = context.unsigned64;
  if (view !== undefined && (offset & 7) === 0) view[offset >> 3] = address;
  else dv.setBigUint64(offset, address, true);
}

function loadAddress(dv, offset, context) {
  const view = context?.unsigned64;
  if (view !== undefined && (offset & 7) === 0) return view[offset >> 3];
  return dv.getBigUint64(offset, true);
}

const FLOAT_MAX = 3.4028234663852886e38;

function floatCodec(type) {
  const single = type.bits === 32;
  return {
    type,
    size: type.bits / 8,
    align: type.align ?? type.bits / 8,
    read: single ? (dv, offset) => dv.getFloat32(offset, true) : (dv, offset) => dv.getFloat64(offset, true),
    write: single
      ? (dv, offset, value, where) => {
        if (typeof value !== 'number') throw typeError(where, `a Number for ${type.name}`, value);
        if (Math.abs(value) > FLOAT_MAX && Number.isFinite(value)) {
          throw rangeError(where, `${value} is out of range for float`);
        }
        dv.setFloat32(offset, value, true);
      }
      : (dv, offset, value, where) => {
        if (typeof value !== 'number') throw typeError(where, `a Number for ${type.name}`, value);
        dv.setFloat64(offset, value, true);
      },
  };
}

function boolCodec(type) {
  return {
    type,
    size: 1,
    align: 1,
    read: (dv, offset) => dv.getUint8(offset) !== 0,
    write(dv, offset, value, where) {
      if (value !== true && value !== false) throw typeError(where, 'a boolean', value);
      dv.setUint8(offset, value ? 1 : 0);
    },
  };
}

// The element type of a string this pointer type takes: `const char *`,
// `const char16_t *`, `const wchar_t *` (not `char *`: a callee may write
// through it, and the JavaScript string would not see it).
function textTarget(type) {
  const { target } = type;
  return type.targetConst && target && target.kind === 'int' && target.text ? target : undefined;
}

function pointerExpectation(type, text) {
  if (text) return `a string, a pointer or null`;
  if (type.target?.kind === 'function') return 'a pointer or null (a JavaScript function needs a callback)';
  return 'a pointer, a Buffer, a TypedArray, an ArrayBuffer, memory or null';
}

// A pointer's address for `value`, with what must stay alive meanwhile.
// Returns undefined when `value` is not something with an address.
function pointerAddress(value, offset, context) {
  if (value instanceof Pointer) {
    context.hold(offset, Pointer.ownerOf(value));
    return value.address;
  }
  const record = value[MEMORY];
  if (record !== undefined) {
    context.hold(offset, record.bytes);
    return record.address;
  }
  const address = addressOfMemory(value);
  if (address !== undefined) context.hold(offset, value);
  return address;
}

// A pointer to a function of another signature (a callback or a declared
// function's pointer) would be called with the wrong arguments; a released
// callback's code is about to be freed.
function checkFunctionPointer(value, target, where) {
  if (value.released === true) throw new TypeError(`${where}: the callback has been released`);
  const other = value.target;
  if (other?.kind === 'function' && !sameSignature(other, target)) {
    throw new TypeError(`${where}: expected a function of type ${target.name}, got one of type ${other.name}`);
  }
}

function pointerCodec(type, decodeStrings) {
  const text = textTarget(type);
  const stringResult = decodeStrings && text !== undefined;
  const { target } = type;
  const pointedTo = target?.kind === 'void' ? undefined : target;
  const expected = pointerExpectation(type, text);
  const functionTarget = target?.kind === 'function';
  return {
    type,
    size: 8,
    align: 8,
    read(dv, offset, context) {
      const address = loadAddress(dv, offset, context);
      if (address === 0n) return null;
      if (stringResult) return readText(address, text);
      return new Pointer(address, pointedTo, { resolve: context?.resolve });
    },
    write(dv, offset, value, where, context) {
      if (value === null) {
        context.hold(offset, undefined);
        storeAddress(dv, offset, 0n, context);
        return;
      }
      if (typeof value === 'string') {
        if (text === undefined) throw typeError(where, expected, value);
        if (hasNul(value)) throw typeError(where, 'a string without NUL characters', value);
        storeAddress(dv, offset, context.text(offset, value, text.bits), context);
        return;
      }
      if (typeof value === 'function' && typeof context.callback === 'function' && functionTarget) {
        storeAddress(dv, offset, context.callback(offset, target, value, where), context);
        return;
      }
      if (functionTarget && value instanceof Pointer) checkFunctionPointer(value, target, where);
      const address = typeof value === 'object' ? pointerAddress(value, offset, context) : undefined;
      if (address === undefined) throw typeError(where, expected, value);
      storeAddress(dv, offset, address, context);
    },
  };
}

function arrayCodec(type) {
  const { element, length } = type;
  if (length === undefined) throw new TypeError(`values of type ${type.name} have no size`);
  const item = codecOf(element);
  const step = element.size;
  const text = element.kind === 'int' && element.text ? element : undefined;
  return {
    type,
    size: type.size,
    align: type.align,
    read(dv, offset, context) {
      const values = new Array(length);
      for (let i = 0; i < length; i++) values[i] = item.read(dv, offset + i * step, context);
      return values;
    },
    write(dv, offset, value, where, context) {
      if (typeof value === 'string' && text !== undefined) {
        writeTextArray(dv, offset, value, where, type, text);
        return;
      }
      if (value === null || typeof value !== 'object' || value.length !== length) {
        throw typeError(where, `an array of ${length} elements for ${type.name}`, value);
      }
      for (let i = 0; i < length; i++) item.write(dv, offset + i * step, value[i], `${where}[${i}]`, context);
    },
  };
}

// A string into a character array: encoded, NUL-padded, NUL included.
function writeTextArray(dv, offset, value, where, type, text) {
  const { encodeText } = require('./strings');
  if (hasNul(value)) throw typeError(where, 'a string without NUL characters', value);
  const encoded = encodeText(value, text.bits);
  if (encoded.length > type.size) {
    throw rangeError(where, `the string needs ${encoded.length} bytes with its NUL; ${type.name} holds ${type.size}`);
  }
  const bytes = new Uint8Array(dv.buffer, dv.byteOffset + offset, type.size);
  bytes.fill(0);
  bytes.set(encoded);
}

function requireComplete(type) {
  if (!type.complete) throw new TypeError(`${type.name} is incomplete: declare its members first`);
}

// Copies the bytes of a memory-backed object of the same type; returns
// false when `value` is not one.
function copyMemory(dv, offset, value, type, where) {
  const record = value[MEMORY];
  if (record === undefined) return false;
  if (record.type !== type) throw typeError(where, type.name, value);
  new Uint8Array(dv.buffer, dv.byteOffset + offset, type.size)
    .set(record.bytes.subarray(record.offset, record.offset + type.size));
  return true;
}

function structCodec(type) {
  requireComplete(type);
  const fields = type.fields.map((field) => ({ ...field, codec: codecOf(field.type) }));
  const names = new Set(fields.map((field) => field.name));
  return {
    type,
    size: type.size,
    align: type.align,
    read: recordReader(fields),
    write(dv, offset, value, where, context) {
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        throw typeError(where, `an object for ${type.name}`, value);
      }
      if (copyMemory(dv, offset, value, type, where)) return;
      for (const key in value) {
        if (!names.has(key)) throw new TypeError(`${where}: ${type.name} has no field "${key}"`);
      }
      for (const field of fields) {
        const member = value[field.name];
        if (member === undefined) throw new TypeError(`${where}: field "${field.name}" of ${type.name} is missing`);
        field.codec.write(dv, offset + field.offset, member, `${where}.${field.name}`, context);
      }
    },
  };
}

// A reader that builds the plain object in one literal, so every object
// read for a type has the same shape from the start.
function recordReader(fields) {
  const readers = fields.map((field) => field.codec.read);
  const entries = fields.map((field, i) => `${JSON.stringify(field.name)}: r[${i}](dv, offset + ${field.offset}, context)`);
  // eslint-disable-next-line no-new-func
  return new Function('r', `return (dv, offset, context) => ({ ${entries.join(', ')} });`)(readers);
}

// A union reads as every member at once (pointers as Pointers, since only
// one member holds a valid value) and is written through exactly one.
function unionCodec(type) {
  requireComplete(type);
  const members = new Map(type.fields.map((field) => [field.name, memberCodec(field.type)]));
  return {
    type,
    size: type.size,
    align: type.align,
    read(dv, offset, context) {
      const value = {};
      for (const [name, codec] of members) value[name] = codec.read(dv, offset, context);
      return value;
    },
    write(dv, offset, value, where, context) {
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        throw typeError(where, `an object for ${type.name}`, value);
      }
      if (copyMemory(dv, offset, value, type, where)) return;
      const keys = Object.keys(value);
      const codec = keys.length === 1 ? members.get(keys[0]) : undefined;
      if (codec === undefined) {
        throw new TypeError(`${where}: ${type.name} takes an object with exactly one of its members (${[...members.keys()].join(', ')})`);
      }
      new Uint8Array(dv.buffer, dv.byteOffset + offset, type.size).fill(0);
      codec.write(dv, offset, value[keys[0]], `${where}.${keys[0]}`, context);
    },
  };
}

function memberCodec(type) {
  if (type.kind !== 'pointer') return codecOf(type);
  let codec = rawPointerCodecs.get(type);
  if (codec === undefined) {
    codec = pointerCodec(type, false);
    rawPointerCodecs.set(type, codec);
  }
  return codec;
}

module.exports = { codecOf, textTarget };
