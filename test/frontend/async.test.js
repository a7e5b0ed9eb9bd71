'use strict';
// The Promise form of declared functions, on libuv's pool: many calls in
// flight, the event loop running meanwhile, real libraries, and argument
// errors that reject before anything is queued.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const zlibJs = require('node:zlib');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');
const { deepBindSkip } = require('../support/deep-bind');
const { tryOpen } = require('../support/optional-library');

const windows = process.platform === 'win32';

const c = declare(`
  typedef struct { int32_t seq; double weight; char tag[4]; } cbk_sample;
  typedef cbk_sample (*cbk_make_fn)(int32_t seq);
  int32_t cbk_slow_double(int32_t ms, int32_t value);
  int32_t cbk_slow_calls(void);
  cbk_sample cbk_make(cbk_make_fn fn, int32_t seq);
  size_t echo_strlen(const char *s);
  struct echo_large { int64_t a; int64_t b; int64_t c; double d; };
  struct echo_large echo_large_next(struct echo_large l);
  int echo_fail_with(int code);
`);
const lib = c.open(fixturePath(), { errno: ['echo_fail_with'] });

test('1,000 calls in flight settle, in any order, each with its own result', { timeout: 120000 }, async () => {
  const calls = Array.from({ length: 1000 }, (_, i) => lib.cbk_slow_double.async(1 + (i % 5), i));
  assert.ok(calls.every((p) => p instanceof Promise));
  const results = await Promise.all(calls);
  assert.deepEqual(results, Array.from({ length: 1000 }, (_, i) => 2 * i));
});

test('arguments and results of every kind, each call with storage of its own', async () => {
  // Strings longer than any scratch area, and short ones, all in flight at once.
  const texts = Array.from({ length: 200 }, (_, i) => 'x'.repeat(i * 7) + 'ü'.repeat(i % 3));
  const lengths = await Promise.all(texts.map((text) => lib.echo_strlen.async(text)));
  assert.deepEqual(lengths, texts.map((text) => BigInt(Buffer.byteLength(text))));
  const large = await Promise.all([1n, 2n, 3n].map((a) => lib.echo_large_next.async({ a, b: 10n, c: 0n, d: 8 })));
  assert.deepEqual(large.map((l) => l.a), [2n, 3n, 4n]);
  // An inline callback, called from the pool thread, answered on this one.
  const sample = await lib.cbk_make.async((seq) => ({ seq: seq * 2, weight: 0.5, tag: 'ok' }), 21);
  assert.deepEqual(sample, { seq: 42, weight: 0.5, tag: [111, 107, 0, 0] });
  assert.equal(lib.echo_strlen.async.name, 'echo_strlen.async');
  // No arguments at all.
  assert.equal(await lib.cbk_slow_calls.async(), lib.cbk_slow_calls());
});

test('bad arguments reject before anything is queued', async () => {
  const before = lib.cbk_slow_calls();
  const cases = [
    [() => lib.cbk_slow_double.async(1, 'two'), /^TypeError: cbk_slow_double: parameter 2 \(value\): expected an integer Number for int32_t, got a string$/],
    [() => lib.cbk_slow_double.async(1, 2 ** 40), /^RangeError: cbk_slow_double: parameter 2 \(value\): 1099511627776 is out of range/],
    [() => lib.cbk_slow_double.async(1), /^TypeError: cbk_slow_double: expected 2 arguments, got 1$/],
    [() => lib.cbk_make.async(42, 1), /^TypeError: cbk_make: parameter 1 \(fn\): expected a function of type cbk_sample \(int32_t\) \(a JavaScript function, a Callback or a Pointer to one\) or null, got number 42$/],
  ];
  for (const [call, error] of cases) {
    const promise = call();
    assert.ok(promise instanceof Promise);
    await assert.rejects(promise, (e) => error.test(String(e)));
  }
  assert.equal(await lib.cbk_slow_double.async(0, 4), 8);
  assert.equal(lib.cbk_slow_calls(), before + 1);
});

test('errno belongs to the pool thread: the Promise form leaves fn.errno as the last synchronous call set it', async () => {
  assert.equal(lib.echo_fail_with(5), -1);
  assert.equal(lib.echo_fail_with.errno, 5);
  assert.equal(await lib.echo_fail_with.async(7), -1);
  assert.equal(lib.echo_fail_with.errno, 5);
});

// zlib and sqlite3, where the target has them.

const z = declare(`
  typedef unsigned long uLong;
  int compress(unsigned char *dest, uLong *destLen, const unsigned char *source, uLong sourceLen);
  uLong compressBound(uLong sourceLen);
`);
// Node carries a zlib of its own; deep binding keeps the system one's calls
// inside it. Where it cannot be had (the sanitizer refuses it), one
// compress() is served whole by whichever copy its first call reaches.
const deepBind = deepBindSkip() === false;
const zlib = tryOpen(z, windows ? 'zlib1.dll' : 'libz.so.1', deepBind ? { deepBind } : {});

test('a 10 MB compress on the pool while a timer keeps ticking', { skip: zlib.skip, timeout: 120000 }, async () => {
  const source = Buffer.alloc(10 * 2 ** 20);
  for (let i = 0; i < source.length; i += 4096) crypto.randomFillSync(source, i, 1024); // part noise, part zeros
  const bound = z.sizeof('uLong') === 8 ? BigInt : Number;
  const dest = Buffer.alloc(Number(zlib.lib.compressBound(bound(source.length))));
  const length = z.alloc('uLong');
  length.value = bound(dest.length);
  let ticks = 0;
  let settled = false;
  const timer = setInterval(() => { ticks++; }, 1);
  const pending = zlib.lib.compress.async(dest, length, source, bound(source.length))
    .finally(() => { settled = true; });
  // The loop runs while the pool compresses: timers fire before it settles.
  while (ticks < 3 && !settled) await new Promise((resolve) => setTimeout(resolve, 1));
  const ticksBefore = ticks;
  assert.equal(await pending, 0);
  clearInterval(timer);
  assert.ok(ticksBefore >= 3, `the timer ticked ${ticksBefore} times before compress settled`);
  assert.deepEqual(zlibJs.inflateSync(dest.subarray(0, Number(length.value))), source);
});

const s = declare(`
  typedef struct sqlite3 sqlite3;
  typedef int (*sqlite3_callback)(void *arg, int columns, const char **values, const char **names);
  int sqlite3_open(const char *filename, sqlite3 **db);
  int sqlite3_close(sqlite3 *db);
  int sqlite3_exec(sqlite3 *db, const char *sql, sqlite3_callback callback, void *arg, char **errmsg);
  void sqlite3_free(void *p);
`);
const sqlite = tryOpen(s, windows ? 'sqlite3.dll' : 'libsqlite3.so.0');

function openDatabase() {
  const handle = s.alloc('sqlite3 *');
  assert.equal(sqlite.lib.sqlite3_open(':memory:', handle), 0);
  return handle.value;
}

// Rows of a query as objects, through an inline callback; `exec` is the
// synchronous or the Promise form of sqlite3_exec.
function query(exec, db, sql) {
  const rows = [];
  const onRow = (arg, columns, values, names) => {
    const keys = [...s.view(names, undefined, columns)];
    const cells = [...s.view(values, undefined, columns)];
    rows.push(Object.fromEntries(keys.map((key, i) => [key, cells[i]])));
    return 0;
  };
  const error = s.alloc('char *');
  const finish = (status) => {
    if (status !== 0) {
      const message = error.value?.readString();
      sqlite.lib.sqlite3_free(error.value);
      throw new Error(`sqlite3_exec: ${status} ${message}`);
    }
    return rows;
  };
  const result = exec(db, sql, onRow, null, error);
  return result instanceof Promise ? result.then(finish) : finish(result);
}

test('sqlite3_exec rows reach a JavaScript callback with their columns as strings', { skip: sqlite.skip }, () => {
  const db = openDatabase();
  const exec = sqlite.lib.sqlite3_exec;
  query(exec, db, "CREATE TABLE t (id INTEGER, name TEXT); INSERT INTO t VALUES (1, 'one'), (2, 'zwei'), (3, NULL);");
  assert.deepEqual(query(exec, db, 'SELECT id, name FROM t ORDER BY id'),
    [{ id: '1', name: 'one' }, { id: '2', name: 'zwei' }, { id: '3', name: null }]);
  assert.throws(() => query(exec, db, 'SELECT x FROM nowhere'), /sqlite3_exec: 1 no such table: nowhere/);
  assert.equal(sqlite.lib.sqlite3_close(db), 0);
});

test('sqlite3 queries on the pool interleave with synchronous ones on another connection', { skip: sqlite.skip, timeout: 120000 }, async () => {
  const pooled = openDatabase();
  const here = openDatabase();
  const { sqlite3_exec: exec } = sqlite.lib;
  const count = (n) => `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${n}) SELECT count(*) AS c, sum(i) AS s FROM n`;
  const inFlight = [20000, 50000, 100000].map((n) => query(exec.async, pooled, count(n)));
  query(exec, here, 'CREATE TABLE log (n INTEGER)');
  for (let i = 0; i < 50; i++) {
    query(exec, here, `INSERT INTO log VALUES (${i})`);
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.deepEqual(query(exec, here, 'SELECT count(*) AS c, sum(n) AS s FROM log'), [{ c: '50', s: '1225' }]);
  assert.deepEqual(await Promise.all(inFlight), [20000, 50000, 100000].map((n) => [{ c: String(n), s: String(n * (n + 1) / 2) }]));
  assert.equal(sqlite.lib.sqlite3_close(pooled), 0);
  assert.equal(sqlite.lib.sqlite3_close(here), 0);
});
