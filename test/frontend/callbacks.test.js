'use strict';
// JavaScript functions as C function pointers through the front end:
// inline for one call (qsort, bsearch, sqlite3_exec), Callback objects
// kept by native code, called from the JavaScript thread, from native
// threads and from the pool, with their values checked as calls check.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Callback, Pointer } = require('../../lib');
const { fixturePath } = require('../support/ffi');
const { stressScale } = require('../support/child');

const windows = process.platform === 'win32';

const c = declare(`
  typedef struct { int32_t seq; double weight; char tag[4]; } cbk_sample;
  typedef int32_t (*cbk_int_fn)(int32_t);
  typedef double (*cbk_sample_fn)(int32_t seq, cbk_sample sample);
  typedef cbk_sample (*cbk_make_fn)(int32_t seq);
  typedef struct { cbk_int_fn on_value; int32_t bias; } cbk_handler;
  typedef struct cbk_thread cbk_thread;

  int32_t cbk_apply(cbk_int_fn fn, int32_t x);
  int64_t cbk_sum_applied(cbk_int_fn fn, int32_t from, int32_t count);
  void cbk_apply_each(cbk_int_fn fn, const int32_t *values, int32_t *results, int32_t count);
  double cbk_apply_sample(cbk_sample_fn fn, int32_t seq);
  cbk_sample cbk_make(cbk_make_fn fn, int32_t seq);
  int32_t cbk_apply_char(int8_t (*fn)(int8_t), int8_t x);
  int32_t cbk_run_handler(const cbk_handler *handler, int32_t x);
  void cbk_keep(cbk_int_fn fn);
  int32_t cbk_call_kept(int32_t x);
  cbk_thread *cbk_thread_start(cbk_sample_fn fn, int32_t count);
  int32_t cbk_thread_join(cbk_thread *job, double *answers);
  int32_t cbk_call_from_threads(cbk_int_fn fn, int32_t threads, int32_t calls);
`);
const lib = c.open(fixturePath());

const libcDeclarations = declare(`
  typedef int (*compare_fn)(const void *a, const void *b);
  void qsort(void *base, size_t count, size_t size, compare_fn compare);
  void *bsearch(const void *key, const void *base, size_t count, size_t size, compare_fn compare);
  struct entry { int32_t key; double value; };
`);
const libc = libcDeclarations.open(windows ? 'msvcrt.dll' : 'libc.so.6');

// A deterministic sequence of 32-bit integers.
function numbers(count, seed = 12345) {
  const values = new Int32Array(count);
  let x = seed;
  for (let i = 0; i < count; i++) {
    x = (Math.imul(x, 1103515245) + 12345) | 0;
    values[i] = x >> 3;
  }
  return values;
}

test('qsort sorts 10,000 ints and an array of structs with a JavaScript comparator', () => {
  const ints = numbers(10000);
  let calls = 0;
  libc.qsort(ints, ints.length, 4, (a, b) => {
    calls++;
    const x = a.read('int');
    const y = b.read('int');
    return x < y ? -1 : x > y ? 1 : 0;
  });
  assert.deepEqual([...ints], [...numbers(10000)].sort((x, y) => x - y));
  assert.ok(calls >= ints.length - 1, `${calls} comparisons`);

  const entries = libcDeclarations.alloc('struct entry', 500);
  const keys = numbers(500, 99);
  keys.forEach((key, i) => entries.set(i, { key, value: i / 4 }));
  libc.qsort(entries, 500, libcDeclarations.sizeof('struct entry'),
    (a, b) => Math.sign(a.read('struct entry').key - b.read('struct entry').key));
  const sorted = [...entries].map((e) => ({ key: e.key, value: e.value }));
  const expected = [...keys].map((key, i) => ({ key, value: i / 4 })).sort((x, y) => x.key - y.key);
  assert.deepEqual(sorted, expected);
});

test('bsearch finds each key of a sorted array and misses an absent one', () => {
  const sorted = Int32Array.from({ length: 1000 }, (_, i) => i * 3);
  const compare = (key, element) => key.read('int') - element.read('int');
  const elementType = libcDeclarations.type('int');
  for (const index of [0, 1, 499, 998, 999]) {
    const found = libc.bsearch(new Int32Array([index * 3]), sorted, 1000, 4, compare);
    assert.ok(found instanceof Pointer);
    assert.equal(found.read(elementType), index * 3);
  }
  assert.equal(libc.bsearch(new Int32Array([31]), sorted, 1000, 4, compare), null);
});

test('callback arguments and results are decoded and encoded by their declared types', () => {
  const cases = [
    ['int in, int out', () => lib.cbk_apply((x) => x * 2 - 1, 21), 41],
    ['many calls in one native call', () => lib.cbk_sum_applied((x) => x * x, 1, 100), 338350n],
    ['a struct by value in, with a char array', () => lib.cbk_apply_sample((seq, s) => {
      assert.deepEqual(s, { seq: 7, weight: 3.5, tag: [115, 55, 0, 0] });
      return seq + s.weight;
    }, 7), 10.5],
    ['a struct by value out', () => lib.cbk_make((seq) => ({ seq: seq + 1, weight: -seq, tag: 'ab' }), 4),
      { seq: 5, weight: -4, tag: [97, 98, 0, 0] }],
    ['a negative narrow result, widened as C widens it', () => lib.cbk_apply_char((x) => x - 100, 1), -99],
  ];
  for (const [name, run, expected] of cases) assert.deepEqual(run(), expected, name);
});

test('callback errors: thrown and unencodable results surface from the call on the JavaScript thread', () => {
  const thrown = new Error('from the comparator');
  const cases = [
    ['a throw', () => { throw thrown; }, (error) => error === thrown],
    ['a string for an int', () => 'seven', /^TypeError: cbk_apply: parameter 1 \(fn\): callback: result: expected an integer Number for int32_t, got a string$/],
    ['out of range', () => 2 ** 31, /RangeError: cbk_apply: parameter 1 \(fn\): callback: result: 2147483648 is out of range for int32_t/],
    ['undefined for an int', () => undefined, /expected an integer Number for int32_t, got undefined/],
  ];
  for (const [name, fn, expected] of cases) {
    assert.throws(() => lib.cbk_apply(fn, 1), expected, name);
  }
  // A function where another kind of pointer is expected, and a wrong result kind in a struct.
  assert.throws(() => libc.bsearch(() => 0, null, 0, 4, () => 0),
    /bsearch: parameter 1 \(key\): expected a pointer, a Buffer.*got a function/);
  assert.throws(() => lib.cbk_make(() => ({ seq: 1, weight: 'heavy', tag: '' }), 1),
    /cbk_make: parameter 1 \(fn\): callback: result\.weight: expected a Number for double, got a string/);
  assert.throws(() => lib.cbk_apply((x) => x, 1, 2), /cbk_apply: expected 2 arguments, got 3/);
});

test('after a callback fails on the JavaScript thread, the native caller gets zeros', () => {
  // The third call fails; the fourth finds the failure still pending. The
  // calls before leave their results where the failing ones return theirs.
  const cases = [
    ['a throw', (x) => { if (x === 3) throw new Error('three'); return x * 10; }],
    ['an unencodable result', (x) => (x === 3 ? 'thirty' : x * 10)],
  ];
  for (const [name, fn] of cases) {
    const values = c.alloc('int32_t', 4);
    const results = c.alloc('int32_t', 4);
    for (let i = 0; i < 4; i++) {
      values.set(i, i + 1);
      results.set(i, -1);
    }
    assert.throws(() => lib.cbk_apply_each(fn, values, results, 4), name);
    assert.deepEqual([...results], [10, 20, 0, 0], name);
  }
});

// A struct result is written field by field; a getter read for a later
// field may have native code call the same Callback again, whose own result
// goes through the same storage.
test('a callback called again by a getter of its own struct result still returns that result in full', () => {
  const cases = [
    { name: 'one call in between', seqs: [1], inner: 1 },
    { name: 'a call in between whose result calls again in its turn', seqs: [1, 2], inner: 2 },
  ];
  const tagOf = (seq) => [119, 48 + seq, 0, 0]; // 'w' and the seq's digit
  for (const { name, seqs, inner } of cases) {
    const seen = [];
    const make = c.callback('cbk_make_fn', (seq) => ({
      seq,
      get weight() {
        // The calls made here each return a result of their own seq.
        if (seqs.includes(seq)) seen.push(lib.cbk_make(make, seq + 1));
        return seq / 4;
      },
      tag: 'w' + seq,
    }));
    const result = lib.cbk_make(make, 1);
    assert.deepEqual([result.seq, result.weight, [...result.tag]], [1, 0.25, tagOf(1)], name);
    assert.equal(seen.length, inner, name);
    assert.deepEqual(seen.map((r) => [r.seq, r.weight, [...r.tag]]).reverse(),
      seqs.map((seq) => [seq + 1, (seq + 1) / 4, tagOf(seq + 1)]), name);
    make.release();
  }
});

test('a Callback object is kept by native code, written into a struct and checked against its signature', () => {
  const triple = c.callback('cbk_int_fn', (x) => 3 * x);
  assert.ok(triple instanceof Callback && triple instanceof Pointer);
  assert.equal(triple.target.name, 'int32_t (int32_t)');
  lib.cbk_keep(triple);
  assert.deepEqual([1, 2, -5].map((x) => lib.cbk_call_kept(x)), [3, 6, -15]);
  assert.equal(lib.cbk_apply(triple, 14), 42);

  const handler = c.alloc('cbk_handler');
  handler.on_value = triple;
  handler.bias = 100;
  assert.equal(lib.cbk_run_handler(handler, 5), 115);
  assert.ok(handler.on_value.equals(triple));

  // The same signature from another spelling is accepted; another one is not.
  const other = c.callback('int32_t (*)(int32_t)', (x) => x + 1);
  assert.equal(lib.cbk_apply(other, 1), 2);
  const wrong = c.callback('cbk_sample_fn', () => 0);
  assert.throws(() => lib.cbk_apply(wrong, 1),
    /cbk_apply: parameter 1 \(fn\): expected a function of type int32_t \(int32_t\), got one of type double \(int32_t, cbk_sample\)/);
  assert.throws(() => { handler.on_value = wrong; }, /cbk_handler\.on_value: expected a function of type int32_t \(int32_t\)/);
  // Memory outlives any one call: a bare function there would need a lifetime.
  assert.throws(() => { handler.on_value = (x) => x; },
    /cbk_handler\.on_value: expected a function of type int32_t \(int32_t\) \(a Callback or a Pointer to one; a JavaScript function needs a callback\) or null, got a function/);
  assert.ok(handler.on_value.equals(triple));
  // A declared function's pointer is a function pointer of its own type.
  assert.equal(lib.cbk_apply(lib.cbk_call_kept.pointer, 5), 15);
  assert.throws(() => lib.cbk_apply(lib.cbk_make.pointer, 5), /expected a function of type int32_t \(int32_t\)/);
});

test('release() and Symbol.dispose end a Callback; releasing twice is harmless', () => {
  const make = () => c.callback('cbk_int_fn', (x) => x + 1);
  const released = make();
  assert.equal(lib.cbk_apply(released, 1), 2);
  assert.equal(released.released, false);
  released.release();
  released.release();
  assert.equal(released.released, true);
  assert.throws(() => lib.cbk_apply(released, 1), /cbk_apply: parameter 1 \(fn\): the callback has been released/);
  assert.throws(() => { c.alloc('cbk_handler').on_value = released; }, /the callback has been released/);
  const disposed = make();
  disposed[Symbol.dispose ?? Symbol.for('nodejs.dispose')]();
  assert.equal(disposed.released, true);
  const cases = [
    [() => c.callback('int', () => 0), /callback: expected a function type or a pointer to one, got int/],
    [() => c.callback('cbk_int_fn', 42), /callback cbk_int_fn: expected a function, got number/],
    [() => c.callback('int (*)(int, ...)', () => 0), /a callback cannot be variadic/],
    [() => c.callback('no_such_type', () => 0), { name: 'TypeError', message: /^callback: type "no_such_type": unknown type name/ }],
  ];
  for (const [make, error] of cases) assert.throws(make, error);
});

test('a native thread calls a kept Callback with scalar and struct arguments while the loop serves it', async () => {
  const seen = [];
  const answer = c.callback('cbk_sample_fn', (seq, sample) => {
    seen.push(sample.tag[0]);
    return seq * 10 + sample.weight + 1;
  });
  const job = lib.cbk_thread_start(answer, 50);
  assert.ok(job instanceof Pointer);
  const answers = new Float64Array(50);
  // Joined on the pool: a join on this thread would wait for the thread
  // that waits for this thread.
  assert.equal(await lib.cbk_thread_join.async(job, answers), 50);
  assert.deepEqual([...answers], Array.from({ length: 50 }, (_, i) => i * 10 + i * 0.25 + 1));
  assert.deepEqual(seen, new Array(50).fill('t'.charCodeAt(0)));
  answer.release();
});

test('16 native threads x 1,000 calls through one Callback, all answered correctly', { timeout: 120000 }, async () => {
  let calls = 0;
  const triple = c.callback('cbk_int_fn', (x) => { calls++; return 3 * x + 1; });
  const perThread = stressScale(1000);
  assert.equal(await lib.cbk_call_from_threads.async(triple, 16, perThread), 0);
  assert.equal(calls, 16 * perThread);
  // An inline callback lives until the Promise settles, and serves the pool thread.
  assert.equal(await lib.cbk_call_from_threads.async((x) => 3 * x + 1, 4, 50), 0);
  assert.equal(await lib.cbk_apply.async((x) => x * 2, 21), 42);
  triple.release();
});

test('pthread_create runs a JavaScript start routine on its thread', { skip: windows && 'msvcrt has no pthreads' }, async () => {
  const p = declare(`
    typedef unsigned long pthread_t;
    int pthread_create(pthread_t *thread, const void *attr, void *(*start)(void *), void *arg);
    int pthread_join(pthread_t thread, void **result);
  `);
  const pthread = p.open(process.platform === 'linux' ? 'libc.so.6' : null);
  const args = [];
  const start = p.callback('void *(*)(void *)', (arg) => {
    args.push(arg.read('int'), arg.address);
    return arg.offset(4);
  });
  const argument = new Int32Array([1234, 0]);
  const thread = p.alloc('pthread_t');
  assert.equal(pthread.pthread_create(thread, null, start, argument), 0);
  const result = p.alloc('void *');
  assert.equal(await pthread.pthread_join.async(thread.value, result), 0);
  assert.equal(args[0], 1234);
  assert.equal(result.value.address, args[1] + 4n);
  start.release();
});
