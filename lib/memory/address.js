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

// A Buffer over `length` bytes of memory at `address` (not copied).
function memoryAt(address, length) {
  return pelmor.view(address, length);
}

module.exports = { addressOfMemory, addressOfView, memoryAt };
