'use strict';
// A library's variable as JavaScript reaches it: the object at an address,
// read and written by its declared type.
//   scalars (integers, floating, bool, enum): read gives the value, write
//     stores one;
//   pointers: read gives the Pointer stored there (or null), also for
//     `char *`, whose text is then the Pointer's readString(); a pointer to a
//     function type reads as a Pointer to that function type;
//   records and arrays of known size: read gives a view of the object
//     (views.js), write stores a whole value as a field of that type takes;
//   arrays of unknown length (`extern const char version[];`) and
//     incomplete records: read gives a Pointer to the object (to the first
//     element of an array, as C's arrays decay), and they cannot be written.
// A const-qualified object may lie in memory mapped read-only: it reads as
// its value (a plain copy of a record or array) and is never written.
const { codecOf } = require('./codec');
const { pointerCodec } = require('./codec-pointers');
const { Pointer } = require('./pointer');
const { viewAt, memoryRecord } = require('./views');

function isAggregate(type) {
  return type.kind === 'struct' || type.kind === 'union' || type.kind === 'array';
}

function hasSize(type) {
  if (type.kind === 'struct' || type.kind === 'union') return type.complete;
  return type.size !== undefined;
}

// { get(), set(value) } for the variable `name` of { type, constQual } at
// `address` (a BigInt); `resolve` turns type names into types for the
// Pointers and views it makes; `library`, the state of the library it
// belongs to, which the Pointers it gives and reaches carry.
function variableAccess(name, { type, constQual }, address, resolve, library) {
  if (!hasSize(type)) {
    const target = type.kind === 'array' ? type.element : type;
    const pointer = new Pointer(address, target, { owner: library, resolve });
    return {
      get: () => pointer,
      set() {
        throw new TypeError(`${name}: a variable of type ${type.name} has no size and cannot be written`);
      },
    };
  }
  const view = viewAt(new Pointer(address, type, { owner: library, resolve }), type, resolve);
  const record = memoryRecord(view, name);
  const codec = codecOf(type);
  const read = type.kind === 'pointer' ? pointerCodec(type, false).read : codec.read;
  return {
    get() {
      if (isAggregate(type) && !constQual) return view;
      return read(record.dataView, record.offset, record.context);
    },
    set(value) {
      if (constQual) throw new TypeError(`${name}: the variable is const and cannot be written`);
      codec.write(record.dataView, record.offset, value, name, record.context);
    },
  };
}

module.exports = { variableAccess };
