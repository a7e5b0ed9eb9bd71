'use strict';
// Struct and union layout as the C compilers of our targets do it (x86-64
// System V, Windows x64, AArch64): each member at the next multiple of its
// alignment, the record aligned to its most aligned member and padded to a
// multiple of that. Packing caps every member's alignment: `pack` 1 is
// `__attribute__((packed))`, other values come from `#pragma pack(n)`;
// `aligned` attributes raise a member's or a record's.
//
// Bit-fields follow the target's rules (`rules`, a platform's bitFields):
//   'sysv'    (x86-64 System V, GCC): a bit-field goes at the next free
//             bit unless it would cross a boundary of its declared type's
//             size, then at the next multiple of that type's alignment;
//             a zero-width one moves to that multiple. Unnamed bit-fields
//             give the record no alignment.
//   'aapcs64' (AArch64): the same, but unnamed bit-fields (zero-width
//             ones too) align the record as named ones do.
//   'ms'      (Windows x64, the Microsoft rules mingw follows by default):
//             a bit-field's storage unit is its declared type; the next
//             bit-field shares it while it has room and its declared type
//             has the same size, else opens a new unit at the next multiple
//             of its alignment; a zero-width bit-field closes the unit
//             (after a bit-field only; elsewhere it is nothing) and aligns
//             what follows. Unnamed bit-fields align the record.
// Packing caps the alignment of storage units as of other members; under
// System V rules a packed bit-field goes at the next free bit, and one
// with an `aligned` attribute at the next multiple of that alignment.

// The largest size, in bytes, of an array or a record. Sizes are
// JavaScript Numbers, exact up to 2^53 - 1 (8 PiB, more memory than any
// machine these targets run on can map); a larger one would be rounded,
// and offsets computed from it with it.
const MAX_SIZE = Number.MAX_SAFE_INTEGER;

function roundUp(value, align) {
  return Math.ceil(value / align) * align;
}

// The alignment a member gets, as gcc gives it: its type's, raised by an
// `aligned` attribute or `_Alignas` on the member (`align`; they never
// lower it), or 1 for a member that is packed (`packed`, or a record with
// the packed attribute: `packedRecord`), unless the member itself asks for
// an alignment. `#pragma pack(n)` (`pack` n, not packedRecord) caps all of
// these.
function memberAlign(member, pack, packedRecord) {
  const { type, align } = member;
  if (packedRecord || member.packed) {
    const a = align ?? 1;
    return pack && !packedRecord ? Math.min(a, pack) : a;
  }
  const a = Math.max(type.align, align ?? 1);
  return pack ? Math.min(a, pack) : a;
}

// A field record: a bit-field's `offset` is the byte holding its first bit,
// `bitOffset` that bit counted from the record's first, `bitWidth` its width.
function fieldAt(name, type, offset, bitOffset, bitWidth) {
  if (bitWidth === undefined) return { name, type, offset };
  return { name, type, offset: Math.floor(bitOffset / 8), bitOffset, bitWidth };
}

// Lays out `members` ([{name, type, bits, align, packed}]: `bits` is a
// bit-field's width, `name` null for an unnamed bit-field, which takes
// room but is no field, or for an anonymous struct or union member, which
// is one; align and packed as the member's attributes say) of a struct or
// union. A struct's last member may be an array of unknown length (a
// flexible array member): it takes its offset and alignment but no size.
// `pack` is the packing limit (null: none; 1 is __attribute__((packed))
// when `packed`, else #pragma pack); `align` is the record's own `aligned`
// attribute, which raises its alignment (packing does not cap it); `rules`
// the target's bit-field rules. Returns { size, align, fields: [{name,
// type, offset, bitOffset, bitWidth}] }. A size above MAX_SIZE is inexact,
// but never below the true one: the callers refuse it.
function layoutRecord(kind, members, pack = null, { align: recordAlign = 1, packed = pack === 1, rules = 'sysv' } = {}) {
  const layout = kind === 'union' ? unionLayout : rules === 'ms' ? msStructLayout : sysvStructLayout;
  const { size, align, fields } = layout(members, pack, rules, packed);
  const all = Math.max(align, recordAlign);
  return { size: roundUp(size, all), align: all, fields: fields.filter((f) => f.name !== null || f.bitWidth === undefined) };
}

function unionLayout(members, pack, rules, packed) {
  let end = 0;
  let align = 1;
  const fields = members.map((member) => {
    const { name, type, bits } = member;
    const a = memberAlign(member, pack, packed);
    const aligns = bits === undefined || name !== null || rules !== 'sysv';
    if (aligns && !(bits === 0 && rules === 'ms')) align = Math.max(align, a);
    if (bits === undefined) end = Math.max(end, type.size ?? 0);
    else end = Math.max(end, rules === 'ms' && bits > 0 ? type.size : Math.ceil(bits / 8));
    return fieldAt(name, type, 0, bits === undefined ? undefined : 0, bits);
  });
  return { size: roundUp(end, align), align, fields };
}

function sysvStructLayout(members, pack, rules, packed) {
  let bit = 0; // the next free bit
  let align = 1;
  const fields = members.map((member) => {
    const { name, type, bits } = member;
    const a = memberAlign(member, pack, packed);
    if (bits === undefined) {
      align = Math.max(align, a);
      const offset = roundUp(Math.ceil(bit / 8), a);
      bit = (offset + (type.size ?? 0)) * 8;
      return fieldAt(name, type, offset);
    }
    if (name !== null || rules === 'aapcs64') align = Math.max(align, a);
    const unit = type.size * 8;
    if (bits === 0 || member.align !== undefined) {
      bit = roundUp(bit, a * 8);
    } else if (pack !== 1 && !packed && !member.packed && Math.floor(bit / unit) !== Math.floor((bit + bits - 1) / unit)) {
      bit = roundUp(bit, a * 8);
    }
    const at = bit;
    bit += bits;
    return fieldAt(name, type, 0, at, bits);
  });
  return { size: roundUp(Math.ceil(bit / 8), align), align, fields };
}

function msStructLayout(members, pack, rules, packed) {
  let end = 0; // the first byte after the last member or storage unit
  let align = 1;
  let unit = null; // the open storage unit: { size, used } (bits used), ending at `end`
  const fields = members.map((member) => {
    const { name, type, bits } = member;
    const a = memberAlign(member, pack, packed);
    if (bits === undefined) {
      unit = null;
      align = Math.max(align, a);
      const offset = roundUp(end, a);
      end = offset + (type.size ?? 0);
      return fieldAt(name, type, offset);
    }
    if (bits === 0) {
      if (unit !== null) {
        unit = null;
        align = Math.max(align, a);
        end = roundUp(end, a);
      }
      return fieldAt(name, type, 0, end * 8, 0);
    }
    align = Math.max(align, a);
    if (unit !== null && unit.size === type.size && unit.used + bits <= type.size * 8) {
      const at = (end - unit.size) * 8 + unit.used;
      unit.used += bits;
      return fieldAt(name, type, 0, at, bits);
    }
    const start = roundUp(end, a);
    end = start + type.size;
    unit = { size: type.size, used: bits };
    return fieldAt(name, type, 0, start * 8, bits);
  });
  return { size: roundUp(end, align), align, fields };
}

module.exports = { layoutRecord, roundUp, MAX_SIZE };
