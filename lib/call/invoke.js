'use strict';
// The one place where a declared function's call goes native. Everything a
// call needs is fixed when the invoker is made: the prepared cif, the
// function's address, the result slot and the argument-pointer array
// (whose entries point at argument storage that the caller fills before
// each call). With `errno`, the thread's errno is read right after the
// call; the JavaScript between the two calls (the rest of this function and
// bindings.ffi_call's return) makes no system calls, but a garbage
// collection that starts there could change it.
const bindings = require('../bindings');

const { ffi_call: ffiCall } = bindings;

// A reader of an int that a function without arguments returns.
function intReader(fn, signed) {
  const { prepareCif } = require('./cif');
  const { builtinTypes } = require('../types/model');
  const { hostPlatform } = require('../types/platform');
  const type = builtinTypes(hostPlatform()).get(signed ? 'int' : 'unsigned int');
  const { cif, keep } = prepareCif(type, [], 'errno');
  const result = Buffer.alloc(Math.max(8, bindings.FFI_ARG_SIZE));
  const avalue = Buffer.alloc(8);
  const read = () => {
    ffiCall(cif, fn, result, avalue);
    return signed ? result.readInt32LE(0) : result.readUInt32LE(0);
  };
  read.keep = [keep, cif, result, avalue, fn];
  return read;
}

let errnoRead;
function errnoReader() {
  errnoRead ??= intReader(bindings.StaticFunctions._errno, true);
  return errnoRead;
}

// Windows: kernel32's GetLastError (elsewhere a reader of nothing).
let lastErrorRead;
function lastErrorReader() {
  if (lastErrorRead === undefined) {
    if (process.platform !== 'win32') {
      lastErrorRead = () => undefined;
    } else {
      const pelmor = require('../../pelmor');
      const dl = require('./dl');
      const address = dl.dlsym(dl.dlopen('kernel32.dll', 0), 'GetLastError');
      lastErrorRead = intReader(pelmor.view(address.address, 0), false);
    }
  }
  return lastErrorRead;
}

// { cif, fn, result, avalue } are Buffers; `errno` asks for errno (and
// the Windows last error) to be read after each call.
function createInvoker({ cif, fn, result, avalue, errno = false }) {
  if (!errno) {
    return {
      call() { ffiCall(cif, fn, result, avalue); },
      lastErrno() { return undefined; },
      lastError() { return undefined; },
    };
  }
  const readErrno = errnoReader();
  const readLastError = lastErrorReader();
  let lastErrno = 0;
  let lastError;
  return {
    call() {
      ffiCall(cif, fn, result, avalue);
      lastError = readLastError();
      lastErrno = readErrno();
    },
    lastErrno() { return lastErrno; },
    lastError() { return lastError; },
  };
}

module.exports = { createInvoker };
