'use strict';
// Closures called from many native threads, from threads that outlive the
// call that started them, and across worker-thread environments.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const t = require('./support/ffi');
const c = require('./support/closures');
const { runChild, stressScale } = require('./support/child');

const { pelmor } = t;
const fx = c.fixtureFunctions();

test('16 native threads x 2,000 calls: every call answered correctly, in order, none lost',
  { timeout: 180000 }, async () => {
    const threads = 16;
    const calls = stressScale(2000);
    const nextSeq = new Array(threads).fill(0);
    let outOfOrder = 0;
    let served = 0;
    const closure = c.binaryClosure((ret, args) => {
      const [thread, seq] = c.readBinaryArgs(args);
      if (nextSeq[thread] !== seq) outOfOrder++;
      nextSeq[thread] = seq + 1;
      served++;
      ret.writeBigInt64LE(BigInt(c.expectedAnswer(thread, seq)), 0);
    });
    const summary = await fx.stress(closure, threads, calls);
    assert.equal(summary.status, 0);
    assert.equal(summary.startFailures, 0);
    assert.equal(summary.wrong, 0,
      `thread ${summary.firstWrongThread} call ${summary.firstWrongSeq} got ${summary.firstWrongValue}`);
    assert.equal(summary.calls, threads * calls);
    assert.deepEqual(summary.answered, new Array(threads).fill(calls));
    assert.equal(served, threads * calls);
    assert.equal(outOfOrder, 0);
    assert.deepEqual(nextSeq, new Array(threads).fill(calls));
    c.keepAlive(closure);
  });

test('a thread that outlives the call that started it is served, then joined', async () => {
  const seen = [];
  const closure = c.answering((a, b) => { seen.push([a, b]); return a + b; });
  const job = fx.start(closure, pelmor.NULL, 40, 2);
  assert.equal(pelmor.isNull(job), false);
  // The loop is free: the thread's call is served while join waits on the pool.
  assert.equal(await fx.join.async(job), 42);
  assert.deepEqual(seen, [[40, 2]]);
  c.keepAlive(closure);
});

test('a thread that outlives its start reports through a second closure', async () => {
  let report;
  const reported = new Promise((resolve) => {
    report = t.callback('void', ['int32'], (value) => resolve(value));
  });
  const closure = c.answering((a, b) => a * b);
  const job = fx.start(closure, report.pointer, 6, 7);
  const joined = fx.join.async(job); // keeps the loop alive until the thread ends
  assert.equal(await reported, 42);
  assert.equal(await joined, 42);
  c.keepAlive(closure, report.pointer);
});

// Runs `source` in a worker with t and c in scope; resolves with its messages
// once it exits.
function runWorker(source, { workerData, onMessage } = {}) {
  const prelude = `
    const t = require(${JSON.stringify(path.join(__dirname, 'support', 'ffi.js'))});
    const c = require(${JSON.stringify(path.join(__dirname, 'support', 'closures.js'))});
    const { parentPort, workerData, threadId, isMainThread } = require('node:worker_threads');
  `;
  const worker = new Worker(prelude + source, { eval: true, workerData });
  const messages = [];
  return new Promise((resolve, reject) => {
    worker.on('message', (message) => {
      messages.push(message);
      if (onMessage) onMessage(message, worker);
    });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(messages) : reject(new Error(`worker exit ${code}`))));
  });
}

test('closures made in a worker run on the worker loop, independent of the main ones', async () => {
  const { threadId } = require('node:worker_threads');
  const mainSeen = [];
  const mainClosure = c.answering((a, b) => { mainSeen.push(threadId); return a - b; });
  const workerRun = runWorker(`
    const fx = c.fixtureFunctions();
    const seen = [];
    const closure = c.answering((a, b) => { seen.push({ threadId, isMainThread }); return a * b; });
    const stressClosure = c.answering((i, s) => c.expectedAnswer(i, s));
    (async () => {
      const results = await Promise.all([
        fx.callInThread.async(closure, 6, 7),
        fx.stress(stressClosure, 4, 200),
      ]);
      parentPort.postMessage({ result: results[0], wrong: results[1].wrong, calls: results[1].calls,
        direct: fx.callHere(closure, 2, 3), seen, threadId });
      c.keepAlive(stressClosure);
    })();
  `);
  // Meanwhile the main environment serves its own closure's foreign calls.
  const mainResults = await Promise.all([1, 2, 3].map((i) => fx.callInThread.async(mainClosure, 10, i)));
  const [fromWorker] = await workerRun;
  assert.deepEqual(mainResults, [9, 8, 7]);
  assert.deepEqual(mainSeen, [threadId, threadId, threadId]);
  assert.equal(fromWorker.result, 42);
  assert.equal(fromWorker.direct, 6);
  assert.equal(fromWorker.wrong, 0);
  assert.equal(fromWorker.calls, 800);
  assert.notEqual(fromWorker.threadId, threadId);
  assert.deepEqual(fromWorker.seen, [
    { threadId: fromWorker.threadId, isMainThread: false },
    { threadId: fromWorker.threadId, isMainThread: false },
  ]);
  // The worker has ended; the main environment's closures still work.
  assert.equal(await fx.callInThread.async(mainClosure, 5, 1), 4);
  assert.equal(fx.callHere(mainClosure, 5, 2), 3);
});

test("a closure called on another environment's JavaScript thread takes the foreign path", async () => {
  const { threadId } = require('node:worker_threads');
  const seen = [];
  const closure = c.answering((a, b) => { seen.push(threadId); return a * 100 + b; });
  const [fromWorker] = await runWorker(`
    const fx = c.fixtureFunctions();
    const pointer = t.pelmor.view(workerData.address, 8);
    // Blocks this thread until the main loop has run the function.
    const result = fx.callHere(pointer, 4, 2);
    parentPort.postMessage({ result });
  `, { workerData: { address: pelmor.address(closure) } });
  assert.deepEqual(fromWorker, { result: 402 });
  assert.deepEqual(seen, [threadId]);
  c.keepAlive(closure);
});

test('a thread cancelled while it waits inside a closure is served first, then ends',
  { skip: process.platform === 'win32' && 'no forced unwinding of threads there' }, async () => {
    // The cancellation is asked for before the loop is free to serve the
    // call, so it finds the thread waiting inside the closure.
    const result = await runChild(`
      const c = require('./test/support/closures');
      const fx = c.fixtureFunctions();
      const seen = [];
      const closure = c.answering((a, b) => { seen.push([a, b]); return a + b; });
      const job = fx.start(closure, t.pelmor.NULL, 40, 2);
      fx.waitEntered(job);
      const cancelled = fx.cancel(job);
      fx.join.async(job).then((joined) => {
        console.log(JSON.stringify({ cancelled, joined, seen }));
        c.keepAlive(closure);
      });
    `);
    assert.equal(result.timedOut, false, result.stderr);
    assert.equal(result.status, 0, `${result.signal ?? ''} ${result.stderr}`);
    assert.deepEqual(JSON.parse(result.stdout), { cancelled: 0, joined: 42, seen: [[40, 2]] });
  });
