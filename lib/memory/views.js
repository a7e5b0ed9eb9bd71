'use strict';
// Memory-backed objects: typed windows onto bytes that JavaScript allocated
// (zeroed, freed by the garbage collector) or that native code owns.
//   struct/union: one accessor per field, and per field of an anonymous
//                 member (nested records and arrays give views of their
//                 own that share the memory);
//   array:        length, get(i), set(i, value), iteration;
//   anything else: value.
// Each keeps its memory record under MEMORY, which is how calls find the
// address and keep the memory alive while native code may use it.
const { codecOf } = require('./codec');
const { MEMORY } = require('./symbols');
const { MemoryContext } = require('./context');
const { Pointer } = require('./pointer');
const { addressOfView, memoryAt } = require('./address');
const { markUncloneable } = require('./uncloneable');
const { flatFields } = require('../types/model');

const inspect = Symbol.for('nodejs.util.inspect.custom');
const MAX_BYTES = require('node:buffer').constants.MAX_LENGTH;

function sizeOf(type, where) {
  if (type.size === undefined || (type.kind === 'struct' || type.kind === 'union') && !type.complete) {
    throw new TypeError(`${where}: ${type.name} has no size`);
  }
  return type.size;
}

// record: { bytes, offset, type, address, dataView, context, owner, native }
function makeRecord(bytes, offset, type, owner, resolve, native = false) {
  return {
    bytes,
    offset,
    type,
    address: addressOfView(bytes) + BigInt(offset),
    dataView: new DataView(bytes.buffer, bytes.byteOffset, bytes.length),
    context: new MemoryContext(bytes, resolve, native),
    owner,
    native,
  };
}

function child(record, offset, type) {
  return {
    ...record,
    offset: record.offset + offset,
    type,
    address: record.address + BigInt(offset),
  };
}

function viewOf(record) {
  const { type } = record;
  if (type.kind === 'struct' || type.kind === 'union') return new (recordClass(type))(record);
  if (type.kind === 'array') return new ArrayView(record);
  return new ValueView(record);
}

// Fields that are records or arrays give views; the rest give values.
function isAggregate(type) {
  return type.kind === 'struct' || type.kind === 'union' || type.kind === 'array';
}

const recordClasses = new WeakMap();
function recordClass(type) {
  let View = recordClasses.get(type);
  if (View !== undefined) return View;
  View = class extends RecordView {};
  Object.defineProperty(View, 'name', { value: type.name });
  for (const field of flatFields(type)) defineField(View.prototype, type, field);
  recordClasses.set(type, View);
  return View;
}

function defineField(prototype, owner, field) {
  const { name, offset, type } = field;
  const where = `${owner.name}.${name}`;
  const aggregate = isAggregate(type);
  const codec = codecOf(type);
  Object.defineProperty(prototype, name, {
    enumerable: true,
    get() {
      const record = this[MEMORY];
      if (aggregate) return viewOf(child(record, offset, type));
      return codec.read(record.dataView, record.offset + offset, record.context);
    },
    set(value) {
      const record = this[MEMORY];
      codec.write(record.dataView, record.offset + offset, value, where, record.context);
    },
  });
}

// A view's only own property is its record; it takes no others, so that a
// misspelt field is an error (in strict code) rather than a property that
// never reaches the memory. The record is not enumerable: a spread or
// Object.assign copy of a view must not pass for memory.
function holdRecord(view, record) {
  Object.defineProperty(view, MEMORY, { value: record });
  markUncloneable(view);
  Object.freeze(view);
}

// What the memory holds now, as a function returning its type would give
// it: a plain object for a record, an array for an array, else the value.
function contentOf(record) {
  return codecOf(record.type).read(record.dataView, record.offset, record.context);
}

// Shared by the three kinds of view. A field named toJSON shadows this
// one, as the record's own accessors live on its class's prototype.
function toJSON() {
  return contentOf(this[MEMORY]);
}

class RecordView {
  constructor(record) { holdRecord(this, record); }

  [inspect](depth, options, inspectValue) {
    const record = this[MEMORY];
    return `${record.type.name} ${inspectValue(contentOf(record), options)}`;
  }
}

class ArrayView {
  constructor(record) { holdRecord(this, record); }

  get length() { return this[MEMORY].type.length; }

  get(index) {
    const { record, offset, element } = this.#element(index, 'get');
    if (isAggregate(element)) return viewOf(child(record, offset, element));
    return codecOf(element).read(record.dataView, record.offset + offset, record.context);
  }

  set(index, value) {
    const { record, offset, element } = this.#element(index, 'set');
    codecOf(element).write(record.dataView, record.offset + offset, value,
      `${record.type.name}[${index}]`, record.context);
  }

  * [Symbol.iterator]() {
    for (let i = 0; i < this.length; i++) yield this.get(i);
  }

  [inspect](depth, options, inspectValue) {
    return `${this[MEMORY].type.name} ${inspectValue([...this], options)}`;
  }

  #element(index, method) {
    const record = this[MEMORY];
    const { element, length } = record.type;
    if (!Number.isSafeInteger(index)) throw new TypeError(`${method}: index must be an integer`);
    if (index < 0 || index >= length) {
      const range = length === 0 ? ': the array is empty' : ` is outside 0 to ${length - 1}`;
      throw new RangeError(`${method}: index ${index}${range}`);
    }
    return { record, offset: index * element.size, element };
  }
}

class ValueView {
  constructor(record) { holdRecord(this, record); }

  get value() {
    const record = this[MEMORY];
    return codecOf(record.type).read(record.dataView, record.offset, record.context);
  }

  set value(value) {
    const record = this[MEMORY];
    codecOf(record.type).write(record.dataView, record.offset, value, `${record.type.name} value`, record.context);
  }

  [inspect](depth, options, inspectValue) {
    return `${this[MEMORY].type.name} ${inspectValue(this.value, options)}`;
  }
}

for (const View of [RecordView, ArrayView, ValueView]) {
  Object.defineProperty(View.prototype, 'toJSON', { value: toJSON, writable: true, configurable: true });
}

// The type `count` elements of `type` make; `arrayOf` builds array types.
function countedType(type, count, arrayOf, where) {
  if (count === undefined) return type;
  if (!Number.isSafeInteger(count) || count < 0) {
    throw new RangeError(`${where}: count must be a non-negative integer`);
  }
  const bytes = (type.size ?? 0) * count;
  if (bytes > MAX_BYTES) {
    throw new RangeError(`${where}: count: ${count} of ${type.name} make ${bytes} bytes, more than one Buffer holds (${MAX_BYTES})`);
  }
  return arrayOf(type, count);
}

// The bytes of memory for `type`, which must fit in one Buffer.
function bytesFor(type, where) {
  const size = Math.max(1, sizeOf(type, where));
  if (size > MAX_BYTES) {
    throw new RangeError(`${where}: ${type.name} is ${size} bytes, more than one Buffer holds (${MAX_BYTES})`);
  }
  return size;
}

// Zeroed memory for `type`, freed when the object (and every pointer or
// view made from it) is unreachable.
function allocate(type, resolve) {
  const size = bytesFor(type, 'alloc');
  let bytes;
  try {
    bytes = Buffer.alloc(size);
  } catch (error) {
    // Where Buffers may be as large as the address space (Node 22 and
    // later), a size under the limit can still be more than the system gives.
    if (!(error instanceof RangeError)) throw error;
    throw new RangeError(`alloc: ${type.name} (${size} bytes) could not be allocated: ${error.message}`);
  }
  return viewOf(makeRecord(bytes, 0, type, undefined, resolve));
}

// A view of `type` over memory at `pointer`, which native code owns (or
// which the pointer keeps alive, when it came from JavaScript memory).
function viewAt(pointer, type, resolve) {
  if (!(pointer instanceof Pointer)) throw new TypeError('view: expected a Pointer');
  const bytes = memoryAt(pointer.address, bytesFor(type, 'view'), Pointer.ownerOf(pointer), 'view');
  const owner = Pointer.ownerOf(pointer);
  return viewOf(makeRecord(bytes, 0, type, owner, resolve, !ArrayBuffer.isView(owner)));
}

function memoryRecord(value, where) {
  const record = value !== null && typeof value === 'object' ? value[MEMORY] : undefined;
  if (record === undefined) throw new TypeError(`${where}: expected memory from alloc or view`);
  return record;
}

// The Pointer to a memory-backed object's first byte, typed as it; an
// array's, as C's arrays decay, points to its first element.
function addressOf(value, resolve) {
  const record = memoryRecord(value, 'addressOf');
  const target = record.type.kind === 'array' ? record.type.element : record.type;
  // Native memory has no owner: the view's Buffer is only a window onto it.
  const owner = record.native ? undefined : record.owner ?? record.bytes;
  return new Pointer(record.address, target, { owner, resolve });
}

// A copy of what memory from alloc or view holds now, detached from it.
function toObject(value) {
  return contentOf(memoryRecord(value, 'toObject'));
}

module.exports = { allocate, viewAt, addressOf, toObject, countedType, memoryRecord, sizeOf };
