'use strict';
// libffi's type records for declared types. Scalars use libffi's built-in
// descriptors; a struct gets a structure record (made natively by the fast
// object) over its members (an array member as that many elements), and a
// union one that gives libffi its size, alignment and register class. Each
// record keeps the records it points to, and is made once per type.
//
// libffi has no bit-fields: a struct with some is described by its storage,
// integer units covering the bytes between its other members (each unit
// as wide as its alignment allows, up to the struct's), which the System V,
// AArch64 and Windows x64 conventions classify as they do the bit-fields.
// Nor has it __int128: on x86-64 System V it passes as a struct of two
// 64-bit integers does, in two general registers or on the stack.
const bindings = require('../bindings');
const { fast } = require('./fast-object');
const { hostPlatform } = require('../types/platform');

const { FFI_TYPES } = bindings;

const records = new WeakMap(); // type -> { buffer, keep }

function scalar(buffer) {
  return { buffer, keep: null };
}

function intRecord({ bits, signed }) {
  return scalar(FFI_TYPES[`${signed ? '' : 'u'}int${bits}`]);
}

function ffiTypeOf(type, where) {
  switch (type.kind) {
    case 'void': return scalar(FFI_TYPES.void);
    case 'int': return type.bits === 128 ? int128Record(type, where) : intRecord(type);
    case 'enum': return intRecord(type.base);
    case 'bool': return scalar(FFI_TYPES.uint8);
    case 'float': return floatRecord(type, where);
    case 'pointer': return scalar(FFI_TYPES.pointer);
    case 'struct':
    case 'union': return aggregateRecord(type, where);
    case 'complex':
      throw new TypeError(`${where}: ${type.name} cannot be passed or returned: complex values are laid out only`);
    default:
      throw new TypeError(`${where}: ${type.name} cannot be passed or returned by value`);
  }
}

const platform = hostPlatform();
const LONG_DOUBLE_BITS = { x87: 80, binary128: 128, binary64: 64 }[platform.longDouble];

// float and double; long double, and the _FloatN types of its format,
// through libffi's long double.
function floatRecord(type, where) {
  if (type.bits === 32) return scalar(FFI_TYPES.float);
  if (type.bits === 64) return scalar(FFI_TYPES.double);
  if (type.bits === LONG_DOUBLE_BITS) return scalar(fast.longDoubleType);
  throw new TypeError(`${where}: ${type.name} cannot be passed or returned on ${platform.name}: libffi has no type for it`);
}

let int128 = null;
function int128Record(type, where) {
  if (!platform.int128Calls) {
    throw new TypeError(`${where}: ${type.name} cannot be passed or returned on ${platform.name}: libffi has no type that passes it as the C compiler does`);
  }
  int128 ??= structRecord([scalar(FFI_TYPES.uint64), scalar(FFI_TYPES.uint64)]);
  return int128;
}

function aggregateRecord(type, where) {
  let record = records.get(type);
  if (record !== undefined) return record;
  if (!type.complete) throw new TypeError(`${where}: ${type.name} is incomplete`);
  if (type.packed) throw new TypeError(`${where}: packed ${type.name} cannot be passed or returned by value`);
  // libffi lays a struct out from its members' types alone: one that an
  // aligned attribute moved or padded would travel as the wrong bytes.
  if (type.natural === false) {
    throw new TypeError(`${where}: ${type.name}, over-aligned by an attribute, cannot be passed or returned by value`);
  }
  record = type.kind === 'struct' ? structRecord(structMembers(type, where)) : unionRecord(type);
  records.set(type, record);
  return record;
}

function structMembers(type, where) {
  if (type.bitFields) return storageUnits(type, where);
  return type.fields.flatMap(({ type: member }) => {
    if (member.kind === 'array' && member.length === undefined) return []; // a flexible array member
    return memberRecords(member, where);
  });
}

// A member's records: an array's as that many of its element's.
function memberRecords(member, where) {
  if (member.kind !== 'array') return [ffiTypeOf(member, where)];
  let element = member;
  let count = 1;
  while (element.kind === 'array') {
    count *= element.length;
    element = element.element;
  }
  return Array(count).fill(ffiTypeOf(element, where));
}

// A struct with bit-fields: its other members as themselves, and integer
// units for the bytes around them.
function storageUnits(type, where) {
  const members = [];
  let at = 0;
  const cover = (end) => {
    while (at < end) {
      let unit = type.align;
      while (unit > 1 && (at % unit !== 0 || at + unit > end)) unit /= 2;
      members.push(scalar(FFI_TYPES[`uint${unit * 8}`]));
      at += unit;
    }
  };
  for (const field of type.fields) {
    if (field.bitWidth !== undefined || (field.type.kind === 'array' && field.type.length === undefined)) continue;
    cover(field.offset);
    members.push(...memberRecords(field.type, where));
    at = field.offset + field.type.size;
  }
  cover(type.size);
  return members;
}

// The scalars a union's members are made of.
function leaves(type) {
  if (type.kind === 'struct' || type.kind === 'union') return type.fields.flatMap((f) => leaves(f.type));
  if (type.kind === 'array') return leaves(type.element);
  return [type];
}

// A union passes as its size in units of float or double when every
// member is made of that one floating type (so it travels in vector
// registers as the C compiler passes it), in integer units of its
// alignment otherwise; a union of long doubles, as that many long doubles.
function unionRecord(type) {
  const scalars = leaves(type);
  const float = scalars.every((t) => t.kind === 'float' && t.bits === scalars[0].bits) ? scalars[0] : null;
  if (float !== null && float.bits > 64) return structRecord(Array(type.size / float.size).fill(ffiTypeOf(float)));
  if (float === null && SYSV64 && type.size <= 16) return sysvUnionRecord(type);
  return { buffer: fast.unionType(type.size, type.align, float ? float.bits : 0), keep: null };
}

const SYSV64 = platform.arch === 'x64' && platform.os !== 'win32';

// The scalars a type is made of, at their offsets; a bit-field as an
// integer over the bytes of its storage unit.
function placedLeaves(type, at) {
  if (type.kind === 'struct' || type.kind === 'union') {
    return type.fields.flatMap((f) => (f.bitWidth !== undefined
      ? [{ type: { kind: 'int', size: f.type.size }, at: at + (f.offset ?? 0) }]
      : placedLeaves(f.type, at + f.offset)));
  }
  if (type.kind === 'array') {
    return Array.from({ length: type.length ?? 0 }, (_, i) => placedLeaves(type.element, at + i * type.element.size)).flat();
  }
  return [{ type, at }];
}

// x86-64 System V classes each eightbyte of a union by every member that
// lies in it: SSE when all are float or double, INTEGER otherwise. The
// record gives libffi the same classes: float units in an SSE eightbyte,
// integer units of the union's alignment in an INTEGER one.
function sysvUnionRecord(type) {
  const leaves = placedLeaves(type, 0);
  const members = [];
  for (let word = 0; word * 8 < type.size; word++) {
    const end = Math.min(type.size, word * 8 + 8);
    const inside = leaves.filter(({ type: t, at }) => at < end && at + t.size > word * 8);
    const sse = inside.length > 0 && inside.every(({ type: t }) => t.kind === 'float' && t.bits <= 64);
    for (let at = word * 8; at < end;) {
      const unit = Math.min(type.align, end - at);
      members.push(scalar(sse ? (unit === 8 ? FFI_TYPES.double : FFI_TYPES.float) : FFI_TYPES[`uint${unit * 8}`]));
      at += unit;
    }
  }
  return structRecord(members);
}

function structRecord(members) {
  return { buffer: fast.structType(members.map((member) => member.buffer)), keep: members };
}

// The size libffi computed for a record (0 before a cif has used it).
function preparedSize(record) {
  return fast.typeLayout(record.buffer).size;
}

module.exports = { ffiTypeOf, preparedSize };
