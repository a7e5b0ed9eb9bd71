'use strict';
// Pointer: an address with the type it points to. The null pointer is
// JavaScript's `null`; a Pointer never holds address 0. A Pointer made from
// JavaScript memory (addressOf an allocation, a Buffer) keeps that memory
// alive for as long as the Pointer is reachable.
const { memoryAt, ownedBytesFrom, checkInside } = require('./address');
const { typeArgument } = require('../types/argument');
const { readAt, NO_WINDOW } = require('./address-windows');
const { readText } = require('./strings');
const { MemoryContext } = require('./context');
const { libraryOf } = require('./symbols');

const MAX_ADDRESS = (1n << 64n) - 1n;
// The most elements a JavaScript array holds.
const MAX_ELEMENTS = 2 ** 32 - 1;
// The value codec, which reads and writes through Pointers and makes them
// for pointer values: it hands itself over when it loads (codec.js), so
// that this file needs nothing above it.
let codecOf = null;
let placed = null;
function useCodec(codecOfType, placedError) {
  codecOf = codecOfType;
  placed = placedError;
}
// The maker of callers for Pointers to functions (call/pointer-function.js),
// handed over in the same way by the layer that makes callers.
let functionOf = null;
function useFunctions(make) {
  functionOf = make;
}

// Types given by name are resolved through the declarations that made the
// pointer; without them only a type object will do.
function noNames(text) {
  throw new TypeError(`Pointer: the type "${text}" needs declarations; pass a type object`);
}

// A Pointer's private fields, for the front end only: filled in by the
// class below, each throwing a TypeError for anything but a Pointer (a
// Proxy of one included).
const fields = {};

class Pointer {
  #address;
  #target;
  #owner;
  #resolve;

  // `address`: a BigInt or a safe non-negative integer; `target`: the type
  // pointed to (a type object, or a name when `resolve` is given).
  constructor(address, target, { owner, resolve } = {}) {
    if (typeof address === 'number' && Number.isSafeInteger(address) && address >= 0) {
      address = BigInt(address);
    } else if (typeof address !== 'bigint') {
      throw new TypeError('Pointer: address must be a BigInt or a non-negative safe integer');
    }
    if (address <= 0n || address > MAX_ADDRESS) {
      throw new RangeError('Pointer: address must be above 0 and fit in 64 bits (null is the null pointer)');
    }
    this.#address = address;
    this.#resolve = resolve ?? noNames;
    this.#target = target === undefined ? undefined : this.#typeOf(target, 'Pointer: target');
    this.#owner = owner;
  }

  get address() { return this.#address; }

  // The type pointed to; undefined for `void *`.
  get target() { return this.#target; }

  equals(other) {
    if (other === null || other === undefined) return false;
    // A Proxy of a Pointer (revoked or not) has no fields of its own.
    if (typeof other !== 'object' || !(#address in other)) throw new TypeError('Pointer.equals: expected a Pointer or null');
    return other.#address === this.#address;
  }

  // The address `bytes` further on (negative goes back); null at address 0.
  offset(bytes) {
    const delta = integerArgument('Pointer.offset', 'bytes', bytes);
    const address = this.#address + delta;
    if (address < 0n || address > MAX_ADDRESS) {
      throw new RangeError(`Pointer.offset: bytes: ${delta} from ${this} leaves the 64-bit address space`);
    }
    return this.#derive(address, this.#target);
  }

  // The same address seen as pointing to `type`.
  cast(type) {
    return this.#derive(this.#address, this.#typeOf(type, 'Pointer.cast: type'));
  }

  // The function here, callable with the signature of the function type
  // this points to (cast an untyped Pointer to it first): made on first
  // use for this address, type and owner, and shared from then on.
  get fn() {
    return functionOf(this, this.#address, this.#target, this.#owner, this.#resolve);
  }

  // The value of `type` (the pointed-to type by default) stored here.
  read(type) {
    return this.#readAt(this.#address, this.#codecFor(type, 'Pointer.read'), 'Pointer.read');
  }

  // The elements of the array here, of the pointed-to type: `count` of
  // them, or, for an array of pointers (`char **` cast to
  // `const char **` reads strings), those before the first NULL.
  readArray(count) {
    const where = 'Pointer.readArray';
    const codec = this.#codecFor(undefined, where);
    const step = BigInt(codec.size);
    if (count !== undefined) {
      if (!Number.isSafeInteger(count) || count < 0) throw new RangeError(`${where}: count must be a non-negative integer`);
      if (count > MAX_ELEMENTS) throw new RangeError(`${where}: count ${count} is more elements than an array holds (${MAX_ELEMENTS})`);
      const values = new Array(count);
      for (let i = 0; i < count; i++) values[i] = this.#readAt(this.#address + BigInt(i) * step, codec, where);
      return values;
    }
    if (this.#target.kind !== 'pointer') {
      throw new TypeError(`${where}: without a count the pointer must point to pointers (ended by NULL), not to ${this.#target.name}`);
    }
    const values = [];
    for (let at = this.#address; ; at += step) {
      const value = this.#readAt(at, codec, where);
      if (value === null) return values;
      values.push(value);
    }
  }

  // A Buffer over the `length` bytes here, not copied. Into JavaScript
  // memory it is a view of that memory (inside it, a RangeError
  // otherwise), which keeps the memory alive; over native memory it keeps
  // nothing alive, and must not be used once native code frees the memory.
  bytes(length) {
    if (!Number.isSafeInteger(length) || length < 0) throw new RangeError('Pointer.bytes: length must be a non-negative integer');
    return memoryAt(this.#address, length, this.#owner, 'Pointer.bytes');
  }

  write(value, type) {
    const codec = this.#codecFor(type, 'Pointer.write');
    const { dataView, context } = this.#memory(codec.size, 'Pointer.write');
    codec.write(dataView, 0, value, 'Pointer.write', context);
  }

  // The NUL-terminated text here: UTF-8 for char, UTF-16 for char16_t,
  // wchar_t's width for wchar_t. `length` (in characters of the pointed
  // type) reads exactly that many instead of stopping at a NUL.
  readString(length) {
    const owned = ownedBytesFrom(this.#address, this.#owner, 'Pointer.readString');
    return readText(this.#address, textKind(this.#target), length, owned);
  }

  toString() {
    return `0x${this.#address.toString(16).padStart(16, '0')}`;
  }

  [Symbol.for('nodejs.util.inspect.custom')]() {
    const target = this.#target === undefined ? 'void' : this.#target.name;
    return `Pointer<${target}> ${this.toString()}`;
  }

  #derive(address, target) {
    if (address === 0n) return null;
    return new Pointer(address, target, { owner: this.#owner, resolve: this.#resolve });
  }

  #typeOf(type, where) {
    const resolved = typeArgument(type, this.#resolve, where);
    return resolved.kind === 'void' ? undefined : resolved;
  }

  #codecFor(type, where) {
    const resolved = type === undefined ? this.#target : this.#typeOf(type, `${where}: type`);
    if (resolved === undefined) throw new TypeError(`${where}: a void pointer needs a type to read or write`);
    return codecOf(resolved, this.#resolve);
  }

  // Through a process-wide window onto the memory (windows.js), so a read
  // makes nothing but its value; a read of JavaScript memory must lie
  // inside it, as for every access.
  #readAt(address, codec, where) {
    if (ArrayBuffer.isView(this.#owner)) checkInside(address, codec.size, this.#owner, where);
    try {
      const library = libraryOf(this.#owner);
      const value = readAt(address, codec, this.#resolve, library);
      if (value !== NO_WINDOW) return value;
      const bytes = memoryAt(address, codec.size, this.#owner, where);
      const context = new MemoryContext(bytes, this.#resolve, !ArrayBuffer.isView(this.#owner), library);
      return codec.read(new DataView(bytes.buffer, bytes.byteOffset, codec.size), 0, context);
    } catch (error) {
      throw placed(error, where);
    }
  }

  #memory(size, where) {
    const bytes = memoryAt(this.#address, size, this.#owner, where);
    return {
      dataView: new DataView(bytes.buffer, bytes.byteOffset, size),
      context: new MemoryContext(bytes, this.#resolve, !ArrayBuffer.isView(this.#owner), libraryOf(this.#owner)),
    };
  }

  // A Pointer's own fields for the front end (fields below), read past any
  // accessor defined on the object itself or a subclass, which could run
  // JavaScript after its owner was checked (and detach that owner's
  // memory) or name another target. They are not statics of the class: an
  // owner is a library's or a Callback's live state, which a program could
  // otherwise reach and change (reopen a closed library's calls).
  static {
    fields.ownerOf = (pointer) => pointer.#owner;
    fields.addressOf = (pointer) => pointer.#address;
    fields.targetOf = (pointer) => pointer.#target;
    fields.resolverOf = (pointer) => pointer.#resolve;
    // The address of a Pointer without an owner (nothing to keep alive or
    // to check for detachment); undefined for any other object, a Pointer
    // with an owner or a Proxy of a Pointer. Never throws for an object.
    fields.ownerlessAddressOf = (object) => (#owner in object && object.#owner === undefined
      ? object.#address : undefined);
  }
}

function textKind(target) {
  if (target === undefined || target.kind !== 'int' || !target.text) {
    throw new TypeError('Pointer.readString: the pointer must point to char, char16_t or wchar_t; cast it first');
  }
  return target;
}

function integerArgument(fn, name, value) {
  if (typeof value === 'bigint') return value;
  if (Number.isSafeInteger(value)) return BigInt(value);
  throw new TypeError(`${fn}: ${name} must be an integer Number or a BigInt`);
}

module.exports = { Pointer, fields, useCodec, useFunctions };
