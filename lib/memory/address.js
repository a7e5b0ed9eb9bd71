'use strict';
// Addresses of JavaScript memory: Buffers, TypedArrays, DataViews and
// ArrayBuffers, as BigInts. Asking pelmor moves a small on-heap typed array
// off the heap for good, so an address once read stays valid for as long as
// the memory is alive, and can be cached.
const pelmor = require('../../pelmor');

const cache = new WeakMap(); // ArrayBufferView -> BigInt address

function addressOfView(view) {
  let address = cache.get(view);
  if (address === undefined) {
    address = view instanceof DataView
      ? pelmor.address(new Uint8Array(view.buffer, view.byteOffset, view.byteLength))
      : pelmor.address(view);
    cache.set(view, address);
  }
  return address;
}

// The address of `value`'s bytes, or undefined when it is not JavaScript memory.
function addressOfMemory(value) {
  if (ArrayBuffer.isView(value)) return addressOfView(value);
  if (value instanceof ArrayBuffer || value instanceof SharedArrayBuffer) {
    return addressOfView(asBytes(value));
  }
  return undefined;
}

// One Uint8Array per ArrayBuffer, so its address is cached with it.
const bytesOf = new WeakMap();
function asBytes(arrayBuffer) {
  let bytes = bytesOf.get(arrayBuffer);
  if (bytes === undefined) {
    bytes = new Uint8Array(arrayBuffer);
    bytesOf.set(arrayBuffer, bytes);
  }
  return bytes;
}

// A Buffer over `length` bytes of memory at `address` (not copied). With
// `owner`, the JavaScript memory the address came from, a view of that
// memory when the bytes lie inside it: then what is written there is kept
// alive by that memory, not by a view that may be collected first.
function memoryAt(address, length, owner) {
  if (ArrayBuffer.isView(owner)) {
    const start = addressOfView(owner);
    const end = start + BigInt(owner.byteLength);
    if (address >= start && address + BigInt(length) <= end) {
      return Buffer.from(owner.buffer, owner.byteOffset + Number(address - start), length);
    }
  }
  return pelmor.view(address, length);
}

module.exports = { addressOfMemory, addressOfView, memoryAt };
