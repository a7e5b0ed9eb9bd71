'use strict';
// libffi's type records for declared types. Scalars use libffi's built-in
// descriptors; a struct gets an FFI_TYPE_STRUCT record in a Buffer whose
// element array lists its members (an array member as that many elements),
// and a union one that gives libffi its size, alignment and register class.
// Each record keeps every Buffer it points into, and is made once per type.
const pelmor = require('../../pelmor');
const bindings = require('../bindings');

const { FFI_TYPES } = bindings;
const FFI_TYPE_STRUCT = 13;
const POINTER_SIZE = pelmor.pointerSize;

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
  // libffi lays a struct out from its members' types alone: one that an
  // aligned attribute moved or padded would travel as the wrong bytes.
  if (type.natural === false) {
    throw new TypeError(`${where}: ${type.name}, over-aligned by an attribute, cannot be passed or returned by value`);
  }
  const members = type.kind === 'struct' ? structMembers(type, where) : unionMembers(type);
  record = structRecord(members);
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

// A union passes as its size in units of its alignment: floating-point
// units when every member is made of the same floating type (so it travels
// in vector registers as the C compiler passes it), integers otherwise.
function unionMembers(type) {
  const scalars = leaves(type);
  const float = scalars.every((t) => t.kind === 'float' && t.bits === scalars[0].bits) ? scalars[0] : null;
  const unit = float ? float.size : type.align;
  const buffer = float ? ffiTypeOf(float).buffer : FFI_TYPES[`uint${unit * 8}`];
  return Array(type.size / unit).fill(scalar(buffer));
}

function structRecord(members) {
  const elements = Buffer.alloc((members.length + 1) * POINTER_SIZE);
  members.forEach((member, i) => pelmor.writePointer(elements, i * POINTER_SIZE, member.buffer));
  const buffer = Buffer.alloc(bindings.FFI_TYPE_SIZE);
  // ffi_type: size_t size; unsigned short alignment; unsigned short type; ffi_type **elements.
  // libffi computes size and alignment when a cif using the record is prepared.
  buffer.writeUInt16LE(FFI_TYPE_STRUCT, POINTER_SIZE + 2);
  pelmor.writePointer(buffer, POINTER_SIZE + 8, elements);
  return { buffer, keep: [elements, members] };
}

// The size libffi computed for a record (0 before a cif has used it).
function preparedSize(record) {
  return Number(record.buffer.readBigUInt64LE(0));
}

module.exports = { ffiTypeOf, preparedSize };
