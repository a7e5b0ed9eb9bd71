'use strict';
// vantrel against hand-written Node-API baselines, and the peers table:
// vantrel's front end beside koffi and node:ffi, in one run:
//   node bench/run.js [--quick] [--node26] [--shapes | --callbacks | --memory]
// Prints ns per call (median of several runs, with the min–max spread) and
// the ratios against the goals. Build first with `npm run bench`.
// --node26 runs everything inside Node 26 (fetched once), where node:ffi
// exists. --shapes runs the shape rows alone, --callbacks the callback
// rows alone; --memory calls each shape row millions of times and reports
// the memory it takes instead of the time (bench/lib/memory.js).
if (process.argv.includes('--node26') && Number(process.versions.node.split('.')[0]) < 26) {
  require('./lib/node26').rerunInNode26(__filename, process.argv.slice(2).filter((a) => a !== '--node26'));
}
// The memory run collects garbage itself and measures with a young
// generation large enough that batches of calls start no collection.
if (process.argv.includes('--memory') && typeof globalThis.gc !== 'function') {
  const { status } = require('node:child_process').spawnSync(process.execPath,
    ['--expose-gc', '--max-semi-space-size=64', __filename, ...process.argv.slice(2)], { stdio: 'inherit' });
  process.exit(status ?? 1);
}
const assert = require('node:assert');
const { compare, syncNsPerCall, asyncNsPerCall } = require('./lib/measure');
const { cell, throughput, render } = require('./lib/table');
const vantrelPaths = require('./lib/vantrel');
const frontEnd = require('./lib/frontend');
const { Pointer } = require('../lib');
const baselines = require('./lib/baseline');
const peers = require('./lib/peers');
const shapes = require('./lib/shapes');
const { address: pelmorAddress } = require('../pelmor');

const quick = process.argv.includes('--quick');
const RUNS = quick ? 3 : 9;
const WARMUPS = 2;
const SYNC_CALLS = quick ? 20_000 : 200_000;
const CALLBACK_CALLS = quick ? 10_000 : 100_000;
const FOREIGN_CALLS = quick ? 500 : 5_000;
const ASYNC_CALLS = 10_000;

const v = vantrelPaths.setUp();
const b = baselines.load();
const P = v.pointerArgument;
const f = frontEnd.setUp();
const FP = new Pointer(P);
const TEXT = 'hello, world'; // 12 characters

function checkResults() {
  assert.strictEqual(v.add(2, 3), 5);
  assert.strictEqual(b.addDirect(2, 3), 5);
  assert.strictEqual(b.addFfi(2, 3), 5);
  const six = 1 + 2.5 + 3 + 0.5 + 1 + 4;
  assert.strictEqual(v.six(1, 2.5, 3n, 0.5, P, 4), six);
  assert.strictEqual(b.sixDirect(1, 2.5, 3n, 0.5, P, 4), six);
  assert.strictEqual(b.sixFfi(1, 2.5, 3n, 0.5, P, 4), six);
  assert.strictEqual(v.makePair(3, 0.25), 3.25);
  const pair = new Int32Array(b.pairResult.buffer, b.pairResult.byteOffset, 1);
  const pairD = new Float64Array(b.pairResult.buffer, b.pairResult.byteOffset + 8, 1);
  b.pairDirect(4, 0.5);
  assert.strictEqual(pair[0] + pairD[0], 4.5);
  b.pairFfi(5, 0.5);
  assert.strictEqual(pair[0] + pairD[0], 5.5);
  assert.strictEqual(f.add(2, 3), 5);
  assert.strictEqual(f.six(1, 2.5, 3n, 0.5, FP, 4), six);
  assert.deepStrictEqual(f.makePair(3, 0.25), { i: 3, d: 0.25 });
  assert.strictEqual(v.strlen(TEXT), 12n);
  assert.strictEqual(f.strlen(TEXT), 12n);
  assert.strictEqual(v.callN(10), 70);
  assert.strictEqual(b.callJsN(() => 7, 10), 70);
  assert.strictEqual(v.callIntN(10), 55n);
  assert.strictEqual(f.callIntN(10), 55n);
  return { pair, pairD };
}

function syncRow(variants) {
  return compare(Object.fromEntries(Object.entries(variants)
    .map(([name, batch]) => [name, syncNsPerCall(batch, SYNC_CALLS)])), { runs: RUNS, warmups: WARMUPS });
}

async function callRows(pairView) {
  const { pair, pairD } = pairView;
  let sink = 0;
  const add = await syncRow({
    vantrel: (n) => { for (let i = 0; i < n; i++) sink += v.add(i, 1); },
    frontEnd: (n) => { for (let i = 0; i < n; i++) sink += f.add(i, 1); },
    direct: (n) => { for (let i = 0; i < n; i++) sink += b.addDirect(i, 1); },
    ffi: (n) => { for (let i = 0; i < n; i++) sink += b.addFfi(i, 1); },
  });
  const six = await syncRow({
    vantrel: (n) => { for (let i = 0; i < n; i++) sink += v.six(i, 2.5, 3n, 0.5, P, 4); },
    frontEnd: (n) => { for (let i = 0; i < n; i++) sink += f.six(i, 2.5, 3n, 0.5, FP, 4); },
    direct: (n) => { for (let i = 0; i < n; i++) sink += b.sixDirect(i, 2.5, 3n, 0.5, P, 4); },
    ffi: (n) => { for (let i = 0; i < n; i++) sink += b.sixFfi(i, 2.5, 3n, 0.5, P, 4); },
  });
  const struct = await syncRow({
    vantrel: (n) => { for (let i = 0; i < n; i++) sink += v.makePair(i, 0.5); },
    frontEnd: (n) => { for (let i = 0; i < n; i++) { const p = f.makePair(i, 0.5); sink += p.i + p.d; } },
    direct: (n) => { for (let i = 0; i < n; i++) { b.pairDirect(i, 0.5); sink += pair[0] + pairD[0]; } },
    ffi: (n) => { for (let i = 0; i < n; i++) { b.pairFfi(i, 0.5); sink += pair[0] + pairD[0]; } },
  });
  let length = 0n;
  const strlen = await syncRow({
    vantrel: (n) => { for (let i = 0; i < n; i++) length += v.strlen(TEXT); },
    frontEnd: (n) => { for (let i = 0; i < n; i++) length += f.strlen(TEXT); },
  });
  if (Number.isNaN(sink) || length < 0n) throw new Error('unreachable');
  return { add, six, struct, strlen };
}

// `total` calls with `inFlight` outstanding at a time; `slot()` makes one
// issuer (x, done) per outstanding request.
function throughputRun(slot, inFlight, total) {
  return new Promise((resolve, reject) => {
    let issued = 0;
    let finished = 0;
    const issuers = Array.from({ length: inFlight }, slot);
    const next = (issue) => {
      const x = issued++;
      issue(x, (error, result) => {
        if (error !== null) return reject(new Error(error));
        if (result !== x + 1) return reject(new Error(`wrong result ${result} for ${x}`));
        if (++finished === total) return resolve();
        if (issued < total) next(issue);
      });
    };
    issuers.forEach(next);
  });
}

function baselineSlot(queue) {
  return () => (x, done) => queue(x, (result) => done(null, result));
}

async function asyncRows() {
  const rows = {};
  for (const inFlight of [1, 64]) {
    rows[inFlight] = await compare({
      vantrel: asyncNsPerCall((n) => throughputRun(v.asyncSlot, inFlight, n), ASYNC_CALLS),
      direct: asyncNsPerCall((n) => throughputRun(baselineSlot(b.asyncDirect), inFlight, n), ASYNC_CALLS),
      ffi: asyncNsPerCall((n) => throughputRun(baselineSlot(b.asyncFfi), inFlight, n), ASYNC_CALLS),
      frontEnd: asyncNsPerCall((n) => throughputRun(f.asyncSlot, inFlight, n), ASYNC_CALLS),
    }, { runs: RUNS, warmups: WARMUPS });
  }
  return rows;
}

async function callbackRows() {
  const direct = await compare({
    vantrel: syncNsPerCall((n) => assert.strictEqual(v.callN(n), 7 * n), CALLBACK_CALLS),
    napi: syncNsPerCall((n) => assert.strictEqual(b.callJsN(() => 7, n), 7 * n), CALLBACK_CALLS),
    makeCallback: syncNsPerCall((n) => assert.strictEqual(b.makeCallbackN(() => 7, n), 7 * n), CALLBACK_CALLS),
  }, { runs: RUNS, warmups: WARMUPS });
  const tsfnRun = (n) => new Promise((resolve) => b.tsfnRoundTrip(() => 7, n, resolve));
  const foreign = await compare({
    vantrel: asyncNsPerCall(async (n) => assert.strictEqual(await v.threadCallN(n), 7 * n), FOREIGN_CALLS),
    tsfn: asyncNsPerCall(async (n) => assert.strictEqual(await tsfnRun(n), 7 * n), FOREIGN_CALLS),
  }, { runs: RUNS, warmups: WARMUPS });
  // int32_t (*)(int32_t): the front end's decoded callback beside the raw closure.
  const sum = (n) => BigInt(n) * BigInt(n + 1) / 2n;
  const directInt = await compare({
    vantrel: syncNsPerCall((n) => assert.strictEqual(v.callIntN(n), sum(n)), CALLBACK_CALLS),
    frontEnd: syncNsPerCall((n) => assert.strictEqual(f.callIntN(n), sum(n)), CALLBACK_CALLS),
  }, { runs: RUNS, warmups: WARMUPS });
  const foreignInt = await compare({
    vantrel: asyncNsPerCall(async (n) => assert.strictEqual(await v.threadCallIntN(n), sum(n)), FOREIGN_CALLS),
    frontEnd: asyncNsPerCall(async (n) => assert.strictEqual(await f.threadCallIntN(n), sum(n)), FOREIGN_CALLS),
  }, { runs: RUNS, warmups: WARMUPS });
  return { direct, foreign, directInt, foreignInt };
}

function ratioCells(value, reference, goal) {
  const ratio = value.median / reference.median;
  if (goal === undefined) return [`${ratio.toFixed(2)}×`, '', ''];
  return [`${ratio.toFixed(2)}×`, `≤ ${goal}×`, ratio <= goal ? 'yes' : 'NO'];
}

async function main() {
  if (process.argv.includes('--memory')) return require('./lib/memory').memoryTable(require('../lib'), render);
  if (process.argv.includes('--shapes')) return shapesTable();
  if (process.argv.includes('--callbacks')) return callbacksTable();
  const pairView = checkResults();
  const calls = await callRows(pairView);
  const asyncs = await asyncRows();
  const callbacks = await callbackRows();

  const ns = (s) => cell(s, 'ns');
  const perSecond = (s) => cell(throughput(s), '/s');
  const rows = [
    ['add(int, int)', ns(calls.add.vantrel), ns(calls.add.direct), ns(calls.add.ffi),
      ...ratioCells(calls.add.vantrel, calls.add.ffi, 2.5)],
    ['six mixed arguments', ns(calls.six.vantrel), ns(calls.six.direct), ns(calls.six.ffi),
      ...ratioCells(calls.six.vantrel, calls.six.ffi, 1.3)],
    ['struct {int; double} result', ns(calls.struct.vantrel), ns(calls.struct.direct), ns(calls.struct.ffi),
      ...ratioCells(calls.struct.vantrel, calls.struct.ffi)],
  ];
  const frontEndRow = (label, row, goal) => [`  front end: ${label}`, ns(row.frontEnd), '—', `raw ${ns(row.vantrel)}`,
    ...ratioCells(row.frontEnd, row.vantrel, goal)];
  rows.push(frontEndRow('add(int, int)', calls.add, 1.15));
  rows.push(frontEndRow('six mixed arguments', calls.six, 1.15));
  rows.push(frontEndRow('strlen of a 12-character string', calls.strlen, 1.15));
  rows.push(frontEndRow('struct {int; double} result as an object', calls.struct));
  for (const inFlight of [1, 64]) {
    const r = asyncs[inFlight];
    rows.push([`async, ${inFlight} in flight (calls/s)`, perSecond(r.vantrel), perSecond(r.direct), perSecond(r.ffi),
      `${(r.ffi.median / r.vantrel.median).toFixed(2)}× of B`, '', '']);
  }
  rows.push(['  front end: 10,000 Promise calls, 64 in flight (calls/s)', perSecond(asyncs[64].frontEnd), '—',
    `raw ${perSecond(asyncs[64].vantrel)}`, ...ratioCells(asyncs[64].frontEnd, asyncs[64].vantrel, 1.2)]);
  rows.push(...callbackTableRows(callbacks));

  console.log(`vantrel bench: Node ${process.version}, ${RUNS} runs each, median (min–max)`);
  console.log('A: native function called straight from Node-API (callbacks: napi_call_function loop / blocking thread-safe function)');
  console.log('B: through libffi ffi_call with a cif prepared once (async: Node-API async work)');
  console.log('Ratios: vantrel against B for calls, against A for callbacks; the front end against the raw path.\n');
  console.log(render(['case', 'vantrel', 'baseline A', 'baseline B', 'ratio', 'goal', 'met'], rows));
  await peersTable();
  await shapesTable();
}

// The callback rows: the raw bindings' Callback (a closure called by a
// native loop on this thread, and from a thread of its own) beside
// Node-API's own ways of calling JavaScript, and the front end's.
function callbackTableRows(callbacks) {
  const ns = (s) => cell(s, 'ns');
  const callbackRow = (label, row) => [`  front end: ${label}`, ns(row.frontEnd), '—', `raw ${ns(row.vantrel)}`,
    ...ratioCells(row.frontEnd, row.vantrel, 1.2)];
  return [
    ['direct callback', ns(callbacks.direct.vantrel), ns(callbacks.direct.napi), '—',
      ...ratioCells(callbacks.direct.vantrel, callbacks.direct.napi, 3.5)],
    ['  floor: new receiver + napi_make_callback', '—', ns(callbacks.direct.makeCallback), '—',
      ...ratioCells(callbacks.direct.makeCallback, callbacks.direct.napi)],
    ['foreign-thread round trip', ns(callbacks.foreign.vantrel), ns(callbacks.foreign.tsfn), '—',
      ...ratioCells(callbacks.foreign.vantrel, callbacks.foreign.tsfn, 1.25)],
    callbackRow('direct callback, int (*)(int)', callbacks.directInt),
    callbackRow('foreign-thread round trip, int (*)(int)', callbacks.foreignInt),
  ];
}

async function callbacksTable() {
  checkResults();
  const rows = callbackTableRows(await callbackRows());
  console.log(`callbacks: Node ${process.version}, ${RUNS} runs each, median (min–max)`);
  console.log('A: a napi_call_function loop (direct) / a blocking thread-safe function (foreign thread)\n');
  console.log(render(['case', 'vantrel', 'baseline A', 'baseline B', 'ratio', 'goal', 'met'], rows));
}

// --- the peers table --------------------------------------------------------

// Goals as ratios of vantrel to koffi.
const PEER_GOALS = { W1: 1.0, W2: 0.6, W3: 1.0, W4: 1.0, W5: 0.3, W6: 0.3, W7: 1.0 };

function checkPeer(name, p, pointer) {
  assert.strictEqual(p.add(2, 3), 5, name);
  assert.strictEqual(p.six(1, 2.5, 3n, 0.5, pointer, 4), 12, name);
  assert.strictEqual(Number(p.strlen(TEXT)), 12, name);
  if (p.callN) assert.strictEqual(p.callN(10), 55, name);
  if (p.makePair) assert.deepStrictEqual(p.makePair(3, 0.25), { i: 3, d: 0.25 }, name);
}

// One row: the variants that exist, interleaved.
async function peerRow(variants) {
  const present = Object.fromEntries(Object.entries(variants).filter(([, run]) => run));
  return compare(present, { runs: RUNS, warmups: WARMUPS });
}

// A batch loop of its own for each variant: one shared loop would see every
// peer's function at its call site and optimise for none of them.
// Each has source of its own: V8 shares the feedback of functions compiled
// from the same source, which would make the loops one shared call site.
let loopSerial = 0;
function ownLoop(expression, f, extra) {
  loopSerial += 1;
  // eslint-disable-next-line no-new-func
  const make = new Function('f', 'extra', `// loop ${loopSerial}
  return function batch(n) {
    let sum = 0;
    for (let i = 0; i < n; i++) sum += ${expression};
    if (Number.isNaN(sum)) throw new Error('unreachable');
  };`);
  return make(f, extra);
}

function promiseSlot(call) {
  return call && (() => (x, done) => call(x).then((result) => done(null, result), (error) => done(String(error))));
}

async function peersTable() {
  const all = {
    vantrel: peers.vantrel(),
    bound: peers.bound(),
    koffi: peers.koffi(),
    nodeFfi: peers.nodeFfi(),
  };
  const buffer = Buffer.alloc(8);
  const at = pelmorAddress(buffer);
  const pointerOf = {
    vantrel: all.vantrel.pointer(at), bound: buffer, koffi: buffer, nodeFfi: at,
  };
  for (const [name, p] of Object.entries(all)) if (p) checkPeer(name, p, pointerOf[name]);
  const b = baselines.load();
  const pair = new Int32Array(b.pairResult.buffer, b.pairResult.byteOffset, 1);
  const pairD = new Float64Array(b.pairResult.buffer, b.pairResult.byteOffset + 8, 1);
  let sink = 0;
  const each = (make) => Object.fromEntries(Object.entries(all).map(([name, p]) => [name, p && make(p, name)]));
  const sync = (make, count = SYNC_CALLS) => each((p, name) => {
    const batch = make(p, name);
    return batch && syncNsPerCall(batch, count);
  });
  const throughput = (slotOf) => each((p) => {
    const slot = slotOf(p);
    return slot && asyncNsPerCall((n) => throughputRun(slot, 64, n), ASYNC_CALLS);
  });
  const tsfnRun = (n) => new Promise((resolve) => b.tsfnRoundTrip(() => 7, n, resolve));
  const rows = {
    W1: await peerRow({
      ...sync((p) => ownLoop('f(i, 1)', p.add)),
      floorA: syncNsPerCall((n) => { for (let i = 0; i < n; i++) sink += b.addDirect(i, 1); }, SYNC_CALLS),
      floorB: syncNsPerCall((n) => { for (let i = 0; i < n; i++) sink += b.addFfi(i, 1); }, SYNC_CALLS),
    }),
    W2: await peerRow({
      ...sync((p, name) => ownLoop('f(i, 2.5, 3n, 0.5, extra, 4)', p.six, pointerOf[name])),
      floorA: syncNsPerCall((n) => {
        for (let i = 0; i < n; i++) sink += b.sixDirect(i, 2.5, 3n, 0.5, v.pointerArgument, 4);
      }, SYNC_CALLS),
      floorB: syncNsPerCall((n) => {
        for (let i = 0; i < n; i++) sink += b.sixFfi(i, 2.5, 3n, 0.5, v.pointerArgument, 4);
      }, SYNC_CALLS),
    }),
    W3: await peerRow(sync((p) => ownLoop('Number(f(extra))', p.strlen, TEXT))),
    W4: await peerRow({
      ...sync((p) => p.callN && ((n) => assert.strictEqual(p.callN(n), (n * (n + 1)) / 2)), CALLBACK_CALLS),
      floorA: syncNsPerCall((n) => assert.strictEqual(b.callJsN(() => 7, n), 7 * n), CALLBACK_CALLS),
    }),
    W5: await peerRow({
      ...throughput((p) => promiseSlot(p.shortAsync)),
      floorA: asyncNsPerCall((n) => throughputRun(baselineSlot(b.asyncDirect), 64, n), ASYNC_CALLS),
    }),
    W6: await peerRow({
      ...sync((p) => p.makePair && ownLoop('f(i, 0.5).d', p.makePair)),
      floorA: syncNsPerCall((n) => {
        for (let i = 0; i < n; i++) { b.pairDirect(i, 0.5); sink += { i: pair[0], d: pairD[0] }.d; }
      }, SYNC_CALLS),
    }),
    W7: await peerRow({
      ...each((p) => p.threadCallN && asyncNsPerCall(async (n) => {
        assert.strictEqual(await p.threadCallN(n), (n * (n + 1)) / 2);
      }, FOREIGN_CALLS)),
      floorA: asyncNsPerCall(async (n) => assert.strictEqual(await tsfnRun(n), 7 * n), FOREIGN_CALLS),
    }),
  };
  if (Number.isNaN(sink)) throw new Error('unreachable');

  const LABELS = {
    W1: 'W1 int add(int, int)',
    W2: 'W2 six mixed arguments',
    W3: 'W3 strlen of 12 characters',
    W4: 'W4 native loop calling int cb(int)',
    W5: 'W5 pool, 64 in flight (per call)',
    W6: 'W6 struct {int32; double} as an object',
    W7: 'W7 native thread round trip',
  };
  const table = Object.entries(rows).map(([key, r]) => {
    const ratio = r.vantrel && r.koffi ? r.vantrel.median / r.koffi.median : NaN;
    const nodeRatio = r.nodeFfi && r.vantrel ? `${(r.nodeFfi.median / r.vantrel.median).toFixed(2)}×` : '—';
    return [LABELS[key], cell(r.vantrel, 'ns'), cell(r.bound, 'ns'), cell(r.koffi, 'ns'), cell(r.nodeFfi, 'ns'),
      cell(r.floorA, 'ns'), cell(r.floorB, 'ns'),
      Number.isNaN(ratio) ? '—' : `${ratio.toFixed(2)}×`, `≤ ${PEER_GOALS[key]}×`,
      Number.isNaN(ratio) ? '—' : ratio <= PEER_GOALS[key] ? 'yes' : 'NO', nodeRatio];
  });
  const koffiVersion = require('koffi').version;
  console.log(`\npeers: vantrel's front end, koffi ${koffiVersion}` +
    `${all.nodeFfi ? ', node:ffi' : ' (node:ffi: not in this Node; run with --node26)'}, ${RUNS} runs each`);
  console.log('vantrel: the front end (W4, W7: a Callback; W5, W7: the Promise form); by hand: the fast');
  console.log('  object with arguments written by hand, unchecked, and its closures and bindAsync (the front');
  console.log('  end\'s floor)');
  console.log('floor A: a Node-API function calling the native function directly (W4: napi_call_function loop,');
  console.log('  a callback without arguments; W5: Node-API async work; W7: blocking thread-safe function);');
  console.log('floor B: Node-API calling through ffi_call with a cif prepared once\n');
  console.log(render(['workload', 'vantrel', 'by hand', 'koffi', 'node:ffi', 'floor A', 'floor B',
    'vantrel/koffi', 'goal', 'met', 'node:ffi/vantrel'], table));
}

// --- the shape rows ---------------------------------------------------------

const SHAPE_ASYNC_CALLS = quick ? 2_000 : 10_000;

// Each peer's batch of one of shapes.CALL_ROWS, its check call asserted
// first: { [peer name]: batch } for the peers that have the row.
function shapeCallBatches(callShape, all) {
  const batches = {};
  for (const [name, p] of Object.entries(all)) {
    const entry = p?.calls?.[callShape.key];
    if (!entry) continue;
    const { f, extra, expression, check } = typeof entry === 'function' ? { f: entry } : entry;
    const own = extra ?? (typeof callShape.extra === 'function' ? callShape.extra() : callShape.extra);
    assert.deepStrictEqual((check ?? callShape.check)(f, own), callShape.answer, `${name}: ${callShape.label}`);
    batches[name] = ownLoop(expression ?? callShape.expression, f, own);
  }
  return batches;
}

async function shapesTable() {
  const all = {
    vantrel: shapes.frontEndShapes(require('../lib')),
    koffi: shapes.koffiShapes(),
    nodeFfi: shapes.nodeFfiShapes(),
    floor: shapes.floorShapes(baselines.load()),
  };
  const rows = [];
  // One row: each peer's batch from `make(peer)` (undefined where it has
  // none), `count` calls per batch.
  const row = async (label, make, count = SYNC_CALLS) => {
    const variants = {};
    for (const [name, p] of Object.entries(all)) {
      const batch = p && make(p, name);
      if (batch) variants[name] = syncNsPerCall(batch, count);
    }
    rows.push([label, await peerRow(variants)]);
  };
  for (const length of shapes.STRING_LENGTHS) {
    const text = 'a'.repeat(length);
    for (const p of Object.values(all)) if (p?.strlen) assert.strictEqual(p.strlen(text), length);
    // Fewer calls for long strings, so that each batch takes about as long.
    const count = Math.max(200, Math.round(SYNC_CALLS / (1 + length / 64)));
    await row(`strlen of ${length} characters`, (p) => p.strlen && ownLoop('f(extra)', p.strlen, text), count);
  }
  // The same call with the front end's default reading of size_t, a BigInt.
  await row('strlen of 16 characters, size_t as a BigInt',
    (p) => p.strlenBigInt && ownLoop('f(extra)', p.strlenBigInt, 'a'.repeat(16)));
  for (const n of shapes.INT_COUNTS) {
    const expected = n === 0 ? 7 : 2 + n - 1;
    for (const p of Object.values(all)) {
      if (p?.int[n]) assert.strictEqual(p.int[n](...(n === 0 ? [] : [2, ...Array(n - 1).fill(1)])), expected);
    }
    await row(`int f(int × ${n})`, (p) => p.int[n] && ownLoop(shapes.intCall(n), p.int[n]));
  }
  for (const n of shapes.STRUCT_FIELDS) {
    for (const p of Object.values(all)) if (p?.struct?.[n]) assert.strictEqual(p.struct[n](5).f1, 6);
    await row(`struct of ${n} int32 fields as an object`, (p) => p.struct?.[n] && ownLoop('f(i).f1', p.struct[n]));
  }
  const memories = {
    Buffer: Buffer.alloc(1024, 3),
    Uint8Array: new Uint8Array(1024).fill(3),
    Int32Array: new Int32Array(256).fill(0x03030303),
  };
  for (const [kind, memory] of Object.entries(memories)) {
    for (const p of Object.values(all)) if (p?.firstByte) assert.strictEqual(p.firstByte(memory), 3);
    await row(`1 KB ${kind} as a pointer`, (p) => p.firstByte && ownLoop('f(extra)', p.firstByte, memory));
  }
  for (const arity of shapes.CALLBACK_ARITIES) {
    const each = (i) => (arity === 1 ? i + 1 : arity * i + (arity * (arity - 1)) / 2);
    const expected = (n) => Array.from({ length: n }, (_, i) => each(i)).reduce((a, b) => a + b, 0);
    for (const p of Object.values(all)) if (p?.callbackN?.[arity]) assert.strictEqual(p.callbackN[arity](10), expected(10));
    await row(`native loop calling int cb(int × ${arity})`, (p) => p.callbackN?.[arity]
      && ((n) => { if (p.callbackN[arity](n) < 0) throw new Error('unreachable'); }), CALLBACK_CALLS);
  }
  for (const callShape of shapes.CALL_ROWS) {
    const batches = shapeCallBatches(callShape, all);
    await row(callShape.label, (p, name) => batches[name]);
  }
  for (const p of Object.values(all)) if (p?.callDoubleN) assert.strictEqual(p.callDoubleN(10), shapes.doubleCallbackSum(10));
  await row('native loop calling double cb(double)', (p) => p.callDoubleN
    && ((n) => { if (p.callDoubleN(n) !== shapes.doubleCallbackSum(n)) throw new Error('wrong sum'); }), CALLBACK_CALLS);
  // One Promise-form call at a time: the latency of a short call on the pool.
  const slots = Object.fromEntries(Object.entries(all).map(([name, p]) => [name,
    p?.shortAsync ? promiseSlot(p.shortAsync) : p?.asyncQueue && baselineSlot(p.asyncQueue)]));
  rows.push(['Promise call of int f(int), 1 in flight', await peerRow(Object.fromEntries(Object.entries(slots)
    .filter(([, slot]) => slot)
    .map(([name, slot]) => [name, asyncNsPerCall((n) => throughputRun(slot, 1, n), SHAPE_ASYNC_CALLS)])))]);
  const ratio = (a, b) => (a && b ? `${(a.median / b.median).toFixed(2)}×` : '—');
  const table = rows.map(([label, r]) => [label, cell(r.vantrel, 'ns'), cell(r.koffi, 'ns'), cell(r.nodeFfi, 'ns'),
    cell(r.floor, 'ns'), ratio(r.vantrel, r.koffi), ratio(r.vantrel, r.floor)]);
  console.log(`\nshapes: vantrel's front end beside koffi${all.nodeFfi ? ' and node:ffi' : ''}, ${RUNS} runs each`);
  console.log('floor: a hand-written Node-API function calling the same native function (callbacks: a native');
  console.log('  loop of napi_call_function with the arguments made by napi_create_int32 or napi_create_double;');
  console.log('  the Promise call: Node-API async work)\n');
  console.log(render(['shape', 'vantrel', 'koffi', 'node:ffi', 'floor', 'vantrel/koffi', 'vantrel/floor'], table));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
