'use strict';
// Calls of scalar and short-string signatures allocate nothing in
// JavaScript once warm: two million of them with a small young generation
// start no collection of it (a mere 16 bytes a call would start dozens) and
// leave the heap where it was. Results are int32 throughout, which need no
// allocation of their own (a double or 64-bit result is a new heap number
// or BigInt, the value itself). Run in a child of its own, so nothing else
// allocates meanwhile.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runChild } = require('../support/child');

test('two million calls of scalar and short-string signatures allocate nothing', { timeout: 120000 }, async () => {
  const result = await runChild(`
    const { PerformanceObserver, constants } = require('node:perf_hooks');
    const v8 = require('node:v8');
    const { declare } = require('./lib');
    const c = declare('int32_t fixture_add(int32_t a, int32_t b); int atoi(const char *s); int abs(int x);');
    const { fixture_add: add } = c.open(t.fixturePath());
    const { atoi, abs } = c.open(t.libcName);
    const rows = {
      'int32_t (int32_t, int32_t)': (n) => { let s = 0; for (let i = 0; i < n; i++) s = (s + add(i, 1)) | 0; return s; },
      'int (int)': (n) => { let s = 0; for (let i = 0; i < n; i++) s = (s + abs(-i)) | 0; return s; },
      'int (const char *), 5 characters': (n) => { let s = 0; for (let i = 0; i < n; i++) s = (s + atoi('12345')) | 0; return s; },
      'int (const char *), 30 characters': (n) => {
        let s = 0; for (let i = 0; i < n; i++) s = (s + atoi('123456789012345678901234567890')) | 0; return s;
      },
    };
    let minor = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) if ((entry.detail?.kind ?? entry.kind) === constants.NODE_PERFORMANCE_GC_MINOR) minor++;
    }).observe({ entryTypes: ['gc'] });
    const settle = () => new Promise(setImmediate);
    (async () => {
      for (const run of Object.values(rows)) run(200000);
      const out = {};
      // The first round settles what the engine still does after warming
      // up (its first young collections); the three after it are measured,
      // and each row keeps its least: what a call allocates, every round
      // shows, while code the engine compiles late on a busy machine (old
      // space, no young collection) lands in one round only.
      for (let round = 0; round < 4; round++) {
        for (const [name, run] of Object.entries(rows)) {
          globalThis.gc();
          await settle();
          minor = 0;
          const before = v8.getHeapStatistics().used_heap_size;
          run(2000000);
          const grown = v8.getHeapStatistics().used_heap_size - before;
          await settle();
          if (round === 0) continue;
          const least = out[name] ?? { grown: Infinity, minor: Infinity };
          out[name] = { grown: Math.min(least.grown, grown), minor: Math.min(least.minor, minor) };
        }
      }
      console.log(JSON.stringify(out));
    })();
  `, { args: ['--expose-gc', '--max-semi-space-size=1'] });
  assert.equal(result.status, 0, result.stderr);
  for (const [name, { grown, minor }] of Object.entries(JSON.parse(result.stdout))) {
    assert.ok(grown < 512 * 1024 && minor <= 2, `${name}: grew ${grown} bytes, ${minor} young collections`);
  }
});
