'use strict';
// pelmor: raw memory for JavaScript, and the pointer instance vantrel needs.
const { loadAddon } = require('../lib/load-addon');

const native = loadAddon('pelmor');

const NULL = native.view(0n, 0);

// A new Buffer holding `string` as UTF-8 with a NUL terminator.
function allocCString(string) {
  if (typeof string !== 'string') throw new TypeError('argument must be a string');
  return Buffer.from(`${string}\0`, 'utf8');
}

function isNull(buffer) {
  return native.address(buffer) === 0n;
}

module.exports = {
  // The External that vantrel's initializeBindings takes.
  instance: native.instance,
  pointerSize: native.pointerSize,
  // address(buffer) -> BigInt: the data address of a Buffer.
  address: native.address,
  // view(address, length = 0) -> a Buffer over `length` bytes at `address`.
  view: native.view,
  // readPointer(buffer, offset = 0, length = 0) -> a Buffer over the address stored there.
  readPointer: native.readPointer,
  // writePointer(buffer, offset, pointerBuffer | null): stores an address.
  writePointer: native.writePointer,
  // readCString(buffer, offset = 0) -> string, or null for the null address.
  readCString: native.readCString,
  // readCStringAt(view, offset) -> the string at the address stored there, or null.
  readCStringAt: native.readCStringAt,
  allocCString,
  NULL,
  isNull,
};
