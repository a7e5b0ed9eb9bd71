'use strict';
// The shape rows: one C function per row, called through vantrel's front
// end, koffi and (Node 26) node:ffi, beside a hand-written Node-API floor
// where the bench has one (bench/baseline/shapes.cc). The shapes vary what
// the headline rows hold fixed: string length, argument count, struct size,
// the kind of JavaScript memory passed as a pointer, callback arity.
const path = require('node:path');

const buildDir = process.env.VANTREL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const benchLibrary = path.join(buildDir, 'libvantrel_bench.so');
const libcName = 'libc.so.6';

const INT_COUNTS = [0, 1, 2, 4, 8, 12];
const STRUCT_FIELDS = [2, 4, 8, 16, 32];
const STRING_LENGTHS = [1, 16, 85, 86, 256, 4096, 65536];
const CALLBACK_ARITIES = [1, 4, 8];

const names = (n, prefix) => Array.from({ length: n }, (_, i) => `${prefix}${i}`);
const intParams = (n) => names(n, 'a').map((a) => `int32_t ${a}`).join(', ') || 'void';
const intTypes = (n) => Array.from({ length: n }, () => 'int32_t').join(', ');

function declarations() {
  const lines = [
    'int32_t bench_first_byte(const void *p);',
    'int64_t bench_call_n_int(int32_t (*fn)(int32_t), int32_t n);',
    'int64_t bench_call_n_int4(int32_t (*fn)(int32_t, int32_t, int32_t, int32_t), int32_t n);',
    `int64_t bench_call_n_int8(int32_t (*fn)(${intTypes(8)}), int32_t n);`,
  ];
  for (const n of INT_COUNTS) lines.push(`int32_t bench_int${n}(${intParams(n)});`);
  for (const n of STRUCT_FIELDS) {
    lines.push(`typedef struct bench_s${n} { ${names(n, 'f').map((f) => `int32_t ${f};`).join(' ')} } bench_s${n};`);
    lines.push(`bench_s${n} bench_make_s${n}(int32_t x);`);
  }
  return lines;
}

// The arguments of an int row: (i, 1, 1, ...).
const intCall = (n) => (n === 0 ? 'f()' : `f(${['i', ...Array(n - 1).fill('1')].join(', ')})`);

// Each peer as { int[n], strlen, firstByte, struct[n], callbackN[k](n) }.
function frontEndShapes(frontEnd) {
  const c = frontEnd.declare(declarations().join('\n'));
  const bench = c.open(benchLibrary);
  // strlen's size_t as a Number, as the peers and the floor return it; the
  // row beside it keeps the default BigInt.
  const libc = frontEnd.declare('size_t strlen(const char *s);', { bigint: false }).open(libcName);
  const bigLibc = frontEnd.declare('size_t strlen(const char *s);').open(libcName);
  const sum = (...xs) => xs.reduce((a, b) => a + b, 0);
  const callbacks = {
    1: [bench.bench_call_n_int, (a) => a + 1],
    4: [bench.bench_call_n_int4, (a, b, c2, d) => a + b + c2 + d],
    8: [bench.bench_call_n_int8, sum],
  };
  const types = { 1: 'int32_t (*)(int32_t)', 4: 'int32_t (*)(int32_t, int32_t, int32_t, int32_t)',
    8: `int32_t (*)(${intTypes(8)})` };
  return {
    int: Object.fromEntries(INT_COUNTS.map((n) => [n, bench[`bench_int${n}`]])),
    strlen: libc.strlen,
    strlenBigInt: (s) => Number(bigLibc.strlen(s)),
    firstByte: bench.bench_first_byte,
    struct: Object.fromEntries(STRUCT_FIELDS.map((n) => [n, bench[`bench_make_s${n}`]])),
    callbackN: Object.fromEntries(CALLBACK_ARITIES.map((k) => {
      const [loop, fn] = callbacks[k];
      const callback = c.callback(types[k], fn);
      return [k, (n) => Number(loop(callback, n))];
    })),
    keep: [bench, libc, bigLibc],
  };
}

function koffiShapes() {
  const k = require('koffi');
  const lib = k.load(benchLibrary);
  const libc = k.load(libcName);
  const int = {};
  for (const n of INT_COUNTS) int[n] = lib.func(`int32_t bench_int${n}(${intParams(n)})`);
  const struct = {};
  for (const n of STRUCT_FIELDS) {
    k.struct(`shape_s${n}`, Object.fromEntries(names(n, 'f').map((f) => [f, 'int32_t'])));
    struct[n] = lib.func(`shape_s${n} bench_make_s${n}(int32_t x)`);
  }
  const callbackN = {};
  const fns = { 1: (a) => a + 1, 4: (a, b, c, d) => a + b + c + d, 8: (...xs) => xs.reduce((a, b) => a + b, 0) };
  for (const arity of CALLBACK_ARITIES) {
    const proto = k.proto(`int32_t shape_cb${arity}(${intTypes(arity)})`);
    const loop = lib.func(`int64_t bench_call_n_int${arity === 1 ? '' : arity}(shape_cb${arity} *fn, int32_t n)`);
    const callback = k.register(fns[arity], k.pointer(proto));
    callbackN[arity] = (n) => Number(loop(callback, n));
  }
  const strlen = libc.func('size_t strlen(const char *s)');
  return {
    int,
    strlen: (s) => Number(strlen(s)),
    firstByte: lib.func('int32_t bench_first_byte(const void *p)'),
    struct,
    callbackN,
    keep: [lib, libc],
  };
}

// node:ffi (Node 26): ints, strings and callbacks.
function nodeFfiShapes() {
  let ffi;
  try {
    ffi = require('node:ffi');
  } catch {
    return null;
  }
  const lib = new ffi.DynamicLibrary(benchLibrary);
  const libc = new ffi.DynamicLibrary(libcName);
  const fn = (library, name, result, args) => library.getFunction(name, { return: result, arguments: args });
  const int = {};
  for (const n of INT_COUNTS) int[n] = fn(lib, `bench_int${n}`, 'int32', Array(n).fill('int32'));
  const fns = { 1: (a) => a + 1, 4: (a, b, c, d) => a + b + c + d, 8: (...xs) => xs.reduce((a, b) => a + b, 0) };
  const callbackN = {};
  for (const arity of CALLBACK_ARITIES) {
    const loop = fn(lib, `bench_call_n_int${arity === 1 ? '' : arity}`, 'int64', ['pointer', 'int32']);
    const callback = lib.registerCallback({ return: 'int32', arguments: Array(arity).fill('int32') }, fns[arity]);
    callbackN[arity] = (n) => Number(loop(callback, n));
  }
  const strlen = fn(libc, 'strlen', 'uint64', ['string']);
  return { int, strlen: (s) => Number(strlen(s)), callbackN, keep: [lib, libc] };
}

// The Node-API floors, from the baseline addon.
function floorShapes(b) {
  const fns = { 1: (a) => a + 1, 4: (a, b2, c, d) => a + b2 + c + d, 8: (...xs) => xs.reduce((a, b2) => a + b2, 0) };
  return {
    int: { 0: b.int0Direct, 8: b.int8Direct, 12: b.int12Direct },
    strlen: b.strlenDirect,
    firstByte: b.firstByteDirect,
    callbackN: Object.fromEntries(CALLBACK_ARITIES.map((k) => [k, (n) => b.callArgsN(fns[k], n, k)])),
  };
}

module.exports = {
  INT_COUNTS, STRUCT_FIELDS, STRING_LENGTHS, CALLBACK_ARITIES,
  intCall, frontEndShapes, koffiShapes, nodeFfiShapes, floorShapes,
};
