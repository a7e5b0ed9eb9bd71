'use strict';
// The one place where a declared function's call goes native. Everything a
// call needs is fixed when the invoker is made: the prepared cif, the
// function's address, the result slot and the argument-pointer array
// (whose entries point at argument storage that the caller fills before
// each call).
//
// The call goes through the bindings' fast object: a native function
// bound to these Buffers once (no Buffer is read per call), taking only
// the strings of its text arguments,
// which calls through registers where the signature allows and, with
// `errno`, stores errno and the Windows last error natively right after
// the call, before any JavaScript or garbage collection can run.
const { fast } = require('./fast-object');

const WINDOWS = process.platform === 'win32';

const NOTHING = { lastErrno() { return undefined; }, lastError() { return undefined; } };

// { cif, fn, result, avalue } are Buffers; `errno` asks for errno (and
// the Windows last error) to be read after each call. `text` lists the
// arguments ({ index, label }) whose values `call` takes, a string of
// which it encodes as UTF-8 into the binding's own storage for the call.
function createInvoker({ cif, fn, result, avalue, errno = false, text = [] }) {
  const options = text.length === 0 ? undefined : { text };
  if (!errno) return { call: fast.bind(cif, fn, result, avalue, options), ...NOTHING };
  // errno at 0, the Windows last error at 4, written by every call.
  const slot = Buffer.alloc(8);
  const captured = new Int32Array(slot.buffer, slot.byteOffset, 2);
  return {
    call: fast.bind(cif, fn, result, avalue, { ...options, errno: slot }),
    lastErrno() { return captured[0]; },
    lastError: WINDOWS ? () => captured[1] >>> 0 : () => undefined,
  };
}

module.exports = { createInvoker };
