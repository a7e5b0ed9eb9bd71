'use strict';
// The Promise form of a declared function: the same call made on libuv's
// worker pool through ffi_call_async. Each call encodes its arguments into
// ArgumentStorage of its own (result slot included), never shared with the
// synchronous frames or with other calls in flight, and keeps everything
// the native call can reach (the arguments themselves, encoded strings,
// inline callbacks, the cif) referenced until it settles. Bad arguments
// reject before anything is queued.
//
// errno: the call runs on a pool thread, whose errno is its own and is not
// carried back; the function's `errno` property keeps the value of the last
// synchronous call.
const bindings = require('../bindings');
const { ArgumentStorage } = require('./frame');

const { ffi_call_async: ffiCallAsync } = bindings;

// `prepared`: what makeCaller prepared for the synchronous form.
function makeAsyncCaller({ name, cif, keep, fnAddress, plan, writers, labels, read, target, resolve, wrongCount, closedError }) {
  const count = writers.length;
  const { slots } = plan;
  const callAsync = (...args) => new Promise((settle, reject) => {
    if (args.length !== count) throw wrongCount(args.length);
    if (target.closed) throw closedError();
    const storage = new ArgumentStorage(plan, resolve);
    const dv = storage.dataView;
    for (let i = 0; i < count; i++) writers[i](dv, slots[i], args[i], labels[i], storage);
    ffiCallAsync(cif, fnAddress, storage.result, storage.avalue, (error) => {
      // The pool thread read all of these until now.
      void [args, storage, keep];
      if (error !== null) reject(new Error(`${name}: ${error}`));
      else settle(read === null ? undefined : read(dv, 0, storage));
    });
  });
  Object.defineProperty(callAsync, 'name', { value: `${name}.async` });
  return callAsync;
}

module.exports = { makeAsyncCaller };
