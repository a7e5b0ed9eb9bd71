'use strict';
// The codec for arrays, structs and unions (see codec.js for the
// interface). Each takes `codecOf` for its members' codecs.
const { MEMORY } = require('./symbols');
const { encodeText, textProblem } = require('./strings');
const { typeError, rangeError, isRevokedProxy } = require('../value-errors');
const { pointerCodec } = require('./codec-pointers');
const { compile } = require('../generated');
const { flatFields } = require('../types/model');

const { hasOwn } = Object;

function arrayCodec(type, codecOf) {
  const { element, length } = type;
  if (length === undefined) throw new TypeError(`values of type ${type.name} have no size`);
  const item = codecOf(element);
  const step = element.size;
  const text = element.kind === 'int' && element.text ? element : undefined;
  return {
    type,
    size: type.size,
    align: type.align,
    read(dv, offset, context) {
      const values = new Array(length);
      for (let i = 0; i < length; i++) values[i] = item.read(dv, offset + i * step, context);
      return values;
    },
    write(dv, offset, value, where, context) {
      if (typeof value === 'string' && text !== undefined) {
        writeTextArray(dv, offset, value, where, type, text);
        return;
      }
      if (value === null || typeof value !== 'object' || lengthOf(value) !== length) {
        throw typeError(where, `an array of ${length} elements for ${type.name}`, value);
      }
      if (copyMemory(dv, offset, value, type, where)) return;
      for (let i = 0; i < length; i++) item.write(dv, offset + i * step, value[i], `${where}[${i}]`, context);
    },
  };
}

// A string into a character array: encoded, NUL-padded, NUL included.
function writeTextArray(dv, offset, value, where, type, text) {
  const problem = textProblem(value, text.bits);
  if (problem !== undefined) throw typeError(where, problem, value);
  const encoded = encodeText(value, text.bits);
  if (encoded.length > type.size) {
    throw rangeError(where, `the string needs ${encoded.length} bytes with its NUL; ${type.name} holds ${type.size}`);
  }
  const bytes = new Uint8Array(dv.buffer, dv.byteOffset + offset, type.size);
  bytes.fill(0);
  bytes.set(encoded);
}

// Whether `value` can hold a struct's fields or a union's member: an
// object that is not an array. Array.isArray throws for a revoked Proxy
// only, which holds nothing.
function isRecordObject(value) {
  if (value === null || typeof value !== 'object') return false;
  try {
    return !Array.isArray(value);
  } catch {
    return false;
  }
}

// An array-like's length; undefined for a revoked Proxy.
function lengthOf(value) {
  try {
    return value.length;
  } catch (error) {
    if (isRevokedProxy(value)) return undefined;
    throw error;
  }
}

function requireComplete(type) {
  if (!type.complete) throw new TypeError(`${type.name} is incomplete: declare its members first`);
}

// Copies the bytes of a memory-backed object of the same type; returns
// false when `value` is not one.
function copyMemory(dv, offset, value, type, where) {
  const record = value[MEMORY];
  if (record === undefined) return false;
  if (record.type !== type) throw typeError(where, type.name, value);
  new Uint8Array(dv.buffer, dv.byteOffset + offset, type.size)
    .set(record.bytes.subarray(record.offset, record.offset + type.size));
  return true;
}

// A flexible array member is left out of values: its length is not the
// record's to tell (a view gives it one, see views.js).
const isFlexible = (field) => field.type.kind === 'array' && field.type.length === undefined;

// Records read and write their anonymous members' fields (fields with
// name null) flat, as C names them: such a member's codec has writeFlat,
// which takes them from the enclosing record's object. `fieldCodec` gives
// a field's codec (a bit-field has its own).
function structCodec(type, codecOf, fieldCodec) {
  requireComplete(type);
  const flexible = type.fields.find(isFlexible);
  const fields = type.fields.filter((field) => !isFlexible(field))
    .map((field) => ({ ...field, codec: fieldCodec(field), label: fieldLabel(field.name) }));
  const order = flatFields(type).filter((field) => !isFlexible(field)).map((field) => field.name);
  const names = new Set(order);
  // Writes the fields from `value`, whose keys were checked.
  const writeFlat = recordWriter(type, fields);
  return {
    type,
    size: type.size,
    align: type.align,
    read: recordReader(fields),
    write(dv, offset, value, where, context) {
      if (!isRecordObject(value)) {
        throw typeError(where, `an object for ${type.name}`, value);
      }
      if (copyMemory(dv, offset, value, type, where)) return;
      // Unknown fields are among the object's own keys; its fields are read
      // as any property is (getters and inherited ones too).
      checkKeys(value, order, names, type, where, flexible);
      writeFlat(dv, offset, value, where, context);
    },
    writeFlat,
  };
}

// The name of field `name` in errors, under the name `where` of its
// record; a call passes the same `where` each time, so the last is kept.
function fieldLabel(name) {
  let lastWhere;
  let last;
  return (where) => {
    if (where !== lastWhere) {
      lastWhere = where;
      last = `${where}.${name}`;
    }
    return last;
  };
}

// Whether the own enumerable keys of `value` are all fields, checked
// without making their array: for...in visits them first, in the order
// Object.keys gives, then the inherited ones, which are skipped (they are
// read like any property, never refused). Most objects list their fields
// in declaration order, which takes no lookup to confirm.
function checkKeys(value, order, names, type, where, flexible) {
  let i = 0;
  for (const key in value) {
    if (key === order[i]) {
      i++;
      continue;
    }
    if (!hasOwn(value, key)) continue;
    if (key === flexible?.name) {
      throw new TypeError(`${where}: "${key}" of ${type.name} is a flexible array member, which values leave out: write it through a view`);
    }
    if (!names.has(key)) throw new TypeError(`${where}: ${type.name} has no field "${key}"`);
  }
}

// The writer of a record's fields from an object whose keys were checked,
// written out per type: each field one property read by its own name and
// one codec call, so the reads of one type's objects see that type's
// shapes alone (a loop over the fields would share its one keyed read
// among every record type, and find it megamorphic).
function recordWriter(type, fields) {
  const missing = (name, where) => new TypeError(`${where}: field "${name}" of ${type.name} is missing`);
  const lines = fields.map((field, i) => {
    if (field.name === null) return `f[${i}].codec.writeFlat(dv, offset + ${field.offset}, value, where, context);`;
    const name = JSON.stringify(field.name);
    return `m = value[${name}];
    if (m === undefined) throw missing(${name}, where);
    w${i}(dv, offset + ${field.offset}, m, f[${i}].label(where), context);`;
  });
  const writers = fields.map((field, i) => `var w${i} = f[${i}].codec.write;`).join('\n');
  return compile(['f', 'missing'], `${writers}
return function writeFlat(dv, offset, value, where, context) {
    var m;
    ${lines.join('\n    ')}
  };`, `write ${type.name}`)(fields, missing);
}

// A reader that builds the plain object in one literal, so every object
// read for a type has the same shape from the start.
function recordReader(fields) {
  const readers = fields.map((field) => field.codec.read);
  // A field named __proto__ is written as a computed key: in a literal the
  // plain key would set the object's prototype instead of a property.
  const key = (name) => (name === '__proto__' ? `["__proto__"]` : JSON.stringify(name));
  // An anonymous member's fields are spread into the object.
  const entries = fields.map((field, i) => `${field.name === null ? '...' : `${key(field.name)}: `}r[${i}](dv, offset + ${field.offset}, context)`);
  return compile(['r'], `return (dv, offset, context) => ({ ${entries.join(', ')} });`)(readers);
}

// A union reads as every member at once (pointers as Pointers, since only
// one member holds a valid value) and is written through exactly one. An
// anonymous struct member counts as one member, given by all of its
// fields; an anonymous union member's members are the union's own.
function unionCodec(type, codecOf, fieldCodec) {
  requireComplete(type);
  const members = type.fields.map((field) => ({ name: field.name,
    codec: field.bitWidth === undefined ? memberCodec(field.type, codecOf) : fieldCodec(field) }));
  // Each name a value may hold -> the member it writes.
  const owners = new Map();
  for (const [i, field] of type.fields.entries()) {
    for (const name of field.name === null ? flatFields(field.type).map((f) => f.name) : [field.name]) owners.set(name, members[i]);
  }
  // Writes the one member that `keys` of `value` name, zeroing the rest.
  const writeMember = (dv, offset, value, keys, where, context) => {
    const member = owners.get(keys[0]);
    if (member === undefined || keys.some((key) => owners.get(key) !== member) || (member.name !== null && keys.length !== 1)) {
      throw new TypeError(`${where}: ${type.name} takes an object with exactly one of its members (${[...owners.keys()].join(', ')})`);
    }
    new Uint8Array(dv.buffer, dv.byteOffset + offset, type.size).fill(0);
    if (member.name === null) member.codec.writeFlat(dv, offset, value, where, context);
    else member.codec.write(dv, offset, value[member.name], `${where}.${member.name}`, context);
  };
  return {
    type,
    size: type.size,
    align: type.align,
    read(dv, offset, context) {
      const value = {};
      for (const { name, codec } of members) {
        if (name === null) Object.assign(value, codec.read(dv, offset, context));
        else value[name] = codec.read(dv, offset, context);
      }
      return value;
    },
    write(dv, offset, value, where, context) {
      if (!isRecordObject(value)) {
        throw typeError(where, `an object for ${type.name}`, value);
      }
      if (copyMemory(dv, offset, value, type, where)) return;
      writeMember(dv, offset, value, Object.keys(value), where, context);
    },
    // As an anonymous member: the enclosing record's object holds one of
    // this union's members among its other fields.
    writeFlat(dv, offset, value, where, context) {
      writeMember(dv, offset, value, Object.keys(value).filter((key) => owners.has(key)), where, context);
    },
  };
}

const rawPointerCodecs = new WeakMap(); // pointer type -> codec without string decoding

function memberCodec(type, codecOf) {
  if (type.kind !== 'pointer') return codecOf(type);
  let codec = rawPointerCodecs.get(type);
  if (codec === undefined) {
    codec = pointerCodec(type, false);
    rawPointerCodecs.set(type, codec);
  }
  return codec;
}


module.exports = { arrayCodec, structCodec, unionCodec };
