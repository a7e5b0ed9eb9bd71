'use strict';
// vantrel against hand-written Node-API baselines, in one run:
//   node bench/run.js [--quick]
// Prints ns per call (median of several runs, with the min–max spread) and
// the ratios against the goals. Build first with `npm run bench`.
const assert = require('node:assert');
const { compare, syncNsPerCall, asyncNsPerCall } = require('./lib/measure');
const { cell, throughput, render } = require('./lib/table');
const vantrelPaths = require('./lib/vantrel');
const frontEnd = require('./lib/frontend');
const { Pointer } = require('../lib');
const baselines = require('./lib/baseline');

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
const TEXT = 'hello, world';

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
  rows.push(['direct callback', ns(callbacks.direct.vantrel), ns(callbacks.direct.napi), '—',
    ...ratioCells(callbacks.direct.vantrel, callbacks.direct.napi, 3.5)]);
  rows.push(['  floor: new receiver + napi_make_callback', '—', ns(callbacks.direct.makeCallback), '—',
    ...ratioCells(callbacks.direct.makeCallback, callbacks.direct.napi)]);
  rows.push(['foreign-thread round trip', ns(callbacks.foreign.vantrel), ns(callbacks.foreign.tsfn), '—',
    ...ratioCells(callbacks.foreign.vantrel, callbacks.foreign.tsfn, 1.25)]);
  const callbackRow = (label, row) => [`  front end: ${label}`, ns(row.frontEnd), '—', `raw ${ns(row.vantrel)}`,
    ...ratioCells(row.frontEnd, row.vantrel, 1.2)];
  rows.push(callbackRow('direct callback, int (*)(int)', callbacks.directInt));
  rows.push(callbackRow('foreign-thread round trip, int (*)(int)', callbacks.foreignInt));

  console.log(`vantrel bench: Node ${process.version}, ${RUNS} runs each, median (min–max)`);
  console.log('A: native function called straight from Node-API (callbacks: napi_call_function loop / blocking thread-safe function)');
  console.log('B: through libffi ffi_call with a cif prepared once (async: Node-API async work)');
  console.log('Ratios: vantrel against B for calls, against A for callbacks; the front end against the raw path.\n');
  console.log(render(['case', 'vantrel', 'baseline A', 'baseline B', 'ratio', 'goal', 'met'], rows));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
