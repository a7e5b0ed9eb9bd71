'use strict';
// The workloads of the peers table, each through vantrel's front end,
// koffi and, where this Node has it, node:ffi. Each set-up returns the same shape:
//   add(a, b), six(a, b, c, d, p, e), strlen(s), callN(n), shortAsync(x),
//   makePair(i, d) -> { i, d }, threadCallN(n) -> Promise
// with a missing member where the peer cannot do the workload.
const path = require('node:path');

const buildDir = process.env.VANTREL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const benchLibrary = path.join(buildDir, 'libvantrel_bench.so');
const libcName = 'libc.so.6';
const root = path.join(__dirname, '..', '..');

const DECLARATIONS = `
  struct bench_pair { int32_t i; double d; };
  int32_t bench_add(int32_t a, int32_t b);
  double bench_six(int32_t a, double b, int64_t c, float d, void *p, uint8_t e);
  struct bench_pair bench_make_pair(int32_t i, double d);
  int32_t bench_short(int32_t x);
  typedef int32_t (*bench_int_cb)(int32_t x);
  int64_t bench_call_n_int(bench_int_cb fn, int32_t n);
  int64_t bench_thread_call_n_int(bench_int_cb fn, int32_t n);
`;

// A fresh copy of the front end, so each peer's functions start with
// feedback of their own.
function loadFrontEnd() {
  for (const key of Object.keys(require.cache)) {
    if (key.startsWith(path.join(root, 'lib') + path.sep)) delete require.cache[key];
  }
  return require(path.join(root, 'lib'));
}

// W4, W5 and W7 through the fast object's closures and asynchronous
// bindings by hand: the front end's floor for callbacks and Promise calls.
function vantrelByHand(frontEnd) {
  const pelmor = require('../../pelmor');
  const { bindings } = frontEnd;
  const fast = bindings[Symbol.for('vantrel.fast')];
  const T = bindings.FFI_TYPES;
  const keep = [];
  const cifOf = (rtype, args) => {
    const cif = Buffer.alloc(bindings.FFI_CIF_SIZE);
    const atypes = Buffer.alloc(8 * Math.max(1, args.length));
    args.forEach((type, i) => pelmor.writePointer(atypes, 8 * i, type));
    if (bindings.ffi_prep_cif(cif, args.length, rtype, atypes, bindings.FFI_DEFAULT_ABI) !== bindings.FFI_OK) {
      throw new Error('ffi_prep_cif failed');
    }
    keep.push(atypes);
    return cif;
  };
  const lib = frontEnd.declare(`
    int32_t bench_short(int32_t x);
    int64_t bench_call_n_int(void *fn, int32_t n);
    int64_t bench_thread_call_n_int(void *fn, int32_t n);
  `).open(benchLibrary);
  // Function addresses, through the raw path's own dlopen and dlsym.
  const fnOf = require('./vantrel').openLibrary(benchLibrary);

  // int32_t cb(int32_t) answering x + 1, as a fast closure: its argument
  // arrives in its storage, read through a typed array.
  const intCif = cifOf(T.int32, [T.int32]);
  const layout = fast.storageLayout(intCif);
  const storage = Buffer.alloc(layout.size);
  const slots = new Int32Array(storage.buffer, storage.byteOffset, layout.size / 4);
  const argumentSlot = layout.arguments[0] / 4;
  const closure = fast.closure(intCif, storage, () => {
    slots[0] = slots[argumentSlot] + 1;
  }, () => {});
  keep.push(intCif, closure, storage);
  const closurePointer = pelmor.view(pelmor.address(closure), 0);

  // W5: a bound asynchronous call, its argument written before each call.
  const shortCif = cifOf(T.int32, [T.int32]);
  const arg = Buffer.alloc(8);
  const result = Buffer.alloc(8);
  const shortBound = fast.bindAsync(shortCif, fnOf('bench_short'), result, pointerArray(pelmor, [arg]));
  const shortAsync = (x) => new Promise((resolve, reject) => {
    arg.writeInt32LE(x, 0);
    shortBound((error) => (error === null ? resolve(result.readInt32LE(0)) : reject(new Error(error))));
  });

  // W7: one native thread calling the closure, the outer call on the pool.
  const threadCif = cifOf(T.int64, [T.pointer, T.int32]);
  const threadArgs = [Buffer.alloc(8), Buffer.alloc(8)];
  pelmor.writePointer(threadArgs[0], 0, closurePointer);
  const threadResult = Buffer.alloc(8);
  const threadBound = fast.bindAsync(threadCif, fnOf('bench_thread_call_n_int'), threadResult,
    pointerArray(pelmor, threadArgs));
  const threadCallN = (n) => new Promise((resolve, reject) => {
    threadArgs[1].writeInt32LE(n, 0);
    threadBound((error) => (error === null ? resolve(Number(threadResult.readBigInt64LE(0)))
      : reject(new Error(error))));
  });
  return {
    callN: (n) => Number(lib.bench_call_n_int(closurePointer, n)),
    shortAsync,
    threadCallN,
    keep: [keep, lib],
  };
}

function pointerArray(pelmor, buffers) {
  const array = Buffer.alloc(8 * Math.max(1, buffers.length));
  buffers.forEach((b, i) => pelmor.writePointer(array, 8 * i, b));
  return array;
}

// The front end's own forms throughout: a Callback for W4 and W7, the
// Promise form for W5 and W7's outer call.
function vantrel() {
  const frontEnd = loadFrontEnd();
  const c = frontEnd.declare(DECLARATIONS);
  const lib = c.open(benchLibrary);
  // size_t read as a Number, as the peers return it (the default BigInt
  // costs V8's allocation of one per call, measured in --shapes).
  const libc = frontEnd.declare('size_t strlen(const char *s);', { bigint: false }).open(libcName);
  const increment = c.callback('bench_int_cb', (x) => x + 1);
  const { bench_call_n_int: callN, bench_thread_call_n_int: threadCallN } = lib;
  return {
    add: lib.bench_add,
    six: lib.bench_six,
    strlen: libc.strlen,
    makePair: lib.bench_make_pair,
    callN: (n) => Number(callN(increment, n)),
    shortAsync: lib.bench_short.async,
    threadCallN: (n) => threadCallN.async(increment, n).then(Number),
    // This copy's own Pointer class: its codec knows only its own.
    pointer: (address) => new frontEnd.Pointer(address),
    keep: [lib, libc, increment],
  };
}

function koffi() {
  const k = require('koffi');
  const lib = k.load(benchLibrary);
  const libc = k.load(libcName);
  k.struct('bench_pair', { i: 'int32_t', d: 'double' });
  const intCallback = k.proto('int32_t bench_int_cb(int32_t x)');
  const callback = k.register((x) => x + 1, k.pointer(intCallback));
  const callN = lib.func('int64_t bench_call_n_int(bench_int_cb *fn, int32_t n)');
  const threadCallN = lib.func('int64_t bench_thread_call_n_int(bench_int_cb *fn, int32_t n)');
  const short = lib.func('int32_t bench_short(int32_t x)');
  const promised = (fn, ...args) => new Promise((resolve, reject) => {
    fn.async(...args, (error, value) => (error ? reject(error) : resolve(value)));
  });
  return {
    add: lib.func('int32_t bench_add(int32_t a, int32_t b)'),
    six: lib.func('double bench_six(int32_t a, double b, int64_t c, float d, void *p, uint8_t e)'),
    strlen: libc.func('size_t strlen(const char *s)'),
    callN: (n) => Number(callN(callback, n)),
    shortAsync: (x) => promised(short, x),
    makePair: lib.func('bench_pair bench_make_pair(int32_t i, double d)'),
    threadCallN: (n) => promised(threadCallN, callback, n).then(Number),
    keep: [lib, libc, callback],
  };
}

// node:ffi (Node 26): no structures by value and no calls on the pool, so
// no W5, W6 or W7.
function nodeFfi() {
  let ffi;
  try {
    ffi = require('node:ffi');
  } catch {
    return null;
  }
  const lib = new ffi.DynamicLibrary(benchLibrary);
  const libc = new ffi.DynamicLibrary(libcName);
  const fn = (library, name, result, args) => library.getFunction(name, { return: result, arguments: args });
  const callback = lib.registerCallback({ return: 'int32', arguments: ['int32'] }, (x) => x + 1);
  const callN = fn(lib, 'bench_call_n_int', 'int64', ['pointer', 'int32']);
  return {
    add: fn(lib, 'bench_add', 'int32', ['int32', 'int32']),
    six: fn(lib, 'bench_six', 'double', ['int32', 'double', 'int64', 'float', 'pointer', 'uint8']),
    strlen: fn(libc, 'strlen', 'uint64', ['string']),
    callN: (n) => Number(callN(callback, n)),
    keep: [lib, libc, callback],
  };
}

// The fast object by hand (bench/lib/vantrel.js, and the closures and
// asynchronous bindings above): the front end's floor.
function bound() {
  const calls = require('./vantrel').setUpBound();
  const more = vantrelByHand(loadFrontEnd());
  return { ...calls, ...more, keep: [calls.keep, more.keep] };
}

module.exports = { vantrel, bound, koffi, nodeFfi };
