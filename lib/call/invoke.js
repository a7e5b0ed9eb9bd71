'use strict';
// The one place where a declared function's call goes native. Everything a
// call needs is fixed when the invoker is made: the prepared cif, the
// function's address, the result slot and the argument-pointer array
// (whose entries point at argument storage that the caller fills before
// each call).
//
// By default the call goes through the bindings' fast object: a native
// function of no arguments bound to these Buffers once (no Buffer is read
// per call), which calls through registers where the signature allows and,
// with `errno`, stores errno and the Windows last error natively right
// after the call, before any JavaScript or garbage collection can run.
//
// With VANTREL_RAW_BINDINGS=1 in the environment when it is loaded, it
// uses the raw bindings alone: ffi_call with the four Buffers, and with
// `errno` the thread's errno (and GetLastError on Windows) read through
// ffi_call right after the call; the JavaScript between the calls makes no
// system calls, but a garbage collection that starts there could change
// them.
const bindings = require('../bindings');

const { raw: RAW, fast } = require('./paths');
const { ffi_call: ffiCall } = bindings;
const WINDOWS = process.platform === 'win32';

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
    if (!WINDOWS) {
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

const NOTHING = { lastErrno() { return undefined; }, lastError() { return undefined; } };

function createRawInvoker({ cif, fn, result, avalue, errno }) {
  if (!errno) return { call() { ffiCall(cif, fn, result, avalue); }, ...NOTHING };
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

function createFastInvoker({ cif, fn, result, avalue, errno }) {
  if (!errno) return { call: fast.bind(cif, fn, result, avalue), ...NOTHING };
  // errno at 0, the Windows last error at 4, written by every call.
  const slot = Buffer.alloc(8);
  const captured = new Int32Array(slot.buffer, slot.byteOffset, 2);
  return {
    call: fast.bind(cif, fn, result, avalue, { errno: slot }),
    lastErrno() { return captured[0]; },
    lastError: WINDOWS ? () => captured[1] >>> 0 : () => undefined,
  };
}

// { cif, fn, result, avalue } are Buffers; `errno` asks for errno (and
// the Windows last error) to be read after each call.
function createInvoker({ cif, fn, result, avalue, errno = false }) {
  const make = RAW ? createRawInvoker : createFastInvoker;
  return make({ cif, fn, result, avalue, errno });
}

module.exports = { createInvoker, raw: RAW };
