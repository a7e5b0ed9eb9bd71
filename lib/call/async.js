'use strict';
// The Promise form of a declared function: the same call made on libuv's
// worker pool through ffi_call_async. Each call encodes its arguments into
// ArgumentStorage of its own (result slot included), never shared with the
// synchronous frames or with other calls in flight (a settled call's
// storage serves a later one), and keeps everything the native call can
// reach (the arguments themselves, encoded strings, inline callbacks, the
// cif) referenced until it settles. Bad arguments reject before anything
// is queued.
//
// errno: the call runs on a pool thread, whose errno is its own and is not
// carried back; the function's `errno` property keeps the value of the last
// synchronous call.
const bindings = require('../bindings');
const { ArgumentStorage } = require('./frame');

const { ffi_call_async: ffiCallAsync } = bindings;
const IDLE_LIMIT = 64; // storage kept per function for later calls

// The body of a Promise-form caller for `count` parameters, written out as
// the synchronous caller is: one direct codec call per argument. The
// completion names every argument and the cif's type records, so they stay
// referenced until then, whatever becomes of the library and its caller.
function asyncSource(count) {
  const args = Array.from({ length: count }, (_, i) => `a${i}`);
  const unpack = args.map((_, i) => `const w${i} = writers[${i}], s${i} = slots[${i}], l${i} = labels[${i}];`).join('\n');
  const writes = args.map((a, i) => `w${i}(dv, s${i}, ${a}, l${i}, storage);`).join('\n      ');
  const kept = args.map((a) => `void ${a};`).join(' ');
  return `${unpack}
return function (${args.join(', ')}) {
  const argc = arguments.length;
  return new Promise((settle, reject) => {
    if (argc !== ${count}) throw wrongCount(argc);
    const storage = idle.pop() ?? newStorage();
    storage.scratchAt = storage.scratchStart;
    const dv = storage.dataView;
    try {
      ${writes}
    } catch (error) {
      recycle(storage);
      throw error;
    }
    // Checked after the arguments are read: a getter may have closed it.
    if (target.closed) {
      recycle(storage);
      throw closedError();
    }
    storage.reaim();
    target.running++;
    ffiCallAsync(cif, fnAddress, storage.result, storage.avalue, (error) => {
      ${kept} void keep;
      try {
        if (error !== null) reject(failed(error));
        else settle(read === null ? undefined : read(dv, 0, storage));
      } finally {
        recycle(storage);
        // The result is read: a close() made meanwhile may unload now.
        if (--target.running === 0 && target.unload !== null) target.unload();
      }
    });
  });
};`;
}

// The arguments are what makeCaller prepared for the synchronous form.
function makeAsyncCaller({ name, cif, keep, fnAddress, plan, writers, labels, read, target, resolve, wrongCount, closedError }) {
  // Storage of settled calls, reused: making one costs more than the call.
  const idle = [];
  const newStorage = () => new ArgumentStorage(plan, resolve);
  const recycle = (storage) => {
    storage.temporaries = null;
    if (idle.length < IDLE_LIMIT) idle.push(storage);
  };
  const failed = (message) => new Error(`${name}: ${message}`);
  // eslint-disable-next-line no-new-func
  const make = new Function('writers', 'slots', 'labels', 'read', 'idle', 'newStorage', 'recycle', 'failed',
    'target', 'wrongCount', 'closedError', 'ffiCallAsync', 'cif', 'keep', 'fnAddress', asyncSource(writers.length));
  const callAsync = make(writers, plan.slots, labels, read, idle, newStorage, recycle, failed,
    target, wrongCount, closedError, ffiCallAsync, cif, keep, fnAddress);
  Object.defineProperty(callAsync, 'name', { value: `${name}.async` });
  return callAsync;
}

module.exports = { makeAsyncCaller };
