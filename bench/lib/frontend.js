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
  `);
  const bench = c.open(path.join(buildDir, 'libvantrel_bench.so'));
  const libc = c.open(libcName);
  return {
    add: bench.bench_add,
    six: bench.bench_six,
    makePair: bench.bench_make_pair,
    strlen: libc.strlen,
  };
}

module.exports = { setUp };
