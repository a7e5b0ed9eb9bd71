'use strict';
// The front end's side of the call rows: the bench functions declared in C
// and called as a user would call them.
const path = require('node:path');
const { declare } = require('../../lib');

const buildDir = process.env.VANTREL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const libcName = process.platform === 'win32' ? 'msvcrt.dll' : 'libc.so.6';

function setUp() {
  const c = declare(`
    typedef struct bench_pair { int32_t i; double d; } bench_pair;
    int32_t bench_add(int32_t a, int32_t b);
    double bench_six(int32_t a, double b, int64_t c, float d, void *p, uint8_t e);
    bench_pair bench_make_pair(int32_t i, double d);
    size_t strlen(const char *s);
    int32_t bench_short(int32_t x);
    typedef int32_t (*bench_int_callback)(int32_t);
    int64_t bench_call_n_int(bench_int_callback fn, int32_t n);
    int64_t bench_thread_call_n_int(bench_int_callback fn, int32_t n);
  `);
  const bench = c.open(path.join(buildDir, 'libvantrel_bench.so'));
  const libc = c.open(libcName);
  const increment = c.callback('bench_int_callback', (x) => x + 1);
  const { bench_call_n_int: callIntN, bench_thread_call_n_int: threadCallIntN, bench_short: short } = bench;
  return {
    // A native loop calling a JavaScript callback: decoded int argument, encoded int result.
    callIntN: (n) => callIntN(increment, n),
    // The same loop on a native thread of its own, joined on the pool.
    threadCallIntN: (n) => threadCallIntN.async(increment, n),
    // One issuer per request in flight, as the raw throughput runs have.
    asyncSlot: () => (x, done) => short.async(x).then((result) => done(null, result), (error) => done(error.message)),
    add: bench.bench_add,
    six: bench.bench_six,
    makePair: bench.bench_make_pair,
    strlen: libc.strlen,
  };
}

module.exports = { setUp };
