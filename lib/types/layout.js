'use strict';
// Struct and union layout as the C compilers of our targets do it (x86-64
// System V, Windows x64, AArch64): each member at the next multiple of its
// alignment, the record aligned to its most aligned member and padded to a
// multiple of that. Packing caps every member's alignment: `pack` 1 is
// `__attribute__((packed))`, other values come from `#pragma pack(n)`;
// `aligned` attributes raise a member's or a record's.
// Bit-fields never reach here; the parser refuses them.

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

// Lays out `members` ([{name, type, align, packed}]: align and packed as
// the member's attributes say) of a struct or union. A struct's last
// member may be an array of unknown length (a flexible array member): it
// takes its offset and alignment but no size. `pack` is the packing limit
// (null: none; 1 is __attribute__((packed)) when `packed`, else #pragma
// pack); `align` is the record's own `aligned` attribute, which raises its
// alignment (packing does not cap it). Returns { size, align, fields:
// [{name, type, offset}] }. A size above MAX_SIZE is inexact, but never
// below the true one: the callers refuse it.
function layoutRecord(kind, members, pack = null, { align: recordAlign = 1, packed = pack === 1 } = {}) {
  let end = 0;
  let align = recordAlign;
  const fields = members.map((member) => {
    const { name, type } = member;
    const a = memberAlign(member, pack, packed);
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
