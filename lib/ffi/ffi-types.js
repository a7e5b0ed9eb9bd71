'use strict';
// libffi's type records for declared types. Scalars use libffi's built-in
// descriptors; a struct gets a structure record (made natively by the fast
// object) over its members (an array member as that many elements), and a
// union one that gives libffi its size, alignment and register class. Each
// record keeps the records it points to, and is made once per type.
const bindings = require('../bindings');
const { fast } = require('./fast-object');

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
    case 'int': return intRecord(type);
    case 'enum': return intRecord(type.base);
    case 'bool': return scalar(FFI_TYPES.uint8);
    case 'float': return scalar(type.bits === 32 ? FFI_TYPES.float : FFI_TYPES.double);
    case 'pointer': return scalar(FFI_TYPES.pointer);
    case 'struct':
    case 'union': return aggregateRecord(type, where);
    default:
      throw new TypeError(`${where}: ${type.name} cannot be passed or returned by value`);
  }
}

function aggregateRecord(type, where) {
  let record = records.get(type);
  if (record !== undefined) return record;
  if (!type.complete) throw new TypeError(`${where}: ${type.name} is incomplete`);
  if (type.packed) throw new TypeError(`${where}: packed ${type.name} cannot be passed or returned by value`);
  if (type.kind === 'struct') {
    const members = structMembers(type, where);
    record = { buffer: fast.structType(members.map((member) => member.buffer)), keep: members };
  } else {
    record = { buffer: unionRecord(type), keep: null };
  }
  records.set(type, record);
  return record;
}

function structMembers(type, where) {
  return type.fields.flatMap(({ type: member }) => {
    if (member.kind !== 'array') return [ffiTypeOf(member, where)];
    let element = member;
    let count = 1;
    while (element.kind === 'array') {
      count *= element.length;
      element = element.element;
    }
    return Array(count).fill(ffiTypeOf(element, where));
  });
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
// alignment otherwise.
function unionRecord(type) {
  const scalars = leaves(type);
  const float = scalars.every((t) => t.kind === 'float' && t.bits === scalars[0].bits) ? scalars[0] : null;
  return fast.unionType(type.size, type.align, float ? float.bits : 0);
}

// The size libffi computed for a record (0 before a cif has used it).
function preparedSize(record) {
  return fast.typeLayout(record.buffer).size;
}

module.exports = { ffiTypeOf, preparedSize };
