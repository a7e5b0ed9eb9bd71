'use strict';
// The Promise form of a declared function: the same call made on libuv's
// worker pool, through the fast object's bindAsync. Bad arguments reject
// before anything is queued, and each call keeps everything the native call
// can reach (the arguments themselves, encoded strings, inline callbacks,
// the cif) referenced until it settles; a Callback given to it stays
// callable until then, whenever it is released (callback/callback.js).
// The arguments are encoded into one
// staging storage per function (one more per level of calls made while its
// arguments are read), which the native side copies into a
// request of its own when the call is queued, so the next call may
// overwrite it at once. Strings therefore never go to the staging
// storage's scratch area but to Buffers of their own, kept by the call.
// The result (and errno) is copied back into the staging storage's slots on
// the loop thread right before the completion reads it. A function's
// Promise form is made when it is first used.
//
// errno: the call runs on a pool thread, whose errno is its own; the
// function's `errno` property keeps the value of the last synchronous call.
// For functions opened to capture errno, the pool thread's errno is stored
// right after the native call, and `fn.async.errno` (with `lastError` on
// Windows) gives the value of the call that settled last, so it is that
// call's when read straight after awaiting it. The value is set in a
// microtask queued right before the call's Promise settles, so it comes
// just before the reactions to that Promise even where completions run
// back to back with no microtask checkpoint between them (Deno's).
const { ArgumentStorage, endUse } = require('./frame');
const { fast } = require('../ffi/fast-object');
const { compile } = require('../generated');
const { libraryOf } = require('../memory/symbols');
const { argumentNames, unpackSource, writeSource } = require('./caller-source');

const WINDOWS = process.platform === 'win32';

// The body of a Promise-form caller for `count` parameters, written out as
// the synchronous caller is: one direct codec call per argument. The
// binding keeps the cif, its type records and the staging storage; the
// completion names every argument and what the encoding made for them.
// A call made while an argument is read (a getter calling the same Promise
// form) takes the staging level of its depth, as the synchronous caller
// takes a frame, so it never writes over the outer call's arguments.
function asyncSource(count, errno) {
  const args = argumentNames(count);
  const kept = args.map((a) => `void ${a};`).join(' ');
  return `${unpackSource(count)}
let depth = 0;
return function (${args.join(', ')}) {
  const argc = arguments.length;
  return new Promise((settle, reject) => {
    if (argc !== ${count}) throw wrongCount(argc);
    const outer = depth;
    const { staging, dv, bound, settled } = levels[outer] ?? levelAt(outer);
    let held;
    let referred = null;
    // The Callbacks given to the call, held until it settles.
    let uses = null;
    let queued = false;
    depth = outer + 1;
    try {
      try {
        ${writeSource(count, 'dv', 'staging')}
        if (staging.heldCount !== 0) staging.confirmHeld();
      } finally {
        depth = outer;
        held = staging.temporaries;
        staging.temporaries = null;
        if (staging.heldCount !== 0) {
          referred = staging.held;
          staging.held = [];
          staging.heldCount = 0;
        }
        uses = staging.takeUses();
      }
      // Checked after the arguments are read: a getter may have closed it.
      if (library.closed) throw closedError();
      // The request takes its own argument-pointer array, aimed at its own
      // copies: libffi never re-aims the staging storage's, which needs no reaim.
      bound(complete);
      queued = true;
    } finally {
      if (!queued && uses !== null) uses.forEach(endUse);
    }
    library.running++;
    function complete(error) {
      ${kept} void held; void referred;
      try {
        if (error !== null) {
          reject(failed(error));
        } else {
          ${errno ? 'settled();' : ''}
          // A read may refuse the result (a 64-bit Number beyond 2^53).
          let result;
          try {
            result = read === null ? undefined : read(dv, 0, staging);
          } catch (refused) {
            reject(refused);
            return;
          }
          settle(result);
        }
      } finally {
        // The result is read: a close() made meanwhile may unload now, and
        // a release() of a Callback it was given may end.
        if (uses !== null) uses.forEach(endUse);
        if (--library.running === 0 && library.unload !== null) library.unload();
      }
    }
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

// The arguments are what makeCaller prepared for the synchronous form;
// `pool` receives errno after each call that settles (shared by a
// function and its variadic forms).
function makeAsyncCaller({
  name, cif, keep, fnAddress, plan, writers, labels, read, library, resolve, wrongCount, closedError, errno, pool: last, signature,
}) {
  // A staging storage with its binding per depth of calls made while
  // arguments are read; most functions only ever have the first.
  const levels = [];
  const levelAt = (depth) => {
    const staging = new StagingStorage(plan, resolve, true);
    staging.library = libraryOf(library);
    // errno at 0, the Windows last error at 4, copied back before each completion.
    const errnoSlot = errno ? Buffer.alloc(8) : undefined;
    const captured = errno ? new Int32Array(errnoSlot.buffer, errnoSlot.byteOffset, 2) : undefined;
    const settled = () => {
      const value = captured[0];
      const lastError = captured[1] >>> 0;
      queueMicrotask(() => {
        last.errno = value;
        if (WINDOWS) last.lastError = lastError;
      });
    };
    const bound = fast.bindAsync(cif, fnAddress, staging.result, staging.avalue,
      { name, errno: errnoSlot, keep: [keep, fnAddress] });
    levels[depth] = { staging, dv: staging.dataView, bound, settled };
    return levels[depth];
  };
  levelAt(0);
  const failed = (message) => new Error(`${name}: ${message}`);
  const make = compile(['writers', 'slots', 'labels', 'read', 'levels', 'levelAt', 'failed',
    'library', 'wrongCount', 'closedError', 'endUse'], asyncSource(writers.length, errno), `${name}.async ${signature}`);
  const callAsync = make(writers, plan.slots, labels, read, levels, levelAt, failed,
    library, wrongCount, closedError, endUse);
  if (errno) {
    Object.defineProperty(callAsync, 'errno', { get: () => last.errno, enumerable: true });
    if (WINDOWS) Object.defineProperty(callAsync, 'lastError', { get: () => last.lastError, enumerable: true });
  }
  Object.defineProperty(callAsync, 'name', { value: `${name}.async` });
  return callAsync;
}

module.exports = { makeAsyncCaller };
