'use strict';
// Memory over many calls: each shape row (shapes.js) of the front end run
// ten million times (a million for the rows whose one call takes
// microseconds), with what it costs the heap and the process:
//   bytes/call  JavaScript heap allocated per call, from the used heap size
//               over batches short enough that no collection runs inside
//               them (the young generation is made large for this run);
//               the median of several batches
//   heap        used heap growth over the whole run, each end measured
//               after a full collection
//   external    growth of memory outside the heap that JavaScript objects
//               hold (Buffers' backing stores)
//   rss         growth of the resident set over the run
//   young GCs   scavenges during the run
// A row is flat when what a full collection leaves (heap, external) and the
// resident set do not grow beyond noise: what a call allocates, if
// anything, is collected again. Needs --expose-gc, which run.js adds.
const v8 = require('node:v8');
const { PerformanceObserver, constants } = require('node:perf_hooks');
const shapes = require('./shapes');

const CALLS = 10_000_000;
const SLOW_CALLS = 1_000_000;
const SAMPLE = 10_000;
const SAMPLES = 5;
const CHUNK = 1_000_000;
// Growth still counted as noise: the heap and external memory after a full
// collection, and the resident set (the allocator keeps freed pages).
const FLAT_HEAP = 256 * 1024;
const FLAT_RSS = 8 * 1024 * 1024;

let serial = 0;
// A loop of its own per row: a shared one would see every row's function
// at its call site (see generated.js).
function ownLoop(expression, f, extra) {
  serial += 1;
  // eslint-disable-next-line no-new-func
  return new Function('f', 'extra', `// memory loop ${serial}
  return function batch(n) {
    let sum = 0;
    for (let i = 0; i < n; i++) sum += ${expression};
    if (Number.isNaN(sum)) throw new Error('unreachable');
  };`)(f, extra);
}

// The rows: { label, batch(n), calls }, as the shapes table has them.
function rows(fe) {
  const out = [];
  for (const length of shapes.STRING_LENGTHS) {
    out.push({
      label: `strlen of ${length} characters`,
      batch: ownLoop('f(extra)', fe.strlen, 'a'.repeat(length)),
      calls: length >= 4096 ? SLOW_CALLS : CALLS,
    });
  }
  for (const n of shapes.INT_COUNTS) {
    out.push({ label: `int f(int × ${n})`, batch: ownLoop(shapes.intCall(n), fe.int[n]), calls: CALLS });
  }
  for (const n of shapes.STRUCT_FIELDS) {
    out.push({ label: `struct of ${n} int32 fields as an object`, batch: ownLoop('f(i).f1', fe.struct[n]), calls: CALLS });
  }
  const memories = {
    Buffer: Buffer.alloc(1024, 3),
    Uint8Array: new Uint8Array(1024).fill(3),
    Int32Array: new Int32Array(256).fill(0x03030303),
  };
  for (const [kind, memory] of Object.entries(memories)) {
    out.push({ label: `1 KB ${kind} as a pointer`, batch: ownLoop('f(extra)', fe.firstByte, memory), calls: CALLS });
  }
  // One native call runs `n` callbacks: a call here is one callback.
  for (const arity of shapes.CALLBACK_ARITIES) {
    const loop = fe.callbackN[arity];
    out.push({
      label: `native loop calling int cb(int × ${arity})`,
      batch: (n) => { for (let done = 0; done < n; done += 10_000) loop(Math.min(10_000, n - done)); },
      calls: CALLS,
    });
  }
  // The rows of one call each (shapes.CALL_ROWS), written as the front end's
  // entry writes them.
  for (const callShape of shapes.CALL_ROWS) {
    const entry = fe.calls[callShape.key];
    const { f, extra, expression } = typeof entry === 'function' ? { f: entry } : entry;
    const own = extra ?? (typeof callShape.extra === 'function' ? callShape.extra() : callShape.extra);
    out.push({ label: callShape.label, batch: ownLoop(expression ?? callShape.expression, f, own), calls: CALLS });
  }
  out.push({
    label: 'native loop calling double cb(double)',
    batch: (n) => { for (let done = 0; done < n; done += 10_000) fe.callDoubleN(Math.min(10_000, n - done)); },
    calls: CALLS,
  });
  return out;
}

const settle = () => new Promise(setImmediate);

async function collected() {
  globalThis.gc();
  await settle();
  globalThis.gc();
  const heap = v8.getHeapStatistics();
  const usage = process.memoryUsage();
  return { heap: heap.used_heap_size, external: usage.external + usage.arrayBuffers, rss: usage.rss };
}

// Heap bytes one call allocates: batches of SAMPLE calls, each started
// right after a collection (so that none runs inside it with the young
// generation this run has), the median.
function bytesPerCall(batch) {
  const figures = [];
  for (let i = 0; i < SAMPLES; i++) {
    globalThis.gc();
    const before = v8.getHeapStatistics().used_heap_size;
    batch(SAMPLE);
    figures.push((v8.getHeapStatistics().used_heap_size - before) / SAMPLE);
  }
  figures.sort((a, b) => a - b);
  return figures[SAMPLES >> 1];
}

async function measure(row, young) {
  row.batch(Math.min(row.calls / 10, 200_000)); // warm: compiled, frames and spills grown
  const perCall = bytesPerCall(row.batch);
  const start = await collected();
  young.count = 0;
  for (let done = 0; done < row.calls; done += CHUNK) row.batch(Math.min(CHUNK, row.calls - done));
  await settle();
  const scavenges = young.count;
  const end = await collected();
  const grown = {
    heap: end.heap - start.heap, external: end.external - start.external, rss: end.rss - start.rss,
  };
  const flat = grown.heap < FLAT_HEAP && grown.external < FLAT_HEAP && grown.rss < FLAT_RSS;
  return { perCall, grown, scavenges, flat };
}

const kb = (bytes) => `${(bytes / 1024).toFixed(0)} KB`;
const mb = (bytes) => `${(bytes / (1024 * 1024)).toFixed(1)} MB`;

async function memoryTable(frontEnd, render) {
  if (typeof globalThis.gc !== 'function') throw new Error('the memory run needs --expose-gc');
  const fe = shapes.frontEndShapes(frontEnd);
  const young = { count: 0 };
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if ((entry.detail?.kind ?? entry.kind) === constants.NODE_PERFORMANCE_GC_MINOR) young.count++;
    }
  });
  observer.observe({ entryTypes: ['gc'] });
  const table = [];
  for (const row of rows(fe)) {
    const r = await measure(row, young);
    table.push([row.label, `${row.calls / 1e6}M`, r.perCall.toFixed(1), kb(r.grown.heap), kb(r.grown.external),
      mb(r.grown.rss), String(r.scavenges), r.flat ? 'flat' : 'GROWS']);
  }
  observer.disconnect();
  console.log(`\nmemory: vantrel's front end, each shape row called many times (Node ${process.version})`);
  console.log('bytes/call: heap allocated per call (median of batches of 10,000, no collection inside);');
  console.log('heap, external: growth after a full collection at each end; rss: resident set growth;');
  console.log(`flat: heap and external under ${kb(FLAT_HEAP)}, rss under ${mb(FLAT_RSS)}`);
  console.log('callback rows: a call is one callback (native loops of 10,000)\n');
  console.log(render(['shape', 'calls', 'bytes/call', 'heap', 'external', 'rss', 'young GCs', ''], table));
  return table;
}

module.exports = { memoryTable };
