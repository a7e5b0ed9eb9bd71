'use strict';
// The one place where a declared function's call goes native. Everything a
// call needs is fixed when the invoker is made: the prepared cif, the
// function's address, the result slot and the argument-pointer array
// (whose entries point at argument storage that the caller fills before
// each call).
//
// By default the call goes through the bindings' fast object: a native
// function of no arguments bound to these Buffers once (no Buffer is read
// per call), which calls through registers where the signature allows and
// stores errno (and GetLastError on Windows) natively right after the call,
// before any JavaScript or garbage collection can run.
//
// With VANTREL_RAW_BINDINGS=1 in the environment it uses the spec's
// bindings alone: ffi_call with the four Buffers, and errno read through
// `_errno` right after the call; the JavaScript between the two calls makes
// no system calls, but a garbage collection that starts there could change
// it.
const bindings = require('../bindings');

const RAW = process.env.VANTREL_RAW_BINDINGS === '1';
const fast = bindings[Symbol.for('vantrel.fast')];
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

function createRawInvoker({ cif, fn, result, avalue, errno }) {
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

function createFastInvoker({ cif, fn, result, avalue, errno }) {
  if (!errno) return { call: fast.bind(cif, fn, result, avalue), lastErrno() { return undefined; } };
  // errno at 0, the Windows last-error value at 4, written by the call.
  const slot = Buffer.alloc(8);
  const captured = new Int32Array(slot.buffer, slot.byteOffset, 1);
  return {
    call: fast.bind(cif, fn, result, avalue, { errno: slot }),
    lastErrno() { return captured[0]; },
  };
}

// { cif, fn, result, avalue } are Buffers; `errno` asks for the errno read.
function createInvoker({ cif, fn, result, avalue, errno = false }) {
  const make = RAW ? createRawInvoker : createFastInvoker;
  return make({ cif, fn, result, avalue, errno });
}

module.exports = { createInvoker, raw: RAW };
