'use strict';
// The Promise form of a declared function: the same call made on libuv's
// worker pool. Bad arguments reject before anything is queued, and each
// call keeps everything the native call can reach (the arguments
// themselves, encoded strings, inline callbacks, the cif) referenced until
// it settles. Two ways to the pool, fixed when the front end is loaded:
//
// - The fast object's bindAsync (the default): the arguments are encoded
//   into one staging storage per function, which the native side copies
//   into a request of its own when the call is queued, so the next call may
//   overwrite it at once. Strings therefore never go to the staging
//   storage's scratch area but to Buffers of their own, kept by the call.
//   The result (and errno) is copied back into the staging storage's slots
//   on the loop thread right before the completion reads it.
// - With VANTREL_RAW_BINDINGS=1, ffi_call_async: each call encodes into
//   ArgumentStorage of its own (result slot included), never shared with
//   the synchronous frames or with other calls in flight; a settled call's
//   storage serves a later one.
//
// errno: the call runs on a pool thread, whose errno is its own; the
// function's `errno` property keeps the value of the last synchronous call.
// For functions opened to capture errno, the fast path stores the pool
// thread's errno right after the native call, and `fn.async.errno` (with
// `lastError` on Windows) gives the value of the call that settled last,
// so it is that call's when read straight after awaiting it. Over the raw
// bindings it is undefined: nothing reads errno on the pool thread there.
const bindings = require('../bindings');
const { ArgumentStorage } = require('./frame');
const { fast } = require('./paths');
const { compile } = require('../generated');
const { argumentNames, unpackSource, writeSource } = require('./caller-source');

const { ffi_call_async: ffiCallAsync } = bindings;
const IDLE_LIMIT = 64; // storage kept per function for later calls
const WINDOWS = process.platform === 'win32';

// The body of a raw Promise-form caller for `count` parameters, written out
// as the synchronous caller is: one direct codec call per argument. The
// completion names every argument and the cif's type records, so they stay
// referenced until then, whatever becomes of the library and its caller.
function rawAsyncSource(count) {
  const args = argumentNames(count);
  const kept = args.map((a) => `void ${a};`).join(' ');
  return `${unpackSource(count)}
return function (${args.join(', ')}) {
  const argc = arguments.length;
  return new Promise((settle, reject) => {
    if (argc !== ${count}) throw wrongCount(argc);
    const storage = idle.pop() ?? newStorage();
    storage.scratchAt = storage.scratchStart;
    const dv = storage.dataView;
    try {
      ${writeSource(count, 'dv', 'storage')}
      if (storage.heldCount !== 0) storage.confirmHeld();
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

// The same over a bound asynchronous function. The binding keeps the cif,
// its type records and the staging storage; the completion names every
// argument and what the encoding made for them.
function fastAsyncSource(count, errno) {
  const args = argumentNames(count);
  const kept = args.map((a) => `void ${a};`).join(' ');
  return `${unpackSource(count)}
const dv = staging.dataView;
return function (${args.join(', ')}) {
  const argc = arguments.length;
  return new Promise((settle, reject) => {
    if (argc !== ${count}) throw wrongCount(argc);
    let held;
    let referred = null;
    try {
      ${writeSource(count, 'dv', 'staging')}
      if (staging.heldCount !== 0) staging.confirmHeld();
    } finally {
      held = staging.temporaries;
      staging.temporaries = null;
      if (staging.heldCount !== 0) {
        referred = staging.held;
        staging.held = [];
        staging.heldCount = 0;
      }
    }
    // Checked after the arguments are read: a getter may have closed it.
    if (target.closed) throw closedError();
    // The request takes its own argument-pointer array, aimed at its own
    // copies: libffi never re-aims the staging storage's, which needs no reaim.
    bound((error) => {
      ${kept} void held; void referred;
      try {
        if (error !== null) {
          reject(failed(error));
        } else {
          ${errno ? 'settled();' : ''}
          settle(read === null ? undefined : read(dv, 0, staging));
        }
      } finally {
        // The result is read: a close() made meanwhile may unload now.
        if (--target.running === 0 && target.unload !== null) target.unload();
      }
    });
    target.running++;
  });
};`;
}

// Argument storage whose values are copied when a call is queued: what its
// argument slots point at must outlive that copy, so text always goes to
// Buffers of its own (closures already do).
class StagingStorage extends ArgumentStorage {
  shortText() { return undefined; }

  text(offset, string, unitBits) {
    return this.ownText(string, unitBits);
  }
}

function makeRawAsyncCaller({ name, cif, keep, fnAddress, plan, writers, labels, read, target, resolve, wrongCount, closedError }) {
  // Storage of settled calls, reused: making one costs more than the call.
  const idle = [];
  const newStorage = () => new ArgumentStorage(plan, resolve, true);
  const recycle = (storage) => {
    storage.temporaries = null;
    storage.releaseHeld();
    if (idle.length < IDLE_LIMIT) idle.push(storage);
  };
  const failed = (message) => new Error(`${name}: ${message}`);
  const make = compile(['writers', 'slots', 'labels', 'read', 'idle', 'newStorage', 'recycle', 'failed',
    'target', 'wrongCount', 'closedError', 'ffiCallAsync', 'cif', 'keep', 'fnAddress'], rawAsyncSource(writers.length));
  return make(writers, plan.slots, labels, read, idle, newStorage, recycle, failed,
    target, wrongCount, closedError, ffiCallAsync, cif, keep, fnAddress);
}

// `pool` receives errno after each call that settles (shared by a
// function and its variadic forms).
function makeFastAsyncCaller({ name, cif, keep, fnAddress, plan, writers, labels, read, target, resolve, wrongCount, closedError, errno, pool: last }) {
  const staging = new StagingStorage(plan, resolve, true);
  // errno at 0, the Windows last error at 4, copied back before each completion.
  const errnoSlot = errno ? Buffer.alloc(8) : undefined;
  const captured = errno ? new Int32Array(errnoSlot.buffer, errnoSlot.byteOffset, 2) : undefined;
  const settled = () => {
    last.errno = captured[0];
    if (WINDOWS) last.lastError = captured[1] >>> 0;
  };
  const bound = fast.bindAsync(cif, fnAddress, staging.result, staging.avalue,
    { name, errno: errnoSlot, keep: [keep, fnAddress] });
  const failed = (message) => new Error(`${name}: ${message}`);
  const make = compile(['writers', 'slots', 'labels', 'read', 'staging', 'bound', 'failed', 'settled',
    'target', 'wrongCount', 'closedError'], fastAsyncSource(writers.length, errno));
  const callAsync = make(writers, plan.slots, labels, read, staging, bound, failed, settled,
    target, wrongCount, closedError);
  if (errno) {
    Object.defineProperty(callAsync, 'errno', { get: () => last.errno, enumerable: true });
    if (WINDOWS) Object.defineProperty(callAsync, 'lastError', { get: () => last.lastError, enumerable: true });
  }
  return callAsync;
}

// The arguments are what makeCaller prepared for the synchronous form.
function makeAsyncCaller(prepared) {
  const callAsync = fast === null ? makeRawAsyncCaller(prepared) : makeFastAsyncCaller(prepared);
  if (fast === null && prepared.errno) {
    Object.defineProperty(callAsync, 'errno', { get: () => undefined, enumerable: true });
    if (WINDOWS) Object.defineProperty(callAsync, 'lastError', { get: () => undefined, enumerable: true });
  }
  Object.defineProperty(callAsync, 'name', { value: `${prepared.name}.async` });
  return callAsync;
}

module.exports = { makeAsyncCaller };
