'use strict';
// A closure outlives the JavaScript memory it was made from: it works from
// its own copy of its cif, and when a worker ends while native threads call
// its callbacks without pause, the threads go on calling after the end and
// get zeros, the process and later workers run on, and what each ended
// worker leaves behind is small.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runChild, stressScale } = require('./support/child');

const root = path.join(__dirname, '..');
const THREADS = 4;

// The worker makes two kept callbacks answering a + b + 1 (never 0 for the
// threads' arguments): a Callback of the front end (a fast closure) and a
// closure of the raw Callback. It starts THREADS native threads on each,
// tells the main thread once they have been answered, and ends as `end`
// says: by itself through process.exit(), or by waiting to be terminated.
const WORKER_BODY = `
  const { workerData, parentPort } = require('node:worker_threads');
  const path = require('node:path');
  const { root, end, threads } = workerData;
  const t = require(path.join(root, 'test', 'support', 'ffi.js'));
  const closures = require(path.join(root, 'test', 'support', 'closures.js'));
  const { declare } = require(path.join(root, 'lib'));
  const c = declare(\`
    typedef int32_t (*ended_fn)(int32_t, int32_t);
    void *fixture_ended_start(ended_fn fn, int32_t threads);
  \`);
  const lib = c.open(t.fixturePath());
  const calls = t.fixture().func('fixture_ended_calls', 'int64', ['pointer']);
  const startRaw = t.fixture().func('fixture_ended_start', 'pointer', ['pointer', 'int32']);
  // Never released: kept for the life of the worker.
  globalThis.kept = [
    c.callback('ended_fn', (a, b) => a + b + 1),
    closures.answering((a, b) => a + b + 1),
  ];
  const callers = [
    t.pelmor.view(lib.fixture_ended_start(globalThis.kept[0], threads).address),
    startRaw(globalThis.kept[1], threads),
  ];
  const addresses = callers.map((h) => t.pelmor.address(h));
  const busy = () => callers.every((h) => calls(h) >= 2n * BigInt(threads));
  (function serve() {
    if (!busy()) { setImmediate(serve); return; }
    parentPort.postMessage(addresses);
    if (end === 'exit') process.exit(3);
  })();
`;


// Under the sanitizer, freed memory waits in AddressSanitizer's quarantine
// (256 MB by default) and counts in RSS: the child keeps a small one, so
// that RSS still shows what the ended workers keep.
function smallQuarantine() {
  if (!/libasan/.test(process.env.LD_PRELOAD ?? '')) return {};
  return { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=1` };
}

test('a closure works from its own copy of its cif and type records', async () => {
  // A struct argument, so that the copy has records of its own to follow.
  const result = await runChild(`
    const { bindings, pelmor } = t;
    const sample = t.structType(['int32', 'double', 'int8', 'int8', 'int8', 'int8']);
    const prepared = t.prepCif('double', ['int32', sample]);
    const size = sample.size;
    const closure = bindings.Callback(prepared.cif, 8, 2, () => {}, (ret, args) => {
      const seq = pelmor.readPointer(args, 0, 4).readInt32LE(0);
      const s = pelmor.readPointer(args, 8, size);
      ret.writeDoubleLE(seq * 1000 + s.readDoubleLE(8) * 10 + s.readInt8(17), 0);
    });
    const apply = t.fixture().func('cbk_apply_sample', 'double', ['pointer', 'int32']);
    const before = apply(closure, 6);
    // What libffi read through the caller's cif is gone.
    for (const b of [prepared.cif, prepared.atypes, sample.ffiType, sample.elements]) b.fill(0xa5);
    const after = apply(closure, 7);
    console.log(JSON.stringify({ before, after }));
  `);
  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.status, 0, result.stderr);
  // cbk_apply_sample passes { seq, seq * 0.5, { 's', '0' + seq } }.
  assert.deepEqual(JSON.parse(result.stdout), { before: 6000 + 30 + 54, after: 7000 + 35 + 55 });
});

const ENDS = {
  'process.exit() in the worker': { end: 'exit', code: 3 },
  'worker.terminate() from the main thread': { end: 'terminate', code: 1 },
};

for (const [name, { end, code }] of Object.entries(ENDS)) {
  test(`native threads calling a worker's callbacks while ${name} ends it`, async (s) => {
    const rounds = stressScale(20);
    const result = await runChild(`
      const { Worker } = require('node:worker_threads');
      const fixture = t.fixture();
      const markAndWait = fixture.func('fixture_ended_mark_and_wait', 'void', ['pointer', 'int32']);
      const stop = fixture.func('fixture_ended_stop', 'int64', ['pointer']);
      const body = ${JSON.stringify(WORKER_BODY)};
      const workerData = { root: ${JSON.stringify(root)}, end: ${JSON.stringify(end)}, threads: ${THREADS} };
      // Runs one worker to its end; then its threads, still calling, must
      // each make some calls that answer 0 before they are stopped.
      const round = () => new Promise((resolve, reject) => {
        const worker = new Worker(body, { eval: true, workerData });
        let callers;
        worker.once('error', reject);
        worker.once('message', (addresses) => {
          callers = addresses.map((a) => t.pelmor.view(a));
          if (${JSON.stringify(end)} === 'terminate') worker.terminate();
        });
        worker.once('exit', (exitCode) => {
          if (exitCode !== ${code}) return reject(new Error('worker exited ' + exitCode));
          let nonzero = 0n;
          for (const h of callers) {
            markAndWait(h, 50);
            nonzero += stop(h);
          }
          resolve(nonzero);
        });
      });
      const settle = async () => {
        for (let i = 0; i < 4; i++) { global.gc(); await new Promise((r) => setImmediate(r)); }
        return process.memoryUsage().rss;
      };
      (async () => {
        let nonzero = 0n;
        for (let i = 0; i < 4; i++) nonzero += await round();
        const before = await settle();
        for (let i = 0; i < ${rounds}; i++) nonzero += await round();
        const after = await settle();
        // The main environment still serves foreign calls of its own.
        const c = require('./test/support/closures');
        const stats = await c.fixtureFunctions().stress(c.answering((a, b) => c.expectedAnswer(a, b)), 2, 50);
        console.log(JSON.stringify({ nonzero: Number(nonzero), before, after, wrong: stats.wrong, calls: stats.calls }));
      })().catch((e) => { console.error(e); process.exit(1); });
    `, { args: ['--expose-gc'], timeoutMs: 120000, env: smallQuarantine() });
    assert.equal(result.timedOut, false, 'a thread stayed stuck in a callback of the ended worker');
    assert.equal(result.signal, null, result.stderr);
    assert.equal(result.status, 0, result.stderr);
    const report = JSON.parse(result.stdout.trim().split('\n').pop());
    // Deno emits a terminated worker's 'exit' while the worker's loop still
    // runs its callbacks: answers from JavaScript come after it.
    if (end === 'exit' || process.versions.deno === undefined) {
      assert.equal(report.nonzero, 0, 'a call after the end got an answer from JavaScript');
    }
    assert.deepEqual({ wrong: report.wrong, calls: report.calls }, { wrong: 0, calls: 100 });
    // What an ended worker keeps for its never-released callbacks is a few
    // hundred bytes each; the bound leaves room for allocator noise.
    const MB = 1024 * 1024;
    const perRound = (report.after - report.before) / rounds;
    s.diagnostic(`rss per round: ${(perRound / 1024).toFixed(1)} KiB`);
    assert.ok(perRound < 1.5 * MB, `rss grew ${(perRound / MB).toFixed(2)} MB per round`);
  });
}
