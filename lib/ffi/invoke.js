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
// With one text argument, `callLong` is the same call for a string of
// LONG_TEXT units or more, which it reads without trying the short way
// first (any value works with either). With `textResult` the call returns
// its pointer result as the UTF-8 text it points to (null for NULL), read
// in the same native call. `callbacks`: the native function may call
// closures, which then share handle scopes under each call. `name`, where
// given, names the function in the native call's own errors.
function createInvoker({
  cif, fn, result, avalue, errno = false, text = [], textResult = false, callbacks = false, name,
}) {
  const options = {};
  if (name !== undefined) options.name = name;
  if (text.length !== 0) options.text = text;
  if (textResult) options.textResult = true;
  if (callbacks) options.callbacks = true;
  if (!errno) {
    const call = fast.bind(cif, fn, result, avalue, options);
    return { call, callLong: call.long, ...NOTHING };
  }
  // errno at 0, the Windows last error at 4, written by every call.
  const slot = Buffer.alloc(8);
  const captured = new Int32Array(slot.buffer, slot.byteOffset, 2);
  const call = fast.bind(cif, fn, result, avalue, { ...options, errno: slot });
  return {
    call,
    callLong: call.long,
    lastErrno() { return captured[0]; },
    lastError: WINDOWS ? () => captured[1] >>> 0 : () => undefined,
  };
}

const LONG_TEXT = fast.longTextUnits;

module.exports = { createInvoker, LONG_TEXT };
