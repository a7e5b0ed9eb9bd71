'use strict';
// The codec for integers, enums, floating-point values and bool (see
// codec.js for the interface).
const { typeError, rangeError } = require('../value-errors');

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

// Readers and writers per width. A writer is one type test, one wrapping
// integer operation that shows a value out of range (it would change it)
// and one store; errors are built elsewhere. Writers stay this small so
// that a caller's writers all inline into it (V8 inlines a bounded amount
// of code into one function).
const smallIntegers = {
  '8s': [(dv, o) => dv.getInt8(o), (type) => (dv, o, v, where) => {
    if (typeof v !== 'number' || (v << 24 >> 24) !== v) throw badInteger(type, where, v);
    dv.setInt8(o, v);
  }],
  '8u': [(dv, o) => dv.getUint8(o), (type) => (dv, o, v, where) => {
    if (typeof v !== 'number' || (v & 0xff) !== v) throw badInteger(type, where, v);
    dv.setUint8(o, v);
  }],
  '16s': [(dv, o) => dv.getInt16(o, true), (type) => (dv, o, v, where) => {
    if (typeof v !== 'number' || (v << 16 >> 16) !== v) throw badInteger(type, where, v);
    dv.setInt16(o, v, true);
  }],
  '16u': [(dv, o) => dv.getUint16(o, true), (type) => (dv, o, v, where) => {
    if (typeof v !== 'number' || (v & 0xffff) !== v) throw badInteger(type, where, v);
    dv.setUint16(o, v, true);
  }],
  '32s': [(dv, o) => dv.getInt32(o, true), (type) => (dv, o, v, where) => {
    if (typeof v !== 'number' || (v | 0) !== v) throw badInteger(type, where, v);
    dv.setInt32(o, v, true);
  }],
  '32u': [(dv, o) => dv.getUint32(o, true), (type) => (dv, o, v, where) => {
    if (typeof v !== 'number' || (v >>> 0) !== v) throw badInteger(type, where, v);
    dv.setUint32(o, v, true);
  }],
};

function intCodec(type) {
  const base = { type, size: type.bits / 8, align: type.align ?? type.bits / 8 };
  if (type.bits === 64) return { ...base, ...int64Codec(type) };
  const [read, writer] = smallIntegers[`${type.bits}${type.signed ? 's' : 'u'}`];
  return { ...base, read, write: writer(type) };
}

// 64-bit values go through the context's BigInt64Array/BigUint64Array
// views where it has them and the offset is aligned: V8 stores BigInts into
// typed arrays much faster than through DataView's BigInt methods. The
// pointer codec stores addresses through the unsigned pair.
function loadSigned64(dv, offset, context) {
  const view = context?.signed64;
  if (view !== undefined && (offset & 7) === 0) return view[offset >> 3];
  return dv.getBigInt64(offset, true);
}

function storeSigned64(dv, offset, value, context) {
  const view = context?.signed64;
  if (view !== undefined && (offset & 7) === 0) view[offset >> 3] = value;
  else dv.setBigInt64(offset, value, true);
}

function loadUnsigned64(dv, offset, context) {
  const view = context?.unsigned64;
  if (view !== undefined && (offset & 7) === 0) return view[offset >> 3];
  return dv.getBigUint64(offset, true);
}

function storeUnsigned64(dv, offset, value, context) {
  const view = context?.unsigned64;
  if (view !== undefined && (offset & 7) === 0) view[offset >> 3] = value;
  else dv.setBigUint64(offset, value, true);
}

function int64Codec(type) {
  return type.signed ? signed64Codec(type) : unsigned64Codec(type);
}

// A safe-integer Number into 64 bits as two halves, with no BigInt made;
// one that fits in 32 bits as itself and its sign, with no division.
function writeNumber64(dv, offset, value) {
  if ((value | 0) === value) {
    dv.setInt32(offset, value, true);
    dv.setInt32(offset + 4, value >> 31, true);
    return;
  }
  dv.setUint32(offset, value >>> 0, true);
  dv.setUint32(offset + 4, Math.floor(value / 4294967296) >>> 0, true);
}

function signed64Codec(type) {
  return {
    read: loadSigned64,
    write(dv, offset, value, where, context) {
      if (typeof value === 'bigint' && BigInt.asIntN(64, value) === value) {
        storeSigned64(dv, offset, value, context);
      } else if (Number.isSafeInteger(value)) {
        writeNumber64(dv, offset, value);
      } else {
        throw badInteger(type, where, value);
      }
    },
  };
}

function unsigned64Codec(type) {
  return {
    read: loadUnsigned64,
    write(dv, offset, value, where, context) {
      if (typeof value === 'bigint' && BigInt.asUintN(64, value) === value) {
        storeUnsigned64(dv, offset, value, context);
      } else if (Number.isSafeInteger(value) && value >= 0) {
        writeNumber64(dv, offset, value);
      } else {
        throw badInteger(type, where, value);
      }
    },
  };
}

// The smallest magnitude that rounds to an infinite float: FLT_MAX plus
// half its last place (the tie goes to the even neighbour, infinity).
// Anything below rounds to a finite float, as C rounds FLT_MAX's literals.
const FLOAT_OVERFLOW = 2 ** 128 - 2 ** 103;

function badFloat(type, where, value) {
  if (typeof value !== 'number') return typeError(where, `a Number for ${type.name}`, value);
  return rangeError(where, `${value} is out of range for float`);
}

function floatCodec(type) {
  const single = type.bits === 32;
  return {
    type,
    size: type.bits / 8,
    align: type.align ?? type.bits / 8,
    read: single ? (dv, offset) => dv.getFloat32(offset, true) : (dv, offset) => dv.getFloat64(offset, true),
    write: single
      ? (dv, offset, value, where) => {
        // Finite but rounding to infinity is an error; infinities and NaN pass.
        if (typeof value !== 'number' || (Math.abs(value) >= FLOAT_OVERFLOW && Math.abs(value) !== Infinity)) {
          throw badFloat(type, where, value);
        }
        dv.setFloat32(offset, value, true);
      }
      : (dv, offset, value, where) => {
        if (typeof value !== 'number') throw badFloat(type, where, value);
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

// 64-bit integers read as Numbers, for declarations made with
// `{ bigint: false }`: the two halves combined, exact up to 2^53, and a
// RangeError for anything beyond (the combination may round there, but a
// value beyond 2^53 never rounds into the safe integers). Its message is
// completed with the place read by whoever reads (namedReader in codec.js).
const UNSAFE = Symbol('vantrel.unsafe');

function unsafeNumber(type, value) {
  const error = new RangeError(`${value} is beyond Number's safe integers (±(2^53 - 1)) for ${type.name}; declare without { bigint: false } to read a BigInt`);
  error[UNSAFE] = true;
  return error;
}

function numberInt64Codec(type) {
  const codec = intCodec(type);
  const read = type.signed
    ? (dv, offset) => {
      // Most values fit in 32 bits: a high half that only repeats the low
      // half's sign bit, and the low half is the value, with no
      // floating-point arithmetic.
      const low = dv.getInt32(offset, true);
      const high = dv.getInt32(offset + 4, true);
      if (high === low >> 31) return low;
      const value = high * 4294967296 + (low >>> 0);
      if (!Number.isSafeInteger(value)) throw unsafeNumber(type, dv.getBigInt64(offset, true));
      return value;
    }
    : (dv, offset) => {
      // Most values fit in 32 bits: their low half alone, with no
      // floating-point arithmetic.
      const high = dv.getUint32(offset + 4, true);
      if (high === 0) return dv.getUint32(offset, true);
      const value = high * 4294967296 + dv.getUint32(offset, true);
      if (!Number.isSafeInteger(value)) throw unsafeNumber(type, dv.getBigUint64(offset, true));
      return value;
    };
  return { ...codec, read };
}

module.exports = {
  intCodec, floatCodec, boolCodec, loadUnsigned64, storeUnsigned64, numberInt64Codec, UNSAFE,
};
