'use strict';
// Addresses of JavaScript memory: Buffers, TypedArrays, DataViews and
// ArrayBuffers, as BigInts. Asking pelmor moves a small on-heap typed array
// off the heap for good, so an address once read stays valid for as long as
// the memory is alive and its ArrayBuffer is not detached, and can be cached.
//
// Memory is examined through the engine's own accessors, taken when this
// module loads: a getter defined on a value (or a Proxy in its prototype
// chain) runs no JavaScript here, so nothing can free the memory between
// the checks and the address.
const { isArrayBuffer, isAnyArrayBuffer } = require('node:util').types;
const pelmor = require('../../pelmor');

const cache = new WeakMap(); // ArrayBufferView -> BigInt address

function accessor(prototype, key) {
  const { get } = Object.getOwnPropertyDescriptor(prototype, key);
  return (value) => get.call(value);
}
const TypedArray = Object.getPrototypeOf(Uint8Array.prototype);
const typedArrayTag = accessor(TypedArray, Symbol.toStringTag); // undefined for anything else
const typedArrayBuffer = accessor(TypedArray, 'buffer');
const typedArrayByteLength = accessor(TypedArray, 'byteLength');
const typedArrayByteOffset = accessor(TypedArray, 'byteOffset');
const dataViewBuffer = accessor(DataView.prototype, 'buffer');
const dataViewByteOffset = accessor(DataView.prototype, 'byteOffset');
const dataViewByteLength = accessor(DataView.prototype, 'byteLength');
const arrayBufferByteLength = accessor(ArrayBuffer.prototype, 'byteLength');
const sharedArrayBufferByteLength = accessor(SharedArrayBuffer.prototype, 'byteLength');
const arrayBufferDetached = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'detached')
  ? accessor(ArrayBuffer.prototype, 'detached') : undefined;

// Whether ArrayBuffer `buffer`'s memory was transferred away (postMessage,
// transfer()). A detached ArrayBuffer has length 0 and refuses new views;
// a SharedArrayBuffer is never detached.
function isDetached(buffer) {
  if (!isArrayBuffer(buffer)) return false;
  if (arrayBufferDetached !== undefined) return arrayBufferDetached(buffer);
  if (arrayBufferByteLength(buffer) !== 0) return false;
  try {
    new Uint8Array(buffer); // eslint-disable-line no-new
    return false;
  } catch {
    return true;
  }
}

// The bytes JavaScript memory `value` (a view or an ArrayBuffer) reaches
// now: 0 once its ArrayBuffer is detached, another length once a resizable
// one was resized under it. A call compares it with the length when its
// address was taken, to tell whether the memory went meanwhile.
function lengthOfMemory(value) {
  if (typedArrayTag(value) !== undefined) return typedArrayByteLength(value);
  if (ArrayBuffer.isView(value)) {
    try {
      return dataViewByteLength(value);
    } catch {
      return 0; // a DataView over a detached or shrunk ArrayBuffer
    }
  }
  return isArrayBuffer(value) ? arrayBufferByteLength(value) : sharedArrayBufferByteLength(value);
}

function byteLengthOfBuffer(buffer) {
  return isArrayBuffer(buffer) ? arrayBufferByteLength(buffer) : sharedArrayBufferByteLength(buffer);
}

function bufferOfView(view) {
  return typedArrayTag(view) !== undefined ? typedArrayBuffer(view) : dataViewBuffer(view);
}

function bytesOfView(view) {
  return typedArrayTag(view) !== undefined
    ? view
    : new Uint8Array(dataViewBuffer(view), dataViewByteOffset(view), dataViewByteLength(view));
}

// An empty ArrayBuffer has no memory, and so no address (Node reports 0;
// other engines some address of their own). JavaScript memory still passes
// as a pointer other than NULL (only null is NULL: a callee may read NULL
// as "no value", as sqlite3_bind_blob does), so an empty one passes the
// address of these bytes, which are never freed and never handed out
// otherwise. An empty view of memory that exists keeps its own address.
const NO_BYTES = new Uint8Array(new ArrayBuffer(16));
let noBytesAddress;

// The address of a view's first byte, or null when its ArrayBuffer is
// detached. Only views with bytes are cached: a view is empty once its
// buffer is detached (the cached address would then be freed memory), and
// an empty view over a resizable buffer may grow into memory later.
function addressOfView(view) {
  let address = cache.get(view);
  const typed = typedArrayTag(view) !== undefined;
  if (address !== undefined && (typed ? typedArrayByteLength(view) !== 0 : !isDetached(dataViewBuffer(view)))) {
    return address;
  }
  if (isDetached(typed ? typedArrayBuffer(view) : dataViewBuffer(view))) return null;
  const bytes = bytesOfView(view);
  address = pelmor.address(bytes);
  if (typedArrayByteLength(bytes) !== 0) cache.set(view, address);
  else if (address === 0n || byteLengthOfBuffer(bufferOfView(view)) === 0) {
    address = noBytesAddress ??= pelmor.address(NO_BYTES);
  }
  return address;
}

// Whether `value` is a typed array (a Buffer among them): one brand check,
// which tells the commonest kind of JavaScript memory from everything else.
function isTypedArray(value) {
  return typedArrayTag(value) !== undefined;
}

// The bytes typed array `view` reaches now (0 once detached).
function typedArrayLength(view) {
  return typedArrayByteLength(view);
}

// The address of typed array `view`'s first byte, or null when its
// ArrayBuffer is detached: the cached address while the view has bytes
// (a detached view has none), else addressOfView's answer.
function addressOfTypedArray(view) {
  const address = cache.get(view);
  if (address !== undefined && typedArrayByteLength(view) !== 0) return address;
  return addressOfView(view);
}

// The address of `value`'s bytes; null when it is JavaScript memory whose
// ArrayBuffer is detached, undefined when it is not JavaScript memory.
function addressOfMemory(value) {
  if (ArrayBuffer.isView(value)) return addressOfView(value);
  if (isAnyArrayBuffer(value)) {
    return isDetached(value) ? null : addressOfView(asBytes(value));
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
// memory: then what is written there is kept alive by that memory, not by
// a view that may be collected first. Bytes outside the owner (or an owner
// whose ArrayBuffer is detached) are a RangeError naming `where`: they are
// the collector's, not the owner's.
function memoryAt(address, length, owner, where) {
  if (ArrayBuffer.isView(owner)) {
    const start = checkInside(address, length, owner, where);
    return Buffer.from(owner.buffer, owner.byteOffset + Number(address - start), length);
  }
  return pelmor.view(address, length);
}

// The address where JavaScript memory `owner` starts, after checking that
// `length` bytes at `address` lie inside it (the RangeError of memoryAt).
function checkInside(address, length, owner, where) {
  const start = addressOfView(owner);
  const size = start === null ? 0 : owner.byteLength;
  if (start === null || address < start || address + BigInt(length) > start + BigInt(size)) {
    const at = `0x${address.toString(16)}`;
    throw new RangeError(`${where}: ${length} bytes at ${at} lie outside the ${size} bytes of JavaScript memory the pointer points into`);
  }
  return start;
}

// `owner`'s bytes from `address` to its end, or undefined when the address
// did not come from JavaScript memory.
function ownedBytesFrom(address, owner, where) {
  if (!ArrayBuffer.isView(owner)) return undefined;
  const start = addressOfView(owner);
  const end = start === null ? address : start + BigInt(owner.byteLength);
  return memoryAt(address, address < end ? Number(end - address) : 0, owner, where);
}

// The owner for JavaScript memory `value` (a view or an ArrayBuffer) that a
// user gave addressOf, or null when its ArrayBuffer is detached: a
// Uint8Array of the front end's own over the same bytes (so that no getter
// of the user's object is read later), which keeps the ArrayBuffer alive.
// The user may detach that ArrayBuffer (as an allocation's, reached through
// its typed view): such an owner is checked (isDetachedOwner) wherever a
// Pointer to it is used.
function ownerOfMemory(value) {
  if (ArrayBuffer.isView(value)) {
    if (isDetached(bufferOfView(value))) return null;
    return typedArrayTag(value) !== undefined
      ? new Uint8Array(typedArrayBuffer(value), typedArrayByteOffset(value), typedArrayByteLength(value))
      : bytesOfView(value);
  }
  if (isDetached(value)) return null;
  return new Uint8Array(value);
}

// Whether `owner` is JavaScript memory whose ArrayBuffer was detached
// since: user memory, or an allocation's Buffer, whose ArrayBuffer its
// `typed` view and Pointer.bytes hand out to be transferred.
function isDetachedOwner(owner) {
  return ArrayBuffer.isView(owner) && isDetached(bufferOfView(owner));
}

module.exports = {
  ownerOfMemory, isDetachedOwner,
  addressOfMemory, addressOfView, addressOfTypedArray, isTypedArray, typedArrayLength,
  memoryAt, ownedBytesFrom, checkInside, lengthOfMemory,
};
