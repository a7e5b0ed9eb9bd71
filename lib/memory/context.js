'use strict';
// What the codec needs beyond the bytes it writes: somewhere to keep alive
// the memory a written pointer refers to, storage for encoded strings, and
// the type names new Pointers resolve. A MemoryContext serves writes into
// memory (allocations, native memory); a call's frame serves its arguments.
const { encodeText } = require('./strings');
const { addressOfView } = require('./address');

// ArrayBuffer -> Map(byte offset -> what the pointer stored there refers
// to). The entry lives as long as the memory's ArrayBuffer does, and a new
// pointer written at the same place replaces the old one.
const heldBy = new WeakMap();

// BigInt views over `bytes` for the codec's 64-bit values, where the
// memory starts at a multiple of 8 in its ArrayBuffer (else none).
function wideViews(bytes) {
  if (bytes.byteOffset % 8 !== 0) return { signed64: undefined, unsigned64: undefined };
  const length = Math.floor(bytes.length / 8);
  return {
    signed64: new BigInt64Array(bytes.buffer, bytes.byteOffset, length),
    unsigned64: new BigUint64Array(bytes.buffer, bytes.byteOffset, length),
  };
}

class MemoryContext {
  // `bytes`: a Buffer over the memory written; `resolve`: type names;
  // `native`: the memory is not JavaScript's, so nothing written into it
  // can keep a string alive (the codec refuses strings there); `library`:
  // the state of the library the memory was reached from, which function
  // Pointers read from it carry (see symbols.js).
  constructor(bytes, resolve, native = false, library = undefined) {
    this.bytes = bytes;
    this.resolve = resolve;
    this.native = native;
    this.library = library;
    Object.assign(this, wideViews(bytes));
  }

  hold(offset, owner) {
    const key = this.bytes.buffer;
    let held = heldBy.get(key);
    if (held === undefined) {
      if (owner === undefined) return;
      held = new Map();
      heldBy.set(key, held);
    }
    const at = this.bytes.byteOffset + offset;
    if (owner === undefined) held.delete(at);
    else held.set(at, owner);
  }

  // JavaScript memory is held as any other owner.
  holdMemory(offset, memory) {
    this.hold(offset, memory);
  }

  holdTypedArray(offset, view) {
    this.hold(offset, view);
  }

  // An array of strings written as a pointer, kept while the memory is.
  keepList(offset, list) {
    this.hold(offset, list);
  }

  // The address of `string` encoded for `unitBits`, kept while the memory is.
  text(offset, string, unitBits) {
    const encoded = encodeText(string, unitBits);
    this.hold(offset, encoded);
    return addressOfView(encoded);
  }
}

module.exports = { MemoryContext, wideViews };
