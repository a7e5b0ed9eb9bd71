'use strict';
// Callbacks where the outcome is the process's: errors reported as
// uncaught exceptions from foreign threads, workers that end while a
// native thread waits in their callback, and what the collector frees.
// Each runs in a child Node with a time bound.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runChild } = require('../support/child');

// Child prelude: the fixture's callback functions through the front end.
const PRELUDE = `
  const { declare, Pointer } = require('./lib');
  const c = declare(\`
    typedef struct { int32_t seq; double weight; char tag[4]; } cbk_sample;
    typedef int32_t (*cbk_int_fn)(int32_t);
    typedef double (*cbk_sample_fn)(int32_t seq, cbk_sample sample);
    typedef struct { cbk_int_fn on_value; int32_t bias; } cbk_handler;
    int32_t cbk_apply(cbk_int_fn fn, int32_t x);
    int64_t cbk_sum_applied(cbk_int_fn fn, int32_t from, int32_t count);
    int32_t cbk_run_handler(const cbk_handler *handler, int32_t x);
    void *cbk_thread_start(cbk_sample_fn fn, int32_t count);
    int32_t cbk_thread_join(void *job, double *answers);
    int32_t cbk_call_from_threads(cbk_int_fn fn, int32_t threads, int32_t calls);
  \`);
  const lib = c.open(t.fixturePath());
  const settle = async (done, rounds = 100) => {
    for (let i = 0; i < rounds && !done(); i++) {
      globalThis.gc?.();
      await new Promise((resolve) => setImmediate(resolve));
    }
  };
`;

function parsed(result) {
  assert.equal(result.timedOut, false, 'the child hung');
  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

test('callback errors: a throw and an unencodable result, on the JavaScript thread and on a foreign thread', async () => {
  const report = parsed(await runChild(PRELUDE + `
    const uncaught = [];
    process.on('uncaughtException', (error) => uncaught.push(error.constructor.name + ': ' + error.message));
    // fn(x) misbehaves for x = 1 and answers 3x + 1 otherwise.
    const cases = {
      throws: (x) => { if (x === 1) throw new RangeError('no ones here'); return 3 * x + 1; },
      string: (x) => (x === 1 ? 'one' : 3 * x + 1),
      fraction: (x) => (x === 1 ? 0.5 : 3 * x + 1),
    };
    (async () => {
      const rows = {};
      for (const [name, fn] of Object.entries(cases)) {
        let here;
        try { lib.cbk_sum_applied(fn, 0, 3); here = 'returned'; } catch (error) { here = error.constructor.name + ': ' + error.message; }
        uncaught.length = 0;
        // One thread calls fn(0), fn(1), fn(2) and counts wrong answers.
        const wrong = await lib.cbk_call_from_threads.async(fn, 1, 3);
        rows[name] = { here, wrong, foreign: [...uncaught] };
      }
      console.log(JSON.stringify(rows));
    })();
  `));
  const label = 'cbk_call_from_threads: parameter 1 (fn): callback: result';
  const labelHere = 'cbk_sum_applied: parameter 1 (fn): callback: result';
  const expected = {
    throws: ['RangeError: no ones here', 'RangeError: no ones here'],
    string: [`TypeError: ${labelHere}: expected an integer Number for int32_t, got a string`,
      `TypeError: ${label}: expected an integer Number for int32_t, got a string`],
    fraction: [`RangeError: ${labelHere}: 0.5 is not an integer (int32_t)`,
      `RangeError: ${label}: 0.5 is not an integer (int32_t)`],
  };
  for (const [name, [here, foreign]] of Object.entries(expected)) {
    // The native caller got a zeroed result for the one bad call, and the
    // thread went on with the next.
    assert.deepEqual(report[name], { here, wrong: 1, foreign: [foreign] }, name);
  }
});

// Deno's worker.terminate() resolves while the worker's JavaScript goes on
// running inside the callback, and nothing tells the addon that the worker
// ended: the waiting thread is never released.
const denoTerminate = process.versions.deno !== undefined
  && "Deno's terminate() leaves a worker running inside a callback, and says nothing to the addon";

test('a Callback made in a worker runs on the worker, and a native thread waiting in it when the worker ends gets zeros',
  { timeout: 60000, skip: denoTerminate }, async () => {
    const report = parsed(await runChild(PRELUDE + `
      const { Worker } = require('node:worker_threads');
      const worker = new Worker(\`
        const t = require(\${JSON.stringify(require.resolve('./test/support/ffi'))});
        \${${JSON.stringify(PRELUDE)}}
        const { parentPort, threadId } = require('node:worker_threads');
        const answer = c.callback('cbk_sample_fn', (seq, sample) => {
          parentPort.postMessage({ seq, threadId, tag: sample.tag[0] });
          if (seq === 3) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);
          return seq + 1;
        });
        parentPort.postMessage({ job: lib.cbk_thread_start(answer, 10).address });
        setInterval(() => {}, 1 << 30);
      \`, { eval: true });
      const seen = [];
      const workerId = worker.threadId;
      let job;
      worker.on('message', async (message) => {
        if (message.job !== undefined) { job = message.job; return; }
        seen.push(message);
        if (message.seq !== 3) return;
        await worker.terminate();
        const answers = new Float64Array(10);
        const made = await lib.cbk_thread_join.async(new Pointer(job), answers);
        console.log(JSON.stringify({ made, answers: [...answers.subarray(0, made)], seen, worker: workerId }));
      });
    `));
    assert.deepEqual(report.answers, [1, 2, 3, 0]);
    assert.equal(report.made, 4);
    assert.deepEqual(report.seen.map((m) => [m.seq, m.threadId, m.tag]),
      [0, 1, 2, 3].map((seq) => [seq, report.worker, 't'.charCodeAt(0)]));
  });

test('lifetimes: inline callbacks end with their call, Callback objects when released or collected, whichever first',
  { timeout: 60000 }, async () => {
    const report = parsed(await runChild(PRELUDE + `
      const collected = new Set();
      const registry = new FinalizationRegistry((name) => collected.add(name));
      const watched = (name, fn) => { registry.register(fn, name); return fn; };
      (() => {
        lib.cbk_apply(watched('inline', (x) => x), 1);
        globalThis.released = c.callback('cbk_int_fn', watched('released, still reachable', (x) => x));
        globalThis.released.release();
        const dropped = c.callback('cbk_int_fn', watched('dropped unreleased', (x) => x));
        registry.register(dropped, 'dropped Callback');
        lib.cbk_apply(dropped, 1);
        const inHandler = c.callback('cbk_int_fn', watched('held by memory', (x) => x * 2));
        globalThis.handler = c.alloc('cbk_handler');
        globalThis.handler.on_value = inHandler;
      })();
      (async () => {
        const first = ['inline', 'released, still reachable', 'dropped unreleased', 'dropped Callback'];
        await settle(() => first.every((name) => collected.has(name)));
        const before = [...collected].sort();
        const stillCalls = lib.cbk_run_handler(globalThis.handler, 21);
        globalThis.handler = null;
        await settle(() => collected.has('held by memory'));
        console.log(JSON.stringify({ before, stillCalls, after: collected.has('held by memory'), releasedFlag: globalThis.released.released }));
      })();
    `, { args: ['--expose-gc'] }));
    assert.deepEqual(report, {
      before: ['dropped Callback', 'dropped unreleased', 'inline', 'released, still reachable'],
      stillCalls: 42,
      after: true,
      releasedFlag: true,
    });
  });

test('100,000 inline callbacks keep memory flat', { timeout: 120000 }, async () => {
  const report = parsed(await runChild(PRELUDE + `
    const { stressScale } = require('./test/support/child');
    let collected = 0;
    const registry = new FinalizationRegistry(() => { collected++; });
    const total = stressScale(100000);
    const batch = Math.max(1, Math.floor(total / 10));
    (async () => {
      let baseline = 0;
      let wrong = 0;
      for (let made = 0; made < total; made += batch) {
        for (let i = 0; i < batch; i++) {
          const fn = (x) => x + i;
          registry.register(fn, null);
          if (lib.cbk_apply(fn, 1) !== i + 1) wrong++;
        }
        for (let i = 0; i < 3; i++) { globalThis.gc(); await new Promise((resolve) => setImmediate(resolve)); }
        // The heap grows to its working size over the first half.
        if (made === 4 * batch) baseline = process.memoryUsage().rss;
      }
      await settle(() => collected >= total);
      const growthMiB = (process.memoryUsage().rss - baseline) / 2 ** 20;
      console.log(JSON.stringify({ total, wrong, collected, growthMiB }));
    })();
  `, {
    args: ['--expose-gc'],
    env: { ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'quarantine_size_mb=8'].filter(Boolean).join(':') },
  }));
  assert.equal(report.wrong, 0);
  // Each closure holds its function until it is freed, so a closure kept
  // alive keeps its function from the registry; the resident size over the
  // second half (a loose bound: the heap settles unevenly) catches memory
  // that grows with every call.
  assert.ok(report.collected >= report.total * 0.95, JSON.stringify(report));
  assert.ok(report.growthMiB < 16, JSON.stringify(report));
});
