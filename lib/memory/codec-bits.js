'use strict';
// The codec of a bit-field (see codec.js for the interface): it reads and
// writes `bitWidth` bits from bit `bitOffset` of its record, at the
// field's `offset` (the byte of its first bit) from the record. Values are
// as the declared type's: Numbers, BigInts for a type wider than 32 bits,
// booleans for bool. Signed types read their bits as two's complement,
// as GCC does for a plain `int` bit-field too; an enum's bit-field is
// signed only if the enum has a negative member, as GCC gives an enum
// without one an unsigned type. Writing leaves the other bits as they are.
const { typeError, rangeError } = require('../value-errors');

function isSigned(type) {
  if (type.kind === 'bool') return false;
  if (type.kind === 'enum') return [...type.members.values()].some((v) => v < 0);
  return type.signed;
}

// The bytes are read as one integer; up to 48 bits stay Numbers, exact.
function loadBits(dv, offset, bytes) {
  if (bytes <= 6) {
    let value = 0;
    for (let i = bytes - 1; i >= 0; i--) value = value * 256 + dv.getUint8(offset + i);
    return value;
  }
  let value = 0n;
  for (let i = bytes - 1; i >= 0; i--) value = (value << 8n) | BigInt(dv.getUint8(offset + i));
  return value;
}

function storeBits(dv, offset, bytes, value) {
  let rest = BigInt(value);
  for (let i = 0; i < bytes; i++) {
    dv.setUint8(offset + i, Number(rest & 0xffn));
    rest >>= 8n;
  }
}

function bitFieldCodec(field) {
  const { type, bitWidth: width } = field;
  const shift = field.bitOffset - field.offset * 8;
  const bytes = Math.ceil((shift + width) / 8);
  const signed = isSigned(type);
  const base = type.kind === 'enum' ? type.base : type;
  const bool = base.kind === 'bool';
  const big = base.kind === 'int' && base.bits > 32;
  const bigShift = BigInt(shift);
  const mask = (1n << BigInt(width)) - 1n;
  const min = signed ? -(1n << BigInt(width - 1)) : 0n;
  const max = signed ? (1n << BigInt(width - 1)) - 1n : mask;
  const described = `a ${width}-bit field of ${type.name} (${min} to ${max})`;
  const read = (dv, offset) => {
    const raw = loadBits(dv, offset, bytes);
    let bits = (BigInt(raw) >> bigShift) & mask;
    if (signed && bits > max) bits -= mask + 1n;
    if (bool) return bits !== 0n;
    return big ? bits : Number(bits);
  };
  const valueOf = (value, where) => {
    if (bool) {
      if (value !== true && value !== false) throw typeError(where, 'a boolean', value);
      return value ? 1n : 0n;
    }
    let integer;
    if (typeof value === 'bigint' && big) integer = value;
    else if (typeof value === 'number' && Number.isInteger(value) && (!big || Number.isSafeInteger(value))) integer = BigInt(value);
    else if (typeof value === 'number') throw rangeError(where, `${value} is not ${big ? 'a safe integer' : 'an integer'} (${described})`);
    else throw typeError(where, `${big ? 'a BigInt or an integer Number' : 'an integer Number'} for ${described}`, value);
    if (integer < min || integer > max) throw rangeError(where, `${value} is out of range for ${described}`);
    return integer & mask;
  };
  return {
    type,
    size: bytes,
    align: 1,
    read,
    write(dv, offset, value, where) {
      const bits = valueOf(value, where);
      const raw = BigInt(loadBits(dv, offset, bytes));
      storeBits(dv, offset, bytes, (raw & ~(mask << bigShift)) | (bits << bigShift));
    },
  };
}

module.exports = { bitFieldCodec };
