'use strict';
// What declare() returns: a set of C declarations, independent of any
// library. It opens libraries with its functions, allocates and views
// memory of its types, makes callbacks of its function types, and answers
// sizeof/alignof/offsetof. A set made with `set.declare(more)` sees every
// type and constant of `set`.
const { Library } = require('./library');
const { allocate, viewAt, addressOf, toObject, countedType, sizeOf } = require('./memory/views');
const { Pointer } = require('./memory/pointer');
const { arrayOf, functionTypeOf, findField } = require('./types/model');
const { typeArgument } = require('./types/argument');
const { Callback } = require('./callback/callback');
const { Scope, parse, parseType, fromObject } = require('./declare');

// Every function of `scope` and its parents; the nearer declaration wins.
function allFunctions(scope, into = new Map()) {
  for (const [name, type] of scope.functions) if (!into.has(name)) into.set(name, type);
  for (const parent of scope.parents ?? []) allFunctions(parent, into);
  return into;
}

// The same for `key` ('symbols': asm labels; 'statics': static functions).
function allOf(key, scope, into = new Map()) {
  for (const [name, value] of scope[key]) if (!into.has(name)) into.set(name, value);
  for (const parent of scope.parents ?? []) allOf(key, parent, into);
  return into;
}

// Into an object without a prototype, so that a constant may be named
// `__proto__` or `toString` and no name of Object's reads as a constant.
function allConstants(scope, into = Object.create(null)) {
  for (const parent of [...(scope.parents ?? [])].reverse()) allConstants(parent, into);
  for (const [name, value] of scope.constants) into[name] = value;
  return into;
}

class Declarations {
  #scope;
  #resolve;

  constructor(source, parents = []) {
    const scope = new Scope(parents);
    if (typeof source === 'string') parse(source, scope);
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
    this.constants = Object.freeze(allConstants(scope));
  }

  // A set with more declarations that shares this one's types.
  declare(source) {
    return new Declarations(source, [this.#scope]);
  }

  // The library at `path` (null: the process and what it has loaded),
  // with options { lazy, global, deepBind, errno }.
  open(path, options) {
    const scope = this.#scope;
    return new Library(path, options, allFunctions(scope), this.#resolve, {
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

  // Zeroed, garbage-collected memory for one `type`, or `count` of them.
  alloc(type, count) {
    return allocate(countedType(this.#type(type, 'alloc'), count, arrayOf, 'alloc'), this.#resolve);
  }

  // A view of memory at `pointer` as `type` (the pointer's own by
  // default), or as `count` of them.
  view(pointer, type, count) {
    if (!(pointer instanceof Pointer)) throw new TypeError('view: expected a Pointer');
    const base = type === undefined ? pointer.target : this.#type(type, 'view');
    if (base === undefined) throw new TypeError('view: a void pointer needs a type');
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
      offset += member.offset;
      record = member.type;
    }
    return offset;
  }
}

function declare(source) {
  return new Declarations(source);
}

module.exports = { declare, Declarations };
