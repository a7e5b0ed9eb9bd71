'use strict';
// How closures end: environment teardown with native threads inside them,
// garbage collection, and a process that has closures but nothing to do.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runChild } = require('./support/child');

// Child prelude: a worker that makes a closure and blocks in JavaScript, so
// its loop never serves the closure's calls.
const BLOCKED_WORKER = `
  const path = require('node:path');
  const { Worker } = require('node:worker_threads');
  const c = require('./test/support/closures');
  const fx = c.fixtureFunctions();
  const workerSource = (body) => \`
    const t = require(\${JSON.stringify(path.resolve('test/support/ffi.js'))});
    const c = require(\${JSON.stringify(path.resolve('test/support/closures.js'))});
    const { parentPort } = require('node:worker_threads');
    const fx = c.fixtureFunctions();
    \${body}
  \`;
  const blockForever = 'Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);';
  // Resolves with the first message of a worker running body, and the worker.
  const startWorker = (body) => new Promise((resolve, reject) => {
    const worker = new Worker(workerSource(body), { eval: true });
    worker.once('message', (message) => resolve({ worker, message }));
    worker.once('error', reject);
  });
`;

// The native thread is inside the closure for certain: the worker serves
// its call and the function blocks. (A call still queued when the worker
// ends is released the same way, but a test cannot know that a thread has
// got past the closure's entry before the closure is freed.)
// Deno's worker.terminate() resolves while the worker's JavaScript goes on
// running inside the closure, and nothing tells the addon that the worker
// ended: the blocked thread is never released.
const denoTerminate = process.versions.deno !== undefined
  && "Deno's terminate() leaves a worker running inside a closure, and says nothing to the addon";

test('terminating a worker releases a native thread blocked in its closure with a zeroed result',
  { timeout: 120000, skip: denoTerminate }, async () => {
    const result = await runChild(BLOCKED_WORKER + `
      (async () => {
        const results = [];
        for (let round = 0; round < 20; round++) {
          const { worker, message } = await startWorker(\`
            let job;
            const closure = c.binaryClosure(() => {
              parentPort.postMessage(t.pelmor.address(job));
              \${blockForever}
            });
            job = fx.start(closure, t.pelmor.NULL, 1, 2);
            setInterval(() => {}, 1 << 30); // an idle watcher would let the worker end
          \`);
          await worker.terminate();
          results.push(await fx.join.async(t.pelmor.view(message, 0)));
        }
        console.log(JSON.stringify(results));
      })();
    `);
    assert.equal(result.timedOut, false, 'the child hung');
    assert.equal(result.signal, null, result.stderr);
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(JSON.parse(result.stdout), new Array(20).fill(0));
  });

test('terminating a worker with ffi_call_async calls in flight neither crashes nor hangs',
  { timeout: 120000 }, async () => {
    const result = await runChild(BLOCKED_WORKER + `
      (async () => {
        for (let round = 0; round < 10; round++) {
          const { worker } = await startWorker(\`
            for (let i = 0; i < 3; i++) fx.sleepMs.async(100 + 20 * i);
            // One more request whose pool thread is blocked in a closure
            // of this worker when it ends.
            const closure = c.binaryClosure(() => {
              parentPort.postMessage('started');
              \${blockForever}
            });
            fx.callHere.async(closure, 1, 2);
          \`);
          await worker.terminate();
        }
        // The pool is not left wedged: a new call still runs.
        await fx.sleepMs.async(1);
        console.log('done');
      })();
    `);
    assert.equal(result.timedOut, false, 'the child hung');
    assert.equal(result.signal, null, result.stderr);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stdout.trim(), 'done');
  });

test('a collected closure Buffer releases both of its functions', async () => {
  const result = await runChild(`
    const collected = new Set();
    const registry = new FinalizationRegistry((name) => collected.add(name));
    (() => {
      const onError = () => {};
      const js = () => {};
      const prepared = t.prepCif('void', []);
      globalThis.keptCif = prepared;
      const closure = t.bindings.Callback(prepared.cif, 0, 0, onError, js);
      t.fixture().func('fixture_cb_call_void', 'void', ['pointer'])(closure);
      registry.register(onError, 'error function');
      registry.register(js, 'js function');
      registry.register(closure, 'closure Buffer');
    })();
    (async () => {
      for (let i = 0; i < 100 && collected.size < 3; i++) {
        globalThis.gc();
        await new Promise((resolve) => setImmediate(resolve));
      }
      console.log(JSON.stringify([...collected].sort()));
    })();
  `, { args: ['--expose-gc'] });
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), ['closure Buffer', 'error function', 'js function']);
});

test('creating and dropping 100,000 closures keeps memory flat', { timeout: 120000 }, async () => {
  const result = await runChild(`
    const { stressScale } = require('./test/support/child');
    const prepared = t.prepCif('int32', ['int32', 'int32']); // keeps the cif's type array
    const cif = prepared.cif;
    const call = t.fixture().func('fixture_cb_call_here', 'int32', ['pointer', 'int32', 'int32']);
    let collected = 0;
    const registry = new FinalizationRegistry(() => { collected++; });
    const total = stressScale(100000);
    const batch = 10000;
    const settle = async () => {
      for (let i = 0; i < 3; i++) {
        globalThis.gc();
        await new Promise((resolve) => setImmediate(resolve));
      }
    };
    (async () => {
      let baseline = 0;
      for (let made = 0; made < total; made += batch) {
        for (let i = 0; i < batch; i++) {
          const js = (ret) => { ret.writeInt32LE(i, 0); };
          registry.register(js, null);
          const closure = t.bindings.Callback(cif, 8, 2, () => {}, js);
          if (i % 1000 === 0 && call(closure, 0, 0) !== i) throw new Error('wrong answer');
        }
        await settle();
        if (made === batch) baseline = process.memoryUsage().rss;
      }
      await settle();
      const growth = process.memoryUsage().rss - baseline;
      console.log(JSON.stringify({ total, collected, growthMiB: growth / 2 ** 20 }));
    })();
  `, {
    args: ['--expose-gc'],
    // Under AddressSanitizer freed memory waits in a quarantine of 256 MiB;
    // a small one keeps the resident size meaningful.
    env: { ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'quarantine_size_mb=8'].filter(Boolean).join(':') },
  });
  assert.equal(result.status, 0, result.stderr);
  const report = JSON.parse(result.stdout);
  // Nearly every function must be released; a leak of the closures' native
  // records would grow by tens of MiB over the run.
  assert.ok(report.collected >= report.total * 0.95, result.stdout);
  assert.ok(report.growthMiB < 24, result.stdout);
});

test('a process with closures but an idle watcher exits by itself', async () => {
  const result = await runChild(`
    const c = require('./test/support/closures');
    const fx = c.fixtureFunctions();
    globalThis.kept = [c.answering((a, b) => a + b), c.answering((a, b) => a * b)];
    (async () => {
      const direct = fx.callHere(globalThis.kept[0], 1, 2);
      const foreign = await fx.callInThread.async(globalThis.kept[1], 3, 4);
      process.on('exit', (code) => console.log(JSON.stringify({ direct, foreign, code })));
    })();
  `, { timeoutMs: 30000 });
  assert.equal(result.timedOut, false, 'the process did not exit by itself');
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), { direct: 3, foreign: 12, code: 0 });
});
