'use strict';
// Closures for declared function types: a JavaScript function behind a
// C-callable address, through the fast object's closures. Its arguments are
// decoded and its result encoded by the value codec, with the same checks
// as a call's arguments. The cif and codecs are prepared once per function
// type and shared by all of its closures.
//
// Errors: whatever the function throws, and a result the codec refuses,
// leaves the return slot zeroed and is thrown on from the closure. On the
// JavaScript thread it surfaces from the call that led to the callback;
// from any other thread the core reports it as an uncaught exception.
// Either way the native caller gets a zeroed result.
//
// A closure copies its arguments into storage of its own and calls its
// function with none: the runner decodes them from there and encodes the
// result at offset 0, so no Buffer or receiver is made per call. Calls from
// other threads reach it through the core's queue, on the loop thread.
//
// Lifetime: the closure lives as long as the Buffer `createClosure`
// returns; collecting that Buffer frees it. The JavaScript function is
// reached through `holder.fn`, so clearing it lets the function go at once;
// `holder` must not reach the closure Buffer, or the core's strong
// reference to the closure's function would keep that Buffer alive.
const pelmor = require('../../pelmor');
const { codecOf, readerOf } = require('../memory/codec');
const { NUMBERS } = require('../memory/symbols');
const { prepareCif } = require('../ffi/cif');
const { functionTypeOf } = require('../types/model');
const { fast } = require('../ffi/fast-object');
const { wideViews } = require('../memory/context');
const { compile } = require('../generated');

const prepared = new WeakMap(); // function type -> preparation
// The same, for declarations that read 64-bit integers as Numbers.
const preparedForNumbers = new WeakMap();

// `resolve`: the type names of the declarations making the closure, which
// also say how its arguments read.
function preparation(type, where, resolve) {
  const cache = resolve?.[NUMBERS] === true ? preparedForNumbers : prepared;
  let entry = cache.get(type);
  if (entry !== undefined) return entry;
  if (type.variadic) throw new TypeError(`${where}: a callback cannot be variadic (${type.name})`);
  const params = type.params.map((param) => param.type);
  const { cif, keep } = prepareCif(type.result, params, where);
  const result = type.result.kind === 'void' ? null : codecOf(type.result);
  entry = {
    cif,
    keep,
    readers: params.map((param, i) => readerOf(param, resolve, `callback ${type.name}: parameter ${i + 1}`)),
    result,
    // The closure's storage: result at 0 (a narrow integer in its own width:
    // the native side widens it), arguments at `layout.arguments`.
    layout: fast.storageLayout(cif),
    run: runner(params.length, `callback ${type.name}`),
  };
  cache.set(type, entry);
  return entry;
}

// The function of a closure of `count` parameters: each argument is one
// direct decode from the closure's storage at its offset. Compiled once per
// function type (generated.js), whose closures share it and its feedback.
function runner(count, source) {
  const unpack = Array.from({ length: count },
    (_, i) => `const r${i} = readers[${i}], o${i} = offsets[${i}];`).join('\n  ');
  const decoded = Array.from({ length: count }, (_, i) => `r${i}(dv, o${i}, context)`);
  return compile([], `return (entry, holder, label, context, dv, storage) => {
  const { readers, result } = entry;
  const { resultSize, arguments: offsets } = entry.layout;
  ${unpack}
  const where = label + ': result';
  return function run() {
    try {
      const fn = holder.fn;
      if (fn === null) throw new Error(label + ': called after release()');
      const value = fn(${decoded.join(', ')});
      if (result !== null) result.write(dv, 0, value, where, context);
    } catch (error) {
      storage.fill(0, 0, resultSize);
      throw error;
    }
  };
};`, source)();
}

// What the codec may keep while it encodes a result: nothing outlives the
// return, so strings (which would need memory of their own) are refused.
class ResultContext {
  // `storage`: the closure's storage, whose 64-bit values the codec may
  // reach through BigInt views.
  constructor(resolve, label, storage) {
    this.resolve = resolve;
    this.label = label;
    const { signed64, unsigned64 } = wideViews(storage);
    this.signed64 = signed64;
    this.unsigned64 = unsigned64;
  }

  hold() {}

  holdMemory() {}

  holdTypedArray() {}

  text() {
    throw new TypeError(`${this.label}: result: a callback cannot return a string; `
      + 'return a Pointer to memory that outlives the call');
  }
}

// A closure of function type `type` (or a pointer to one) that calls
// `holder.fn`. `label` names it in errors. Returns { buffer, address,
// entry }: the closure Buffer (keep it alive while native code may call
// the address), its entry address as a BigInt, and the shared preparation.
function createClosure(type, holder, label, resolve) {
  const fnType = functionTypeOf(type);
  if (fnType === undefined) throw new TypeError(`${label}: ${type.name} is not a function type`);
  const entry = preparation(fnType, label, resolve);
  const onError = (value) => {
    throw new Error(`${label}: ${typeof value === 'string' ? value : 'the callback failed'}`);
  };
  // Its own storage (Buffer.alloc: 8-aligned, so the BigInt views fit),
  // kept by the closure; `run` reaches the storage but never the closure
  // Buffer.
  const storage = Buffer.alloc(entry.layout.size);
  const dv = new DataView(storage.buffer, storage.byteOffset, storage.length);
  const context = new ResultContext(resolve, label, storage);
  const run = entry.run(entry, holder, label, context, dv, storage);
  const buffer = fast.closure(entry.cif, storage, run, onError);
  return { buffer, address: pelmor.address(buffer), entry };
}

module.exports = { createClosure };
