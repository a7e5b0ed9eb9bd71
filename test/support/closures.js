'use strict';
// Closures over raw Callback for the closure tests, and the fixture
// functions of test/fixture/threads.c that call them.
const t = require('./ffi');

const { bindings, pelmor } = t;
const SIGNATURE = 'Signature: Buffer, int, int, Function, Function';

// int32_t (*)(int32_t, int32_t) and int32_t (*)(void).
const binaryCif = t.prepCif('int32', ['int32', 'int32']);
const noArgsCif = t.prepCif('int32', []);

// The two int32 arguments of a binary closure call.
function readBinaryArgs(args) {
  return [0, 1].map((i) => pelmor.readPointer(args, i * 8, 4).readInt32LE(0));
}

// A raw closure for int32_t (*)(int32_t, int32_t). `body(ret, args, self)`
// runs for each call; its result is what the JavaScript function returns.
function binaryClosure(body, onError = () => {}) {
  return bindings.Callback(binaryCif.cif, 8, 2, onError, function run(ret, args) {
    return body(ret, args, this);
  });
}

// A closure that answers fn(a, b) through the return slot.
function answering(fn, onError) {
  return binaryClosure((ret, args) => {
    ret.writeBigInt64LE(BigInt(fn(...readBinaryArgs(args))), 0);
  }, onError);
}

// The same through a fast closure (the fast object's closure()): its
// function reads the arguments from the closure's storage and writes
// fn(a, b) there.
function fastAnswering(fn, onError = () => {}) {
  const fast = bindings[Symbol.for('vantrel.fast')];
  const layout = fast.storageLayout(binaryCif.cif);
  const storage = Buffer.alloc(layout.size);
  return fast.closure(binaryCif.cif, storage, () => {
    const [a, b] = layout.arguments.map((offset) => storage.readInt32LE(offset));
    storage.writeInt32LE(fn(a, b) | 0, layout.result);
  }, onError);
}

// The summary struct of fixture_cb_call_from_threads.
const SUMMARY_FIELDS = ['calls', 'wrong', 'firstWrongThread', 'firstWrongSeq',
  'firstWrongValue', 'startFailures'];

function fixtureFunctions() {
  const lib = t.fixture();
  const fns = {
    callHere: lib.func('fixture_cb_call_here', 'int32', ['pointer', 'int32', 'int32']),
    callTwice: lib.func('fixture_cb_call_twice', 'int32', ['pointer', 'int32', 'int32']),
    callNoArgs: lib.func('fixture_cb_call_no_args', 'int32', ['pointer']),
    callInThread: lib.func('fixture_cb_call_in_thread', 'int32', ['pointer', 'int32', 'int32']),
    start: lib.func('fixture_cb_start', 'pointer', ['pointer', 'pointer', 'int32', 'int32']),
    waitEntered: lib.func('fixture_cb_wait_entered', 'void', ['pointer']),
    join: lib.func('fixture_cb_join', 'int32', ['pointer']),
    cancel: lib.func('fixture_cb_cancel', 'int32', ['pointer']),
    sleepMs: lib.func('fixture_cb_sleep_ms', 'void', ['int32']),
    callFromThreads: lib.func('fixture_cb_call_from_threads', 'int32',
      ['pointer', 'int32', 'int32', 'pointer', 'pointer']),
  };
  // Runs fixture_cb_call_from_threads on the pool, so the loop stays free
  // to serve the threads; resolves with the summary and per-thread counts.
  fns.stress = async (closure, threads, calls) => {
    const summary = Buffer.alloc(SUMMARY_FIELDS.length * 4);
    const answered = Buffer.alloc(threads * 4);
    const status = await fns.callFromThreads.async(closure, threads, calls, summary, answered);
    const result = { status, answered: [] };
    SUMMARY_FIELDS.forEach((name, i) => { result[name] = summary.readInt32LE(i * 4); });
    for (let i = 0; i < threads; i++) result.answered.push(answered.readInt32LE(i * 4));
    return result;
  };
  return fns;
}

// The answer fixture_cb_call_from_threads expects for (thread, seq).
function expectedAnswer(thread, seq) {
  return thread * 100003 + seq * 7 + 1;
}

// Called after an await, keeps closure Buffers reachable until then: their
// collection releases the closures native threads may still be calling.
function keepAlive(...values) {
  return values.length;
}

module.exports = {
  keepAlive, SIGNATURE, binaryCif, noArgsCif, readBinaryArgs, binaryClosure, answering,
  fastAnswering, fixtureFunctions, expectedAnswer,
};
