'use strict';
// What a function-pointer parameter, struct field and memory slot take:
// code of their signature (a JavaScript function where a call makes a
// closure for it, a Callback, a Pointer to such a function, a cast address)
// or null. Memory, an untyped address or another signature would have
// native code jump into data or call with the wrong arguments: a TypeError
// naming the place, and nothing is called or written.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const windows = process.platform === 'win32';

const c = declare(`
  typedef int32_t (*fnp_int_fn)(int32_t);
  typedef struct { fnp_int_fn fn; int32_t bias; } fnp_holder;
  int32_t fnp_apply(fnp_int_fn fn, int32_t x);
  int32_t fnp_apply_held(fnp_holder holder, int32_t x);
  int32_t fnp_apply_held_at(const fnp_holder *holder, int32_t x);
  int32_t fnp_apply_at(const fnp_int_fn *slot, int32_t x);
  int32_t fnp_negate(int32_t x);
  fnp_int_fn fnp_negator(void);
`);
const lib = c.open(fixturePath());
const SIGNATURE = 'int32_t \\(int32_t\\)';

// Each place a function pointer goes, with a way to put `value` there and
// have the fixture call what it holds with 5 (-1 for NULL); `closures`:
// whether a JavaScript function can go there (a call's arguments can keep
// its closure for the call; memory outlives any call).
const places = [
  { name: 'a parameter', label: 'fnp_apply: parameter 1 \\(fn\\)', closures: true,
    run: (value) => lib.fnp_apply(value, 5) },
  { name: 'a field of a struct argument', label: 'fnp_apply_held: parameter 1 \\(holder\\)\\.fn', closures: true,
    run: (value) => lib.fnp_apply_held({ fn: value, bias: 0 }, 5) },
  { name: 'a field of struct memory', label: 'fnp_holder\\.fn', closures: false,
    run: (value) => {
      const holder = c.alloc('fnp_holder');
      holder.fn = value;
      return lib.fnp_apply_held_at(holder, 5);
    } },
  { name: 'a memory slot', label: 'int32_t \\(\\*\\)\\(int32_t\\) value', closures: false,
    run: (value) => {
      const slot = c.alloc('fnp_int_fn');
      slot.value = value;
      return lib.fnp_apply_at(slot, 5);
    } },
  { name: 'a Pointer.write into a slot', label: 'Pointer\\.write', closures: false,
    run: (value) => {
      const slot = c.alloc('fnp_int_fn');
      c.addressOf(slot).write(value);
      return lib.fnp_apply_at(slot, 5);
    } },
];

const fnType = c.type('fnp_int_fn').target;
const negate = lib.fnp_negate.pointer;

test('a function-pointer place takes code of its signature or null', () => {
  const triple = c.callback('fnp_int_fn', (x) => 3 * x);
  const holder = c.alloc('fnp_holder');
  holder.fn = triple;
  const accepted = [
    ['a Callback of its signature', triple, 15],
    ['a declared function\'s pointer', negate, -5],
    ['a function pointer a call returned', lib.fnp_negator(), -5],
    ['a function pointer read back from a field', holder.fn, 15],
    ['an untyped Pointer cast to the function type', new Pointer(negate.address).cast(fnType), -5],
    ['a symbol cast by the function type\'s name', lib.symbol('fnp_negate').cast('int32_t (int32_t)'), -5],
    ['null', null, -1],
  ];
  for (const place of places) {
    for (const [what, value, expected] of accepted) {
      assert.equal(place.run(value), expected, `${what} in ${place.name}`);
    }
    if (place.closures) {
      assert.equal(place.run((x) => x + 1), 6, `a JavaScript function in ${place.name}`);
    } else {
      assert.throws(() => place.run((x) => x + 1),
        new RegExp(`^TypeError: ${place.label}: expected a function of type ${SIGNATURE} .*a JavaScript function needs a callback.*, got a function$`),
        `a JavaScript function in ${place.name}`);
    }
  }
  triple.release();
});

test('memory, untyped addresses and other signatures are refused wherever a function pointer goes', () => {
  const slot = c.alloc('fnp_int_fn');
  const refused = [
    ['the address of an int', () => c.addressOf(c.alloc('int')), /got a Pointer to int$/],
    ['memory from alloc', () => c.alloc('int'), /got a ValueView$/],
    ['a Buffer', () => Buffer.alloc(16), /got a Buffer$/],
    ['an ArrayBuffer', () => new ArrayBuffer(16), /got an ArrayBuffer$/],
    ['a Uint8Array', () => new Uint8Array(16), /got a Uint8Array$/],
    ['a DataView', () => new DataView(new ArrayBuffer(16)), /got a DataView$/],
    ['an untyped Pointer', () => new Pointer(negate.address), /got an untyped Pointer \(cast it to the function type first\)$/],
    ['a symbol not cast', () => lib.symbol('fnp_negate'), /got an untyped Pointer/],
    ['the address of a function-pointer slot', () => c.addressOf(slot),
      /got a Pointer to int32_t \(\*\)\(int32_t\), where a function pointer is stored/],
    ['a declared function of another signature', () => lib.fnp_negator.pointer, /got one of type int32_t \(\*\(void\)\)\(int32_t\)$/],
    ['a Callback of another signature', () => c.callback('double (*)(double)', (x) => x), /got one of type double \(double\)$/],
    ['a number', () => 42, /got number 42$/],
    ['a string', () => 'fnp_negate', /got a string$/],
  ];
  for (const place of places) {
    for (const [what, make, got] of refused) {
      assert.throws(() => place.run(make()), (error) => {
        assert.ok(error instanceof TypeError, `${what} in ${place.name}: ${error}`);
        assert.match(error.message, new RegExp(`^${place.label}: expected a function of type ${SIGNATURE}`), what);
        assert.match(error.message, got, `${what} in ${place.name}`);
        return true;
      });
    }
  }
});

test('qsort refuses data for its comparator before it is called', async () => {
  const libc = declare(`
    typedef int (*compare_fn)(const void *a, const void *b);
    void qsort(void *base, size_t count, size_t size, compare_fn compare);
  `).open(windows ? 'msvcrt.dll' : null);
  const values = new Int32Array([3, 1, 2]);
  const data = [c.addressOf(c.alloc('int')), c.alloc('int'), Buffer.alloc(16), new ArrayBuffer(16),
    new Uint8Array(16), new Pointer(negate.address)];
  for (const value of data) {
    assert.throws(() => libc.qsort(values, 3, 4, value), /^TypeError: qsort: parameter 4 \(compare\): expected a function of type int \(const void \*, const void \*\)/);
    await assert.rejects(libc.qsort.async(values, 3, 4, value), /^TypeError: qsort: parameter 4 \(compare\)/);
  }
  assert.deepEqual([...values], [3, 1, 2]);
  libc.qsort(values, 3, 4, (a, b) => a.read('int') - b.read('int'));
  assert.deepEqual([...values], [1, 2, 3]);
});
