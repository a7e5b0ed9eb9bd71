'use strict';
// The addon in worker threads: one record per environment, many short-lived
// workers, termination of a busy one, and a loop that ends by itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { runChild, stressScale } = require('./support/child');
const t = require('./support/ffi');
const { sortWith } = require('./support/qsort');

const root = path.join(__dirname, '..');

// What a worker does before it ends, by mode:
//   load      loads the addon and never calls initializeBindings
//   init      gets the bindings object through the package entry
//   closures  also sorts through a comparator closure on its own thread
//   async     also sorts on the pool, the closure called from that thread
// Then it reports the thread the comparator ran on and ends.
const WORKER_BODY = `
  const { workerData, parentPort, threadId } = require('node:worker_threads');
  const path = require('node:path');
  const { root, buildDir, mode } = workerData;
  const done = (result) => parentPort.postMessage({ mode, threadId, ...result });
  if (mode === 'load') {
    const addon = require(path.join(buildDir, 'vantrel.node'));
    done({ keys: Object.keys(addon) });
  } else {
    const bindings = require(path.join(root, 'lib', 'bindings'));
    const { sortWith } = require(path.join(root, 'test', 'support', 'qsort'));
    if (mode === 'init') done({ keys: Object.keys(bindings) });
    else if (mode === 'closures') done({ sorted: sortWith(bindings, [3, 1, 2]) });
    else sortWith(bindings, [3, 1, 2], { async: true }).then((sorted) => done({ sorted }));
  }
`;

// Runs one worker to its end; resolves with its message and exit code.
function runWorker(mode) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(WORKER_BODY, { eval: true, workerData: { root, buildDir: t.buildDir, mode } });
    const { threadId } = worker; // reads -1 once the worker has ended
    let message;
    worker.on('message', (m) => { message = m; });
    worker.once('error', reject);
    worker.once('exit', (code) => resolve({ code, message, threadId }));
  });
}

test('a worker gets its own record and the main thread keeps its own', async () => {
  for (const mode of ['load', 'init', 'closures', 'async']) {
    const { code, message, threadId } = await runWorker(mode);
    assert.equal(code, 0, mode);
    assert.equal(message.threadId, threadId, mode);
    if (mode === 'load') assert.deepEqual(message.keys, ['initializeBindings']);
    if (mode === 'init') assert.deepEqual(message.keys, Object.keys(t.bindings));
    if (message.sorted) assert.deepEqual(message.sorted, [1, 2, 3], mode);
  }
  // The workers' teardown closed their watchers and left ours alone.
  assert.deepEqual(sortWith(t.bindings, [2, 1]), [1, 2]);
  assert.deepEqual(await sortWith(t.bindings, [9, 7, 8], { async: true }), [7, 8, 9]);
});

test('many workers start, initialise and end with steady memory', async () => {
  const count = stressScale(48);
  const result = await runChild(`
    const { Worker } = require('node:worker_threads');
    const body = ${JSON.stringify(WORKER_BODY)};
    const modes = ['load', 'init', 'closures', 'async'];
    const one = (mode) => new Promise((resolve, reject) => {
      const w = new Worker(body, { eval: true, workerData: { root: ${JSON.stringify(root)}, buildDir: t.buildDir, mode } });
      w.once('error', reject);
      w.once('exit', (code) => code === 0 ? resolve() : reject(new Error(mode + ' exited ' + code)));
    });
    // Four at a time, one of each mode, so environments start and end
    // while others are live.
    const rounds = async (n) => {
      for (let i = 0; i < n; i += 4) await Promise.all(modes.map(one));
    };
    const settle = async () => {
      for (let i = 0; i < 4; i++) { global.gc(); await new Promise((r) => setImmediate(r)); }
      const { rss, external } = process.memoryUsage();
      return { rss, external };
    };
    (async () => {
      await rounds(8);
      const before = await settle();
      await rounds(${count});
      const after = await settle();
      console.log(JSON.stringify({ before, after }));
    })().catch((e) => { console.error(e); process.exit(1); });
  `, { args: ['--expose-gc'], timeoutMs: 240000 });
  assert.equal(result.timedOut, false);
  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.status, 0, result.stderr);
  const { before, after } = JSON.parse(result.stdout.trim().split('\n').pop());
  const MB = 1024 * 1024;
  // A worker environment that is never freed costs several MB; the bounds
  // leave room for allocator noise and a sanitizer's quarantine.
  const perWorker = (after.rss - before.rss) / count;
  assert.ok(perWorker < 1.5 * MB, `rss grew ${(perWorker / MB).toFixed(2)} MB per worker`);
  assert.ok(after.external - before.external < 4 * MB,
    `external grew ${((after.external - before.external) / MB).toFixed(2)} MB`);
});

test('terminating a busy worker', async (s) => {
  // Each worker tells the parent when it is busy, then is terminated:
  // spinning in JavaScript, inside native code calling a closure on its own
  // thread, or with a pool thread waiting on its closure.
  const cases = {
    'spinning in JavaScript': `for (;;) {}`,
    'calling closures from native code': `for (;;) sortWith(bindings, Array.from({ length: 2000 }, (_, i) => (i * 7919) % 2000));`,
    'with pool threads inside its closures': `
      const again = () => sortWith(bindings, Array.from({ length: 500 }, (_, i) => -i), { async: true }).then(again);
      for (let i = 0; i < 4; i++) again();`,
  };
  for (const [name, busy] of Object.entries(cases)) {
    await s.test(name, async () => {
      const result = await runChild(`
        const { Worker } = require('node:worker_threads');
        const w = new Worker(${JSON.stringify(`
          const { parentPort } = require('node:worker_threads');
          const bindings = require(${JSON.stringify(path.join(root, 'lib', 'bindings'))});
          const { sortWith } = require(${JSON.stringify(path.join(root, 'test', 'support', 'qsort'))});
          parentPort.postMessage('busy');
          ${busy}
        `)}, { eval: true });
        w.once('error', (e) => { console.error(e); process.exit(1); });
        w.once('message', async () => {
          const code = await w.terminate();
          console.log('terminated', code);
          // The main environment still works afterwards.
          const { sortWith } = require('./test/support/qsort');
          sortWith(t.bindings, [2, 1]);
          console.log('main ok');
        });
      `, { timeoutMs: 60000 });
      assert.equal(result.timedOut, false, 'finished in time');
      assert.equal(result.signal, null, result.stderr);
      assert.equal(result.status, 0, result.stderr);
      assert.match(result.stdout, /terminated 1\nmain ok/);
    });
  }
});

test('a process whose only handle left is the idle watcher exits by itself', async (s) => {
  const cases = {
    'after initialisation': '',
    'after a closure call on the loop thread': `sortWith(t.bindings, [2, 1]);`,
    'after closure calls from the pool': `sortWith(t.bindings, [3, 2, 1], { async: true }).then(() => console.log('sorted'));`,
  };
  for (const [name, body] of Object.entries(cases)) {
    await s.test(name, async () => {
      const result = await runChild(`
        const { sortWith } = require('./test/support/qsort');
        ${body}
        process.on('exit', () => console.log('exit'));
      `, { timeoutMs: 20000 });
      assert.equal(result.timedOut, false, 'the process ended by itself');
      assert.equal(result.status, 0, result.stderr);
      assert.match(result.stdout, /exit\n$/);
    });
  }
});
