'use strict';
// The Promise form of a declared function: the same call made on libuv's
// worker pool through ffi_call_async. Each call encodes its arguments into
// ArgumentStorage of its own (result slot included), never shared with the
// synchronous frames or with other calls in flight (a settled call's
// storage serves a later one), and keeps everything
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
const IDLE_LIMIT = 64; // storage kept per function for later calls

// The arguments are what makeCaller prepared for the synchronous form.
function makeAsyncCaller({ name, cif, keep, fnAddress, plan, writers, labels, read, target, resolve, wrongCount, closedError }) {
  const count = writers.length;
  const { slots } = plan;
  // Storage of settled calls, reused: making one costs more than the call.
  const idle = [];
  const callAsync = (...args) => new Promise((settle, reject) => {
    if (args.length !== count) throw wrongCount(args.length);
    if (target.closed) throw closedError();
    const storage = idle.pop() ?? new ArgumentStorage(plan, resolve);
    storage.scratchAt = storage.scratchStart;
    const dv = storage.dataView;
    try {
      for (let i = 0; i < count; i++) writers[i](dv, slots[i], args[i], labels[i], storage);
    } catch (error) {
      recycle(storage);
      throw error;
    }
    ffiCallAsync(cif, fnAddress, storage.result, storage.avalue, (error) => {
      // The pool thread read all of these until now.
      void [args, keep];
      if (error !== null) reject(new Error(`${name}: ${error}`));
      else settle(read === null ? undefined : read(dv, 0, storage));
      recycle(storage);
    });
  });
  const recycle = (storage) => {
    storage.temporaries = null;
    if (idle.length < IDLE_LIMIT) idle.push(storage);
  };
  Object.defineProperty(callAsync, 'name', { value: `${name}.async` });
  return callAsync;
}

module.exports = { makeAsyncCaller };
