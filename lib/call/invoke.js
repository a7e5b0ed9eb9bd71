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

let errnoCall;
function errnoReader() {
  if (errnoCall === undefined) {
    const { prepareCif } = require('./cif');
    const { cif, keep } = prepareCif({ kind: 'int', bits: 32, signed: true, name: 'int' }, [], '_errno');
    const result = Buffer.alloc(Math.max(8, bindings.FFI_ARG_SIZE));
    const avalue = Buffer.alloc(8);
    const fn = bindings.StaticFunctions._errno;
    errnoCall = { keep, read: () => { ffiCall(cif, fn, result, avalue); return result.readInt32LE(0); } };
  }
  return errnoCall.read;
}

// { cif, fn, result, avalue } are Buffers; `errno` asks for the errno read.
function createInvoker({ cif, fn, result, avalue, errno = false }) {
  if (!errno) {
    return {
      call() { ffiCall(cif, fn, result, avalue); },
      lastErrno() { return undefined; },
    };
  }
  const readErrno = errnoReader();
  let last = 0;
  return {
    call() {
      ffiCall(cif, fn, result, avalue);
      last = readErrno();
    },
    lastErrno() { return last; },
  };
}

module.exports = { createInvoker };
