'use strict';
// What declare() returns: a set of C declarations, independent of any
// library. It opens libraries with its functions, allocates and views
// memory of its types, makes callbacks of its function types, and answers
// sizeof/alignof/offsetof. A set made with `set.declare(more)` sees every
// type and constant of `set`.
const { Library } = require('./library');
const { allocate, viewAt, addressOf, toObject, countedType, sizeOf } = require('./memory/views');
const { Pointer, fields: pointerFields } = require('./memory/pointer');
const { arrayOf, functionTypeOf, findField } = require('./types/model');
const { typeArgument } = require('./types/argument');
const { Callback } = require('./callback/callback');
const { Scope, parse, parseType, fromObject } = require('./declare');
const { NUMBERS } = require('./memory/symbols');

const NONE = new Set();

// Every entry of the map `key` (functions, variables, aliases, symbols:
// asm labels, statics: static functions) of `scope`
// and its parents; the nearer declaration wins. A name a scope #undef'd
// hides its parents' aliases (`hidden`: the names hidden from this scope).
function allOf(key, scope, into = new Map(), hidden = NONE) {
  for (const [name, value] of scope[key]) if (!into.has(name) && !hidden.has(name)) into.set(name, value);
  const hiding = key === 'aliases' && scope.hidden?.size > 0 ? new Set([...hidden, ...scope.hidden]) : hidden;
  for (const parent of scope.parents ?? []) allOf(key, parent, into, hiding);
  return into;
}

// Into an object without a prototype, so that a constant may be named
// `__proto__` or `toString` and no name of Object's reads as a constant.
// Each name as `scope` looks it up, so that a name the scope #undef'd
// hides its parents' macro but not their enum member.
function allConstants(scope) {
  const into = Object.create(null);
  for (const name of constantNames(scope)) {
    const value = scope.lookupConstant(name);
    if (value !== undefined) into[name] = value;
  }
  return into;
}

// The names of the constants of `scope` and its parents, the farthest
// parents' first.
function constantNames(scope, into = new Set()) {
  for (const parent of [...scope.parents].reverse()) constantNames(parent, into);
  for (const name of scope.constants.keys()) into.add(name);
  return into;
}

// declare's options: { skip } (a boolean).
// declare()'s options, checked: `skip` (default false) and `bigint`
// (default `inherited`, the parent set's).
function optionsOf(options, inherited) {
  if (options === undefined) return { skip: false, bigint: inherited };
  if (options === null || typeof options !== 'object') throw new TypeError('declare: options must be an object');
  for (const key of Object.keys(options)) {
    if (key !== 'skip' && key !== 'bigint') throw new TypeError(`declare: unknown option "${key}"`);
  }
  const { skip = false, bigint = inherited } = options;
  if (typeof skip !== 'boolean') throw new TypeError('declare: skip must be a boolean');
  if (typeof bigint !== 'boolean') throw new TypeError('declare: bigint must be a boolean');
  return { skip, bigint };
}

class Declarations {
  #scope;
  #resolve;

  // `options`: { bigint, skip }. bigint false reads 64-bit integers as
  // Numbers (a RangeError beyond 2^53 - 1) in this set and the sets made
  // from it; skip leaves out what does not parse and lists it in skipped.
  constructor(source, parents = [], options = undefined, inherited = true) {
    const { skip, bigint } = optionsOf(options, inherited);
    const scope = new Scope(parents);
    if (typeof source === 'string') parse(source, scope, { skip });
    else if (source !== null && typeof source === 'object') {
      for (const description of Array.isArray(source) ? source : [source]) fromObject(description, scope);
    } else {
      throw new TypeError('declare: expected C declarations (a string) or object-form descriptions');
    }
    const types = new Map();
    this.#scope = scope;
    this.#resolve = (text) => {
      let type = types.get(text);
      if (type === undefined) {
        type = parseType(text, scope);
        types.set(text, type);
      }
      return type;
    };
    if (!bigint) this.#resolve[NUMBERS] = true;
    this.constants = Object.freeze(allConstants(scope));
    // What this set's text passed over: macros that are no constant or
    // alias, pragmas other than pack, and with `skip` the declarations and
    // directives that did not parse.
    this.skipped = Object.freeze([...scope.skipped]);
  }

  // A set with more declarations that shares this one's types (and reads
  // 64-bit integers as this one does, unless `options` say otherwise).
  declare(source, options) {
    return new Declarations(source, [this.#scope], options, this.#resolve[NUMBERS] !== true);
  }

  // The library at `path` (null: the process and what it has loaded),
  // with options { lazy, global, deepBind, errno }.
  open(path, options) {
    const scope = this.#scope;
    return new Library(path, options, allOf('functions', scope), this.#resolve, {
      variables: allOf('variables', scope), aliases: allOf('aliases', scope),
      symbols: allOf('symbols', scope), statics: allOf('statics', scope),
    });
  }

  // A type object from a type name: "struct timeval", "int *", "char[16]".
  type(text) {
    return this.#type(text, 'type');
  }

  #type(value, fn) {
    return typeArgument(value, this.#resolve, `${fn}: type`);
  }

  // Zeroed, garbage-collected memory for one `type`, or `count` of them,
  // or (count { flexible: n }) one struct with n elements in its flexible
  // array member.
  alloc(type, count) {
    const base = this.#type(type, 'alloc');
    const flexible = flexibleCount(count, 'alloc');
    if (flexible !== undefined) return allocate(base, this.#resolve, flexible);
    return allocate(countedType(base, count, arrayOf, 'alloc'), this.#resolve);
  }

  // A view of memory at `pointer` as `type` (the pointer's own by
  // default), or as `count` of them, or as { flexible: n } (see alloc).
  view(pointer, type, count) {
    if (!isPointer(pointer)) throw new TypeError('view: expected a Pointer');
    const base = type === undefined ? pointerFields.targetOf(pointer) : this.#type(type, 'view');
    if (base === undefined) throw new TypeError('view: a void pointer needs a type');
    const flexible = flexibleCount(count, 'view');
    if (flexible !== undefined) return viewAt(pointer, base, this.#resolve, flexible);
    return viewAt(pointer, countedType(base, count, arrayOf, 'view'), this.#resolve);
  }

  // A Callback running `fn` for a function type or a pointer to one
  // ("compare_fn", "int (*)(int)"): kept until released or unreachable.
  callback(type, fn) {
    const resolved = this.#type(type, 'callback');
    if (functionTypeOf(resolved) === undefined) {
      throw new TypeError(`callback: expected a function type or a pointer to one, got ${resolved.name}`);
    }
    const name = typeof type === 'string' ? type : resolved.name;
    return new Callback(resolved, fn, { label: `callback ${name}`, resolve: this.#resolve });
  }

  addressOf(memory) {
    return addressOf(memory, this.#resolve);
  }

  // A plain copy of memory's content: an object for a struct or union, an
  // array for an array, the value otherwise (JSON.stringify gives the same
  // through the memory's toJSON).
  toObject(memory) {
    return toObject(memory);
  }

  sizeof(type) {
    return sizeOf(this.#type(type, 'sizeof'), 'sizeof');
  }

  alignof(type) {
    const resolved = this.#type(type, 'alignof');
    sizeOf(resolved, 'alignof');
    return resolved.align;
  }

  // The offset of `field` (a name, or a path such as "inner.values") in a
  // struct or union type; members of anonymous members are named as C
  // names them, as if they were the record's own.
  offsetof(type, field) {
    let record = this.#type(type, 'offsetof');
    if (typeof field !== 'string') throw new TypeError('offsetof: field must be a string');
    let offset = 0;
    for (const name of field.split('.')) {
      const member = (record.kind === 'struct' || record.kind === 'union') && record.complete
        ? findField(record, name) : undefined;
      if (member === undefined) throw new TypeError(`offsetof: ${record.name} has no field "${name}"`);
      if (member.bitWidth !== undefined) {
        throw new TypeError(`offsetof: "${name}" of ${record.name} is a bit-field, which has no byte offset`);
      }
      offset += member.offset;
      record = member.type;
    }
    return offset;
  }
}

// The n of a count given as { flexible: n }; undefined for a plain count.
// A Pointer itself: not a Proxy of one (whose private fields are its
// target's) nor a revoked Proxy, which the brand check refuses.
function isPointer(value) {
  try {
    pointerFields.ownerOf(value);
    return true;
  } catch {
    return false;
  }
}

function flexibleCount(count, where) {
  if (count === null || typeof count !== 'object') return undefined;
  const keys = Object.keys(count);
  if (keys.length !== 1 || keys[0] !== 'flexible') {
    throw new TypeError(`${where}: count must be a number or { flexible: n }`);
  }
  return count.flexible;
}

function declare(source, options) {
  return new Declarations(source, [], options);
}

module.exports = { declare, Declarations };
