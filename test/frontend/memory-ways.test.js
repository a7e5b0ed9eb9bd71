'use strict';
// Memory both ways: addresses of JavaScript memory, Buffers over native
// memory, character arrays as text, NULL-terminated arrays of strings read
// and passed, typed arrays over array memory, and 64-bit integers read as
// Numbers by choice.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath, libcName } = require('../support/ffi');
const { gc, transfer } = require('../support/memory');

const source = `
  char *strchr(const char *s, int c);
  void *memset(void *s, int c, size_t n);
  void *memcpy(void *dest, const void *src, size_t n);
  int ways_join(const char *const *list, char *out, size_t size);
  const char **ways_names(void);
  struct ways_span { int64_t start; uint64_t length; };
  struct ways_span ways_span(int64_t start, uint64_t length);
  typedef int64_t wide_fn(int64_t);
  int64_t ways_twice(wide_fn *fn, int64_t value);
  struct named { char name[8]; unsigned char raw[4]; wchar_t wide[4]; };
`;
const c = declare(source);
const lib = c.open(fixturePath());
const libc = c.open(libcName);

const detach = transfer;

test('addressOf takes Buffers, typed arrays, DataViews and ArrayBuffers, and keeps them alive', () => {
  const buffer = Buffer.from('hello\0');
  const at = c.addressOf(buffer);
  assert.ok(libc.strchr(buffer, 0x6c).equals(at.offset(2)));
  assert.equal(at.cast('char').readString(), 'hello');
  const arrayBuffer = new ArrayBuffer(8);
  c.addressOf(arrayBuffer).write(7, 'int');
  assert.equal(new Int32Array(arrayBuffer)[0], 7);
  const dataView = new DataView(new ArrayBuffer(16), 4, 8);
  assert.equal(c.addressOf(dataView).address - c.addressOf(dataView.buffer).address, 4n);
  const ints = new Int32Array([1, 2, 3]);
  assert.deepEqual(c.addressOf(ints).cast('int').readArray(3), [1, 2, 3]);
  assert.throws(() => c.addressOf(ints).cast('int').readArray(4), { name: 'RangeError', message: /^Pointer\.readArray: 4 bytes/ });
  // A Pointer stored in memory the user builds.
  const slot = c.alloc('void *');
  slot.value = c.addressOf(buffer);
  assert.equal(slot.value.address, at.address);
});

test('a Pointer into JavaScript memory that was detached is refused everywhere', () => {
  const bytes = new Uint8Array(16);
  const at = c.addressOf(bytes).cast('int');
  detach(bytes.buffer);
  for (const [what, use] of [
    ['read', () => at.read()], ['write', () => at.write(1)], ['readString', () => at.cast('char').readString()],
    ['readArray', () => at.readArray(1)], ['bytes', () => at.bytes(4)], ['view', () => c.view(at)],
  ]) {
    assert.throws(use, { name: 'RangeError', message: /JavaScript memory the pointer points into/ }, what);
  }
  assert.throws(() => libc.memset(at, 0, 4), {
    name: 'TypeError', message: 'memset: parameter 1 (s): the Pointer points into JavaScript memory whose ArrayBuffer is detached',
  });
  assert.throws(() => c.addressOf(bytes), { name: 'TypeError', message: 'addressOf: memory: its ArrayBuffer is detached' });
  // Detached while a later argument was read.
  const target = new Uint8Array(16);
  const pointer = c.addressOf(target);
  const source16 = c.alloc('int', 4);
  const sneaky = new Proxy(source16, {
    get(object, key) {
      if (target.buffer.byteLength !== 0) detach(target.buffer);
      return Reflect.get(object, key);
    },
  });
  assert.throws(() => libc.memcpy(pointer, sneaky, 4), {
    name: 'TypeError', message: 'memcpy: parameter 1 (dest): its memory was detached or resized while later arguments were read',
  });
});

test('bytes(n) is a Buffer over the memory, not a copy', () => {
  const buffer = Buffer.from('abcdef');
  const middle = c.addressOf(buffer).offset(1).bytes(3);
  middle[0] = 0x42;
  assert.equal(buffer.toString(), 'aBcdef');
  assert.throws(() => c.addressOf(buffer).bytes(7), { name: 'RangeError', message: /^Pointer\.bytes: 7 bytes/ });
  assert.throws(() => c.addressOf(buffer).bytes(-1), { name: 'RangeError' });
  const names = lib.ways_names();
  const first = names.read();
  assert.equal(first, 'alpha');
  const [alpha] = names.cast('char *').readArray();
  assert.equal(alpha.bytes(6).toString('latin1'), 'alpha\0');
});

test('character arrays read as text; arrays of numbers as typed arrays', () => {
  const named = c.alloc('struct named');
  named.name = 'hi';
  assert.equal(named.name.text, 'hi');
  named.name.text = 'grüß';
  assert.equal(named.name.text, 'grüß');
  assert.equal(named.name.get(2) & 0xff, 0xc3); // char is signed on some targets, unsigned on others
  c.addressOf(named.name).bytes(8).fill(0x41); // C filled it: no NUL in the array
  assert.equal(named.name.text, 'AAAAAAAA');
  assert.throws(() => { named.name.text = '12345678'; }, { name: 'RangeError', message: /needs 9 bytes with its NUL/ });
  named.wide.text = 'a😀';
  assert.equal(named.wide.text, 'a😀');
  named.raw.typed.set([1, 2, 3, 250]);
  assert.deepEqual([...Buffer.from(named.raw.typed)], [1, 2, 3, 250]);
  assert.equal(named.raw.get(3), 250);
  const doubles = c.alloc('double', 2);
  doubles.typed[1] = 2.5;
  assert.equal(doubles.get(1), 2.5);
  assert.ok(c.alloc('int64_t', 2).typed instanceof BigInt64Array);
  assert.throws(() => c.alloc('struct named', 2).typed, { name: 'TypeError', message: /not an array of numbers/ });
  assert.throws(() => c.alloc('int', 2).text, { name: 'TypeError', message: /not an array of char/ });
});

test('NULL-terminated arrays of strings read in one step and pass from JavaScript arrays', async () => {
  assert.deepEqual(lib.ways_names().readArray(), ['alpha', 'beta', 'gamma']);
  assert.deepEqual(lib.ways_names().readArray(2), ['alpha', 'beta']);
  assert.throws(() => c.addressOf(c.alloc('int', 2)).readArray(), { name: 'TypeError', message: /must point to pointers/ });
  const out = c.alloc('char', 64);
  for (const [list, count, joined] of [
    [['one', 'two', 'three'], 3, 'one,two,three'], [['ünï', null], 1, 'ünï'], [[], 0, ''],
  ]) {
    assert.equal(lib.ways_join(list, out, 64), count);
    assert.equal(out.text, joined);
  }
  assert.equal(await lib.ways_join.async(['x', 'y'], out, 64), 2);
  assert.equal(out.text, 'x,y');
  assert.throws(() => lib.ways_join(['a', 5], out, 64), {
    name: 'TypeError', message: /^ways_join: parameter 1 \(list\)\[1\]: expected a string/,
  });
  assert.throws(() => lib.ways_join([null, 'a'], out, 64), { name: 'TypeError', message: /\[0\]: expected a string/ });
  // Kept with memory it is written into.
  const holder = c.alloc('const char **');
  holder.value = ['kept'];
  gc();
  assert.deepEqual(holder.value.readArray(), ['kept']);
});

test('declarations with { bigint: false } read 64-bit integers as Numbers, refusing unsafe ones', async () => {
  const numbers = declare(source, { bigint: false });
  const wide = numbers.open(fixturePath());
  assert.deepEqual(wide.ways_span(-5, 2 ** 53 - 1), { start: -5, length: 2 ** 53 - 1 });
  assert.deepEqual(lib.ways_span(-5, 7), { start: -5n, length: 7n });
  assert.throws(() => wide.ways_span(0, 2n ** 53n), { name: 'RangeError', message: /^ways_span: result: field length: 9007199254740992 is beyond/ });
  assert.throws(() => wide.ways_span(-(2n ** 53n), 0), { name: 'RangeError', message: /^ways_span: result: field start: -9007199254740992 is beyond/ });
  await assert.rejects(wide.ways_span.async(0, 2n ** 60n), { name: 'RangeError', message: /^ways_span: result:/ });
  const seen = [];
  assert.equal(wide.ways_twice((value) => { seen.push(value); return value + 1; }, 20), 42);
  assert.deepEqual(seen, [20]);
  assert.throws(() => wide.ways_twice((value) => value, 2n ** 60n), {
    name: 'RangeError', message: /^callback int64_t \(int64_t\): parameter 1: 1152921504606846976 is beyond/,
  });
  const span = numbers.alloc('struct ways_span');
  span.start = 2n ** 62n;
  assert.throws(() => span.start, { name: 'RangeError', message: /^struct ways_span\.start: 4611686018427387904 is beyond/ });
  assert.throws(() => numbers.toObject(span), { name: 'RangeError', message: /^struct ways_span: field start: 4611686018427387904 is beyond/ });
  const nested = declare('struct inner { uint64_t v[2]; }; struct outer { int a; struct inner i; };', { bigint: false });
  const outer = nested.alloc('struct outer');
  outer.i.v.set(1, 2n ** 60n);
  assert.throws(() => nested.toObject(outer), { name: 'RangeError', message: /^struct outer: field i: field v: element 1: 1152921504606846976 is beyond/ });
  assert.equal(outer.i.v.get(0), 0);
  assert.throws(() => numbers.addressOf(span).read('int64_t'), { name: 'RangeError', message: /^Pointer\.read: / });
  span.start = -(2 ** 53 - 1);
  assert.equal(span.start, -(2 ** 53 - 1));
  assert.equal(numbers.declare('int f(void);').alloc('uint64_t').value, 0);
  assert.equal(typeof numbers.declare('int f(void);', { bigint: true }).alloc('uint64_t').value, 'bigint');
  assert.equal(typeof c.alloc('struct ways_span').start, 'bigint');
  assert.throws(() => declare('int f(void);', { bigint: 0 }), { name: 'TypeError', message: 'declare: bigint must be a boolean' });
  assert.throws(() => declare('int f(void);', { big: false }), { name: 'TypeError', message: 'declare: unknown option "big"' });
});

test('Pointers of a library or a view resolve type names in their declarations', () => {
  assert.equal(lib.symbol('ways_limb_bits').read('int'), 64);
  const names = c.view(lib.ways_names(), 'const char *', 3);
  assert.deepEqual(c.addressOf(names).readArray(), ['alpha', 'beta', 'gamma']);
  assert.equal(c.addressOf(names).read('const char *'), 'alpha');
});
