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

// Each width checks its range with the integer operation that would wrap
// (after the type test: those operations throw on a BigInt).
const smallIntegers = {
  '8s': [(v) => typeof v === 'number' && (v << 24 >> 24) === v, 'setInt8', 'getInt8'],
  '8u': [(v) => typeof v === 'number' && (v & 0xff) === v, 'setUint8', 'getUint8'],
  '16s': [(v) => typeof v === 'number' && (v << 16 >> 16) === v, 'setInt16', 'getInt16'],
  '16u': [(v) => typeof v === 'number' && (v & 0xffff) === v, 'setUint16', 'getUint16'],
  '32s': [(v) => typeof v === 'number' && (v | 0) === v, 'setInt32', 'getInt32'],
  '32u': [(v) => typeof v === 'number' && (v >>> 0) === v, 'setUint32', 'getUint32'],
};

function intCodec(type) {
  const base = { type, size: type.bits / 8, align: type.align ?? type.bits / 8 };
  if (type.bits === 64) return { ...base, ...int64Codec(type) };
  const [fits, setter, getter] = smallIntegers[`${type.bits}${type.signed ? 's' : 'u'}`];
  const set = DataView.prototype[setter];
  const get = DataView.prototype[getter];
  return {
    ...base,
    read: (dv, offset) => get.call(dv, offset, true),
    write(dv, offset, value, where) {
      if (!fits(value)) throw badInteger(type, where, value);
      set.call(dv, offset, value, true);
    },
  };
}

function int64Codec(type) {
  const { signed } = type;
  return {
    read: signed ? (dv, offset) => dv.getBigInt64(offset, true)
      : (dv, offset) => dv.getBigUint64(offset, true),
    write(dv, offset, value, where) {
      if (typeof value === 'number') {
        if (!Number.isSafeInteger(value) || (!signed && value < 0)) throw badInteger(type, where, value);
        // Two halves, so a Number needs no BigInt on the way.
        dv.setUint32(offset, value >>> 0, true);
        dv.setUint32(offset + 4, Math.floor(value / 4294967296) >>> 0, true);
      } else if (typeof value === 'bigint'
          && (signed ? BigInt.asIntN(64, value) : BigInt.asUintN(64, value)) === value) {
        dv.setBigUint64(offset, BigInt.asUintN(64, value), true);
      } else {
        throw badInteger(type, where, value);
      }
    },
  };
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

function pointerCodec(type, decodeStrings) {
  const text = textTarget(type);
  const stringResult = decodeStrings && text !== undefined;
  const { target } = type;
  const pointedTo = target?.kind === 'void' ? undefined : target;
  const expected = pointerExpectation(type, text);
  return {
    type,
    size: 8,
    align: 8,
    read(dv, offset, context) {
      const address = dv.getBigUint64(offset, true);
      if (address === 0n) return null;
      if (stringResult) return readText(address, text);
      return new Pointer(address, pointedTo, { resolve: context?.resolve });
    },
    write(dv, offset, value, where, context) {
      if (value === null) {
        context.hold(offset, undefined);
        dv.setBigUint64(offset, 0n, true);
        return;
      }
      if (typeof value === 'string') {
        if (text === undefined) throw typeError(where, expected, value);
        if (hasNul(value)) throw typeError(where, 'a string without NUL characters', value);
        dv.setBigUint64(offset, context.text(offset, value, text.bits), true);
        return;
      }
      if (typeof value === 'function' && typeof context.callback === 'function' && target?.kind === 'function') {
        dv.setBigUint64(offset, context.callback(offset, target, value, where), true);
        return;
      }
      const address = typeof value === 'object' ? pointerAddress(value, offset, context) : undefined;
      if (address === undefined) throw typeError(where, expected, value);
      dv.setBigUint64(offset, address, true);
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
    read(dv, offset, context) {
      const value = {};
      for (const field of fields) value[field.name] = field.codec.read(dv, offset + field.offset, context);
      return value;
    },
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
