'use strict';
// Struct and union layout as the C compilers of our targets do it (x86-64
// System V, Windows x64, AArch64): each member at the next multiple of its
// alignment, the record aligned to its most aligned member and padded to a
// multiple of that. Packing caps every member's alignment: `pack` 1 is
// `__attribute__((packed))`, other values come from `#pragma pack(n)`.
// Bit-fields never reach here; the parser refuses them.

// The largest size, in bytes, of an array or a record. Sizes are
// JavaScript Numbers, exact up to 2^53 - 1 (8 PiB, more memory than any
// machine these targets run on can map); a larger one would be rounded,
// and offsets computed from it with it.
const MAX_SIZE = Number.MAX_SAFE_INTEGER;

function roundUp(value, align) {
  return Math.ceil(value / align) * align;
}

// The alignment a member gets under a packing limit (null: none).
function memberAlign(type, pack) {
  return pack ? Math.min(type.align, pack) : type.align;
}

// Lays out `members` ([{name, type}]) of a struct or union. A struct's last
// member may be an array of unknown length (a flexible array member): it
// takes its offset and alignment but no size. Returns
// { size, align, fields: [{name, type, offset}] }. A size above MAX_SIZE
// is inexact, but never below the true one: the callers refuse it.
function layoutRecord(kind, members, pack = null) {
  let end = 0;
  let align = 1;
  const fields = members.map(({ name, type }) => {
    const a = memberAlign(type, pack);
    align = Math.max(align, a);
    if (kind === 'union') {
      end = Math.max(end, type.size ?? 0);
      return { name, type, offset: 0 };
    }
    const offset = roundUp(end, a);
    end = offset + (type.size ?? 0);
    return { name, type, offset };
  });
  return { size: roundUp(end, align), align, fields };
}

module.exports = { layoutRecord, roundUp, MAX_SIZE };
