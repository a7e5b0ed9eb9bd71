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
  lines.push(
    'double bench_add_double(double a, double b);',
    'float bench_add_float(float a, float b);',
    'int64_t bench_add_int64(int64_t a, int64_t b);',
    'uint64_t bench_add_uint64(uint64_t a, uint64_t b);',
    'typedef struct bench_ii { int32_t a; int32_t b; } bench_ii;',
    'typedef struct bench_dd { double x; double y; } bench_dd;',
    'int32_t bench_sum_ii(bench_ii s);',
    'double bench_sum_dd(bench_dd s);',
    'int32_t bench_sum_s8(bench_s8 s);',
    'void bench_out_int(int32_t *out, int32_t x);',
    'const char *bench_name(void);',
    'int32_t bench_sum_va(int32_t n, ...);',
    'typedef double (*bench_double_cb)(double);',
    'double bench_call_n_double(bench_double_cb fn, int32_t n);',
    'typedef struct bench_series { int32_t n; double v[4]; } bench_series;',
    'bench_series bench_make_series(int32_t x);',
    'int32_t bench_short(int32_t x);',
  );
  return lines;
}

// The rows of one call each, in the order of the table: the loop's
// expression (of the batch index i, the function f and a peer's `extra`),
// a check call and its answer. A peer's entry in `calls` is its function,
// or { f, extra, expression, check } where it writes the call its own way.
const STRUCT8 = '{ f0: i, f1: 1, f2: 1, f3: 1, f4: 1, f5: 1, f6: 1, f7: 1 }';
const CALL_ROWS = [
  { key: 'addDouble', label: 'double f(double, double)', expression: 'f(i + 0.5, 0.25)',
    check: (f) => f(1.5, 0.25), answer: 1.75 },
  { key: 'addFloat', label: 'float f(float, float)', expression: 'f(i + 0.5, 0.25)',
    check: (f) => f(1.5, 0.25), answer: 1.75 },
  { key: 'addInt64', label: 'int64_t f(int64_t, int64_t), BigInts', expression: '(f(extra, 1n) === 6n)',
    extra: 5n, check: (f) => f(5n, 1n), answer: 6n },
  { key: 'addUint64', label: 'uint64_t f(uint64_t, uint64_t), BigInts', expression: '(f(extra, 1n) === 6n)',
    extra: 5n, check: (f) => f(5n, 1n), answer: 6n },
  { key: 'addInt64Number', label: 'int64_t f(int64_t, int64_t), Numbers', expression: 'f(i, 1)',
    check: (f) => f(5, 1), answer: 6 },
  { key: 'sumIi', label: 'struct {int32; int32} by value', expression: 'f({ a: i, b: 1 })',
    check: (f) => f({ a: 2, b: 3 }), answer: 5 },
  { key: 'sumDd', label: 'struct {double; double} by value', expression: 'f({ x: i, y: 0.5 })',
    check: (f) => f({ x: 2, y: 0.5 }), answer: 2.5 },
  { key: 'sumS8', label: 'struct of 8 int32 (32 bytes) by value', expression: `f(${STRUCT8})`,
    check: (f) => f({ f0: 1, f1: 1, f2: 1, f3: 1, f4: 1, f5: 1, f6: 1, f7: 1 }), answer: 8 },
  { key: 'outInt32Array', label: 'void f(int *out, int), an Int32Array(1)', expression: '(f(extra, i), extra[0])',
    extra: () => new Int32Array(1), check: (f, out) => (f(out, 4), out[0]), answer: 5 },
  { key: 'outOwn', label: 'void f(int *out, int), the peer\'s out helper', answer: 5 },
  { key: 'name', label: 'const char *f(void), read as a string', expression: 'f().length',
    check: (f) => f(), answer: 'vantrel bench' },
  { key: 'sumVa', label: 'int f(int n, ...) with 2 int extras', answer: 5 },
  { key: 'makeSeries', label: 'struct {int32; double[4]} result as an object', expression: 'f(i).v[3]',
    check: (f) => f(2), answer: { n: 2, v: [2, 2.5, 3, 3.5] } },
];

// The double callback's function and the sum of its n calls from
// bench_call_n_double (with i + 0.5).
const doubleCallback = (x) => x + 1;
const doubleCallbackSum = (n) => (n * (n - 1)) / 2 + 1.5 * n;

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
  const numbers = frontEnd.declare('int64_t bench_add_int64(int64_t a, int64_t b);', { bigint: false })
    .open(benchLibrary);
  const out = c.alloc('int32_t');
  const doubleCb = c.callback('bench_double_cb', doubleCallback);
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
    calls: {
      addDouble: bench.bench_add_double,
      addFloat: bench.bench_add_float,
      addInt64: bench.bench_add_int64,
      addUint64: bench.bench_add_uint64,
      addInt64Number: numbers.bench_add_int64,
      sumIi: bench.bench_sum_ii,
      sumDd: bench.bench_sum_dd,
      sumS8: bench.bench_sum_s8,
      outInt32Array: bench.bench_out_int,
      // alloc's memory, its value read back.
      outOwn: { f: bench.bench_out_int, extra: out, expression: '(f(extra, i), extra.value)',
        check: (f) => (f(out, 4), out.value) },
      name: bench.bench_name,
      sumVa: { f: bench.bench_sum_va.variadic('int32_t', 'int32_t'), expression: 'f(2, i, 1)',
        check: (f) => f(2, 2, 3) },
      makeSeries: bench.bench_make_series,
    },
    callDoubleN: (n) => bench.bench_call_n_double(doubleCb, n),
    shortAsync: bench.bench_short.async,
    keep: [bench, libc, bigLibc, numbers, doubleCb],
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
  k.struct('shape_ii', { a: 'int32_t', b: 'int32_t' });
  k.struct('shape_dd', { x: 'double', y: 'double' });
  // The array field as an Array, as the front end and the floor give it
  // (koffi's default is a Float64Array).
  k.struct('shape_series', { n: 'int32_t', v: k.array('double', 4, 'Array') });
  const out = [0];
  const outOwn = lib.func('void bench_out_int(_Out_ int32_t *out, int32_t x)');
  const sumVa = lib.func('int32_t bench_sum_va(int32_t n, ...)');
  const doubleProto = k.proto('double shape_double_cb(double)');
  const doubleCb = k.register(doubleCallback, k.pointer(doubleProto));
  const callDoubleN = lib.func('double bench_call_n_double(shape_double_cb *fn, int32_t n)');
  const short = lib.func('int32_t bench_short(int32_t x)');
  return {
    int,
    strlen: (s) => Number(strlen(s)),
    firstByte: lib.func('int32_t bench_first_byte(const void *p)'),
    struct,
    callbackN,
    calls: {
      addDouble: lib.func('double bench_add_double(double a, double b)'),
      addFloat: lib.func('float bench_add_float(float a, float b)'),
      // koffi reads int64_t as a Number whenever it is safe: it has no
      // BigInt result to compare, so its side of the BigInt rows passes
      // BigInts and reads that Number.
      addInt64: { f: lib.func('int64_t bench_add_int64(int64_t a, int64_t b)'), extra: 5n,
        expression: '(f(extra, 1n) === 6)', check: (f) => BigInt(f(5n, 1n)) },
      addUint64: { f: lib.func('uint64_t bench_add_uint64(uint64_t a, uint64_t b)'), extra: 5n,
        expression: '(f(extra, 1n) === 6)', check: (f) => BigInt(f(5n, 1n)) },
      addInt64Number: lib.func('int64_t bench_add_int64(int64_t a, int64_t b)'),
      sumIi: lib.func('int32_t bench_sum_ii(shape_ii s)'),
      sumDd: lib.func('double bench_sum_dd(shape_dd s)'),
      sumS8: lib.func('int32_t bench_sum_s8(shape_s8 s)'),
      outInt32Array: lib.func('void bench_out_int(int32_t *out, int32_t x)'),
      // An _Out_ parameter, its value copied into a one-element array.
      outOwn: { f: outOwn, extra: out, expression: '(f(extra, i), extra[0])', check: (f) => (f(out, 4), out[0]) },
      name: lib.func('const char *bench_name(void)'),
      // Each extra argument as its type and its value.
      sumVa: { f: sumVa, expression: "f(2, 'int32_t', i, 'int32_t', 1)",
        check: (f) => f(2, 'int32_t', 2, 'int32_t', 3) },
      makeSeries: lib.func('shape_series bench_make_series(int32_t x)'),
    },
    callDoubleN: (n) => callDoubleN(doubleCb, n),
    shortAsync: (x) => new Promise((resolve, reject) => {
      short.async(x, (error, value) => (error ? reject(error) : resolve(value)));
    }),
    keep: [lib, libc, doubleCb],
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
  const doubleCb = lib.registerCallback({ return: 'double', arguments: ['double'] }, doubleCallback);
  const callDoubleN = fn(lib, 'bench_call_n_double', 'double', ['pointer', 'int32']);
  const name = fn(lib, 'bench_name', 'pointer', []);
  return {
    int,
    strlen: (s) => Number(strlen(s)),
    callbackN,
    calls: {
      addDouble: fn(lib, 'bench_add_double', 'double', ['double', 'double']),
      addFloat: fn(lib, 'bench_add_float', 'float', ['float', 'float']),
      addInt64: fn(lib, 'bench_add_int64', 'int64', ['int64', 'int64']),
      addUint64: fn(lib, 'bench_add_uint64', 'uint64', ['uint64', 'uint64']),
      // Memory as a 'buffer' argument.
      outInt32Array: fn(lib, 'bench_out_int', 'void', ['buffer', 'int32']),
      // The result is an address, read with ffi.toString.
      name: { f: name, extra: ffi.toString, expression: 'extra(f()).length', check: (f) => ffi.toString(f()) },
    },
    callDoubleN: (n) => callDoubleN(doubleCb, n),
    keep: [lib, libc, doubleCb],
  };
}

// The Node-API floors, from the baseline addon.
function floorShapes(b) {
  const fns = { 1: (a) => a + 1, 4: (a, b2, c, d) => a + b2 + c + d, 8: (...xs) => xs.reduce((a, b2) => a + b2, 0) };
  return {
    int: { 0: b.int0Direct, 8: b.int8Direct, 12: b.int12Direct },
    strlen: b.strlenDirect,
    firstByte: b.firstByteDirect,
    callbackN: Object.fromEntries(CALLBACK_ARITIES.map((k) => [k, (n) => b.callArgsN(fns[k], n, k)])),
    calls: {
      addDouble: b.addDoubleDirect,
      addFloat: b.addFloatDirect,
      addInt64: b.addInt64BigIntDirect,
      addUint64: b.addUint64BigIntDirect,
      addInt64Number: b.addInt64NumberDirect,
      sumIi: b.sumIiDirect,
      sumDd: b.sumDdDirect,
      sumS8: b.sumS8Direct,
      outInt32Array: b.outIntDirect,
      name: b.nameDirect,
      // bench_sum_va(2, a, b), the count written in the floor's own call.
      sumVa: { f: b.sumVa2Direct, expression: 'f(i, 1)', check: (f) => f(2, 3) },
      makeSeries: b.makeSeriesDirect,
    },
    callDoubleN: (n) => b.callDoubleN(doubleCallback, n),
    asyncQueue: b.asyncDirect,
  };
}

module.exports = {
  INT_COUNTS, STRUCT_FIELDS, STRING_LENGTHS, CALLBACK_ARITIES, CALL_ROWS, doubleCallbackSum,
  intCall, frontEndShapes, koffiShapes, nodeFfiShapes, floorShapes,
};
