'use strict';
// The codec for the types wider than 64 bits (see codec.js for the
// interface): __int128 as BigInt, and long double / _Float128 as Numbers.
// A Number goes into x87's 80-bit extended format or IEEE binary128
// exactly (both hold every double); a value read is rounded to the
// nearest double, ties to even, as C's conversion from long double to
// double does (overflowing to an infinity, underflowing to zero).
const { typeError, rangeError } = require('../value-errors');

const MASK64 = (1n << 64n) - 1n;

function int128Codec(type) {
  const min = type.signed ? -(1n << 127n) : 0n;
  const max = type.signed ? (1n << 127n) - 1n : (1n << 128n) - 1n;
  return {
    type,
    size: 16,
    align: type.align,
    read(dv, offset) {
      const value = (dv.getBigUint64(offset + 8, true) << 64n) | dv.getBigUint64(offset, true);
      return type.signed ? BigInt.asIntN(128, value) : value;
    },
    write(dv, offset, value, where) {
      let big;
      if (typeof value === 'bigint') big = value;
      else if (Number.isSafeInteger(value)) big = BigInt(value);
      else if (typeof value === 'number') {
        throw rangeError(where, `${value} is not a safe integer; pass a BigInt (${type.name})`);
      } else {
        throw typeError(where, `a BigInt or an integer Number for ${type.name}`, value);
      }
      if (big < min || big > max) throw rangeError(where, `${value} is out of range for ${type.name} (${min} to ${max})`);
      const bits = BigInt.asUintN(128, big);
      dv.setBigUint64(offset, bits & MASK64, true);
      dv.setBigUint64(offset + 8, bits >> 64n, true);
    },
  };
}

// A double's sign, and its magnitude as `significand` * 2^`exponent` with
// the significand's top bit at bit `top` (for finite, nonzero values).
const scratch = new DataView(new ArrayBuffer(8));
function splitDouble(value, top) {
  scratch.setFloat64(0, value, true);
  const bits = scratch.getBigUint64(0, true);
  const negative = bits >> 63n === 1n;
  const biased = Number((bits >> 52n) & 0x7ffn);
  const fraction = bits & ((1n << 52n) - 1n);
  if (biased === 0x7ff) return { negative, special: fraction === 0n ? 'infinity' : 'nan' };
  if (biased === 0 && fraction === 0n) return { negative, special: 'zero' };
  // Normalized: significand in [2^52, 2^53), value = significand * 2^(exponent - 52).
  let significand = biased === 0 ? fraction : fraction | (1n << 52n);
  let exponent = biased === 0 ? -1022 : biased - 1023;
  while (significand < (1n << 52n)) {
    significand <<= 1n;
    exponent -= 1;
  }
  return { negative, exponent, significand: significand << BigInt(top - 52) };
}

// x * 2^k, exact whenever the result is, without underflow or overflow on
// the way there.
function scale(x, k) {
  let result = x;
  let rest = k;
  while (rest > 1000) { result *= 2 ** 1000; rest -= 1000; }
  while (rest < -1000) { result *= 2 ** -1000; rest += 1000; }
  return result * 2 ** rest;
}

// The double nearest to significand * 2^k (ties to even).
function nearestDouble(negative, significand, k) {
  let result = 0;
  if (significand !== 0n) {
    const length = significand.toString(2).length;
    const exponent = length - 1 + k;
    const precision = exponent >= -1022 ? 53 : 53 - (-1022 - exponent);
    const drop = length - Math.max(precision, 0);
    if (exponent > 1023) result = Infinity;
    else if (drop <= 0) result = scale(Number(significand), k);
    else {
      let kept = significand >> BigInt(drop);
      const rest = significand & ((1n << BigInt(drop)) - 1n);
      const half = 1n << BigInt(drop - 1);
      if (rest > half || (rest === half && (kept & 1n) === 1n)) kept += 1n;
      result = scale(Number(kept), k + drop);
    }
  }
  return negative ? -result : result;
}

// Extended and quad formats: a 15-bit exponent biased by 16383 and a
// significand of `digits` bits after the point; x87 stores the integer
// bit too (explicit), binary128 leaves it implied.
const FORMATS = {
  80: { digits: 63, explicit: true, store: storeX87, load: loadX87 },
  128: { digits: 112, explicit: false, store: storeQuad, load: loadQuad },
};

function storeX87(dv, offset, sign, exponent, significand) {
  dv.setBigUint64(offset, significand, true);
  dv.setUint16(offset + 8, (sign << 15) | exponent, true);
  for (let i = 10; i < 16; i++) dv.setUint8(offset + i, 0);
}

function loadX87(dv, offset) {
  const top = dv.getUint16(offset + 8, true);
  return { sign: top >> 15, exponent: top & 0x7fff, significand: dv.getBigUint64(offset, true) };
}

function storeQuad(dv, offset, sign, exponent, significand) {
  const fraction = significand & ((1n << 112n) - 1n);
  const high = (BigInt((sign << 15) | exponent) << 48n) | (fraction >> 64n);
  dv.setBigUint64(offset, fraction & MASK64, true);
  dv.setBigUint64(offset + 8, high, true);
}

function loadQuad(dv, offset) {
  const high = dv.getBigUint64(offset + 8, true);
  const top = Number(high >> 48n);
  const significand = ((high & ((1n << 48n) - 1n)) << 64n) | dv.getBigUint64(offset, true);
  return { sign: top >> 15, exponent: top & 0x7fff, significand };
}

function wideFloatCodec(type) {
  const format = FORMATS[type.bits];
  const { digits, explicit } = format;
  const integerBit = 1n << BigInt(digits);
  return {
    type,
    size: type.size,
    align: type.align,
    read(dv, offset) {
      const { sign, exponent, significand } = format.load(dv, offset);
      const fraction = explicit ? significand & (integerBit - 1n) : significand;
      if (exponent === 0x7fff) return fraction === 0n ? (sign ? -Infinity : Infinity) : NaN;
      const whole = exponent === 0 || explicit ? significand : significand | integerBit;
      return nearestDouble(sign === 1, whole, Math.max(exponent, 1) - 16383 - digits);
    },
    write(dv, offset, value, where) {
      if (typeof value !== 'number') throw typeError(where, `a Number for ${type.name}`, value);
      const parts = splitDouble(value, digits);
      const sign = parts.negative ? 1 : 0;
      if (parts.special === 'zero') format.store(dv, offset, sign, 0, 0n);
      else if (parts.special === 'infinity') format.store(dv, offset, sign, 0x7fff, explicit ? integerBit : 0n);
      else if (parts.special === 'nan') format.store(dv, offset, 0, 0x7fff, (explicit ? integerBit : 0n) | (integerBit >> 1n));
      else format.store(dv, offset, sign, parts.exponent + 16383, parts.significand);
    },
  };
}

module.exports = { int128Codec, wideFloatCodec };
