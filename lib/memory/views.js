'use strict';
// Memory-backed objects: typed windows onto bytes that JavaScript allocated
// (zeroed, freed by the garbage collector) or that native code owns.
//   struct/union: one accessor per field, and per field of an anonymous
//                 member (nested records and arrays give views of their
//                 own that share the memory; a flexible array member
//                 gives an array view of the count the memory was made or
//                 viewed with, { flexible: n }, or of none; a bit-field
//                 reads and writes its bits);
//   array:        length, get(i), set(i, value), iteration;
//   anything else: value.
// Each keeps its memory record under MEMORY, which is how calls find the
// address and keep the memory alive while native code may use it.
const { codecOf, fieldCodec, placed } = require('./codec');
const { arrayOf } = require('../types/model');
const { MEMORY, libraryOf } = require('./symbols');
const { MemoryContext } = require('./context');
const { Pointer, fields: pointerFields } = require('./pointer');
const { isAnyArrayBuffer } = require('node:util').types;
const { addressOfView, memoryAt, ownerOfMemory } = require('./address');
const { markUncloneable } = require('./uncloneable');
const { flatFields } = require('../types/model');
const { textOfArray } = require('./strings');
const { isRevokedProxy } = require('../value-errors');

const inspect = Symbol.for('nodejs.util.inspect.custom');
const MAX_BYTES = require('node:buffer').constants.MAX_LENGTH;

function sizeOf(type, where) {
  if (type.size === undefined || (type.kind === 'struct' || type.kind === 'union') && !type.complete) {
    throw new TypeError(`${where}: ${type.name} has no size`);
  }
  return type.size;
}

// record: { bytes, offset, type, address, dataView, context, owner, native,
//           flexible } (flexible: the count of a flexible array member)
function makeRecord(bytes, offset, type, owner, resolve, native = false, flexible = 0) {
  return {
    flexible,
    bytes,
    offset,
    type,
    address: addressOfView(bytes) + BigInt(offset),
    dataView: new DataView(bytes.buffer, bytes.byteOffset, bytes.length),
    context: new MemoryContext(bytes, resolve, native, libraryOf(owner)),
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
    flexible: 0,
  };
}

// A reader whose errors name `where`.
function named(read, where) {
  return (dv, offset, context) => {
    try {
      return read(dv, offset, context);
    } catch (error) {
      throw placed(error, where);
    }
  };
}

function viewOf(record) {
  const { type } = record;
  if (type.kind === 'struct' || type.kind === 'union') return new (recordClass(type, record.context.resolve))(record);
  if (type.kind === 'array') return new ArrayView(record);
  return new ValueView(record);
}

// Fields that are records or arrays give views; the rest give values.
function isAggregate(type) {
  return type.kind === 'struct' || type.kind === 'union' || type.kind === 'array';
}

// One class per record type, and one more per type for declarations that
// read 64-bit integers as Numbers (codec.js).
const recordClasses = new WeakMap();
const numberRecordClasses = new WeakMap();
function recordClass(type, resolve) {
  const numbers = codecOf(type, resolve) !== codecOf(type);
  const classes = numbers ? numberRecordClasses : recordClasses;
  let View = classes.get(type);
  if (View !== undefined) return View;
  View = class extends RecordView {};
  Object.defineProperty(View, 'name', { value: type.name });
  for (const field of flatFields(type)) defineField(View.prototype, type, field, numbers ? resolve : undefined);
  classes.set(type, View);
  return View;
}

function defineField(prototype, owner, field, resolve) {
  const { name, offset, type } = field;
  if (isFlexibleArray(type)) {
    Object.defineProperty(prototype, name, {
      enumerable: true,
      get() {
        const record = this[MEMORY];
        return viewOf(child(record, offset, arrayOf(type.element, record.flexible)));
      },
      // Its length is the memory's, not a value's: an assignment, which a
      // frozen view would otherwise ignore outside strict mode, is refused.
      set() {
        throw new TypeError(`${owner.name}.${name}: a flexible array member is written through its view (memory.${name}.set(i, value))`);
      },
    });
    return;
  }
  const where = `${owner.name}.${name}`;
  const aggregate = isAggregate(type);
  const codec = fieldCodec(field, resolve);
  const read = codec === fieldCodec(field) ? codec.read : named(codec.read, where);
  Object.defineProperty(prototype, name, {
    enumerable: true,
    get() {
      const record = this[MEMORY];
      if (aggregate) return viewOf(child(record, offset, type));
      return read(record.dataView, record.offset + offset, record.context);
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
  try {
    return codecOf(record.type, record.context.resolve).read(record.dataView, record.offset, record.context);
  } catch (error) {
    throw placed(error, record.type.name);
  }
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
    try {
      return codecOf(element, record.context.resolve).read(record.dataView, record.offset + offset, record.context);
    } catch (error) {
      throw placed(error, `${record.type.name}[${index}]`);
    }
  }

  set(index, value) {
    const { record, offset, element } = this.#element(index, 'set');
    codecOf(element).write(record.dataView, record.offset + offset, value,
      `${record.type.name}[${index}]`, record.context);
  }

  * [Symbol.iterator]() {
    for (let i = 0; i < this.length; i++) yield this.get(i);
  }

  // A character array's text (char as UTF-8, char16_t as UTF-16, wchar_t
  // by its width), up to its first NUL; setting it writes the string
  // NUL-padded, as assigning a string to the field does.
  get text() {
    const { record, element } = this.#textRecord('text');
    return textOfArray(record.bytes.subarray(record.offset, record.offset + record.type.size), element);
  }

  set text(value) {
    const { record } = this.#textRecord('text');
    if (typeof value !== 'string') throw new TypeError(`text: expected a string, got ${typeof value}`);
    codecOf(record.type).write(record.dataView, record.offset, value, `${record.type.name} text`, record.context);
  }

  // A typed array over the same memory, for an array of numbers: what
  // array-like consumers (Buffer.from, TypedArray.prototype.set, index
  // access) read and write. It keeps the memory alive as the view does;
  // over native memory it keeps nothing alive. Made once per view.
  get typed() {
    const record = this[MEMORY];
    let typed = typedViews.get(this);
    if (typed === undefined) {
      typed = typedArrayOver(record);
      typedViews.set(this, typed);
    }
    return typed;
  }

  [inspect](depth, options, inspectValue) {
    return `${this[MEMORY].type.name} ${inspectValue([...this], options)}`;
  }

  #textRecord(method) {
    const record = this[MEMORY];
    const { element } = record.type;
    if (element.kind !== 'int' || !element.text) {
      throw new TypeError(`${method}: ${record.type.name} is not an array of char, char16_t or wchar_t`);
    }
    return { record, element };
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

const typedViews = new WeakMap(); // ArrayView -> its typed array

// The TypedArray class for elements of an int or float type (an enum's by
// its base; not bool, whose bytes are not just 0 and 1 in C).
function typedArrayClass(element) {
  const type = element.kind === 'enum' ? element.base : element;
  if (type.kind === 'float') return type.bits === 32 ? Float32Array : Float64Array;
  if (type.kind !== 'int') return undefined;
  switch (type.bits) {
    case 8: return type.signed ? Int8Array : Uint8Array;
    case 16: return type.signed ? Int16Array : Uint16Array;
    case 32: return type.signed ? Int32Array : Uint32Array;
    default: return type.signed ? BigInt64Array : BigUint64Array;
  }
}

function typedArrayOver(record) {
  const { element, length, name } = record.type;
  const Typed = typedArrayClass(element);
  if (Typed === undefined) throw new TypeError(`typed: ${name} is not an array of numbers`);
  const start = record.bytes.byteOffset + record.offset;
  if (start % Typed.BYTES_PER_ELEMENT !== 0) {
    throw new TypeError(`typed: ${name} starts at an address that is not a multiple of ${Typed.BYTES_PER_ELEMENT} (a packed record)`);
  }
  return new Typed(record.bytes.buffer, start, length);
}

class ValueView {
  constructor(record) { holdRecord(this, record); }

  get value() {
    const record = this[MEMORY];
    try {
      return codecOf(record.type, record.context.resolve).read(record.dataView, record.offset, record.context);
    } catch (error) {
      throw placed(error, `${record.type.name} value`);
    }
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

const isFlexibleArray = (type) => type.kind === 'array' && type.length === undefined;

// The flexible array member of a struct type, if it has one.
function flexibleMember(type) {
  const last = type.kind === 'struct' && type.complete ? type.fields.at(-1) : undefined;
  return last !== undefined && isFlexibleArray(last.type) ? last : undefined;
}

// The bytes `type` takes with `count` elements in its flexible array
// member: the member may begin inside the record's tail padding.
function flexibleSize(type, count, where) {
  const member = flexibleMember(type);
  if (member === undefined) throw new TypeError(`${where}: flexible: ${type.name} has no flexible array member`);
  if (!Number.isSafeInteger(count) || count < 0) {
    throw new RangeError(`${where}: flexible must be a non-negative integer`);
  }
  const bytes = Math.max(type.size, member.offset + member.type.element.size * count);
  if (bytes > MAX_BYTES) {
    throw new RangeError(`${where}: flexible: ${count} elements make ${type.name} ${bytes} bytes, more than one Buffer holds (${MAX_BYTES})`);
  }
  return bytes;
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

// The bytes of memory for `type`, which must fit in one Buffer, with
// `flexible` elements in its flexible array member (undefined: none).
function bytesFor(type, where, flexible) {
  if (flexible !== undefined) return flexibleSize(type, flexible, where);
  const size = Math.max(1, sizeOf(type, where));
  if (size > MAX_BYTES) {
    throw new RangeError(`${where}: ${type.name} is ${size} bytes, more than one Buffer holds (${MAX_BYTES})`);
  }
  return size;
}

// Zeroed memory for `type`, freed when the object (and every pointer or
// view made from it) is unreachable.
function allocate(type, resolve, flexible) {
  const size = bytesFor(type, 'alloc', flexible);
  let bytes;
  try {
    bytes = Buffer.alloc(size);
  } catch (error) {
    // Where Buffers may be as large as the address space (Node 22 and
    // later), a size under the limit can still be more than the system gives.
    if (!(error instanceof RangeError)) throw error;
    throw new RangeError(`alloc: ${type.name} (${size} bytes) could not be allocated: ${error.message}`);
  }
  return viewOf(makeRecord(bytes, 0, type, undefined, resolve, false, flexible));
}

// A view of `type` over memory at `pointer`, which native code owns (or
// which the pointer keeps alive, when it came from JavaScript memory).
function viewAt(pointer, type, resolve, flexible) {
  if (isRevokedProxy(pointer) || !(pointer instanceof Pointer)) throw new TypeError('view: expected a Pointer');
  const bytes = memoryAt(pointerFields.addressOf(pointer), bytesFor(type, 'view', flexible), pointerFields.ownerOf(pointer), 'view');
  const owner = pointerFields.ownerOf(pointer);
  return viewOf(makeRecord(bytes, 0, type, owner, resolve, !ArrayBuffer.isView(owner), flexible));
}

function memoryRecord(value, where) {
  // A revoked Proxy throws on every property read: it is no memory.
  const record = value !== null && typeof value === 'object' && !isRevokedProxy(value) ? value[MEMORY] : undefined;
  if (record === undefined) {
    const also = where === 'addressOf' ? ', or a Buffer, TypedArray, DataView or ArrayBuffer' : '';
    throw new TypeError(`${where}: expected memory from alloc or view${also}`);
  }
  return record;
}

// The Pointer to a memory-backed object's first byte, typed as it; an
// array's, as C's arrays decay, points to its first element. JavaScript
// memory (a Buffer, a TypedArray, a DataView, an ArrayBuffer) gives an
// untyped Pointer to its first byte that keeps the memory alive; reads and
// writes through it stay inside it, and stop once it is detached.
function addressOf(value, resolve) {
  if (ArrayBuffer.isView(value) || isAnyArrayBuffer(value)) return addressOfJavaScriptMemory(value, resolve);
  const record = memoryRecord(value, 'addressOf');
  const target = record.type.kind === 'array' ? record.type.element : record.type;
  // Native memory has no owner (the view's Buffer is only a window onto
  // it) but the library it was reached from, if any.
  const owner = record.native ? libraryOf(record.owner) : record.owner ?? record.bytes;
  return new Pointer(record.address, target, { owner, resolve });
}

function addressOfJavaScriptMemory(value, resolve) {
  const owner = ownerOfMemory(value);
  if (owner === null) throw new TypeError('addressOf: memory: its ArrayBuffer is detached');
  return new Pointer(addressOfView(owner), undefined, { owner, resolve });
}

// A copy of what memory from alloc or view holds now, detached from it.
function toObject(value) {
  return contentOf(memoryRecord(value, 'toObject'));
}

module.exports = { allocate, viewAt, addressOf, toObject, countedType, memoryRecord, sizeOf };
