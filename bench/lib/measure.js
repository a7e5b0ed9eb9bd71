'use strict';
// Timing: several runs of a batch, reported as the median with its spread.
// The variants of one row are run interleaved, so that drift of the machine
// (frequency, other load) falls on all of them alike.

function now() {
  return process.hrtime.bigint();
}

function median(sorted) {
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// samples -> { median, min, max }
function summarise(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  return { median: median(sorted), min: sorted[0], max: sorted[sorted.length - 1] };
}

// Runs each variant's `run()` (which returns a promise of a figure, or a
// figure) `runs` times after `warmups` unmeasured rounds, interleaved.
// Returns one summary per variant name.
async function compare(variants, { runs, warmups }) {
  const names = Object.keys(variants);
  const samples = Object.fromEntries(names.map((name) => [name, []]));
  for (let round = 0; round < warmups + runs; round++) {
    for (const name of names) {
      const figure = await variants[name]();
      if (round >= warmups) samples[name].push(figure);
    }
  }
  return Object.fromEntries(names.map((name) => [name, summarise(samples[name])]));
}

// A synchronous batch of `count` calls, in ns per call.
function syncNsPerCall(batch, count) {
  return () => {
    const start = now();
    batch(count);
    return Number(now() - start) / count;
  };
}

// An asynchronous batch of `count` units (start(count) returns a promise),
// in ns per unit.
function asyncNsPerCall(start, count) {
  return async () => {
    const begin = now();
    await start(count);
    return Number(now() - begin) / count;
  };
}

module.exports = { compare, syncNsPerCall, asyncNsPerCall, summarise };
