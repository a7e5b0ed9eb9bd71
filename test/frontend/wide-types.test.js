'use strict';
// Bit-fields, flexible array members, long double, __int128, _Complex and
// the _FloatN types through memory and calls. Their layouts are compared
// with the compiler's in layout-types.test.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');
const { floatType } = require('../../lib/types/model');
const { wideFloatCodec } = require('../../lib/memory/codec-wide');
const { hostPlatform, PLATFORMS } = require('../../lib/types/platform');
const { Scope, parse, parseType } = require('../../lib/declare');

const platform = hostPlatform();
const windows = process.platform === 'win32';

const c = declare(`
  enum level { LOW, MID, HIGH };
  enum sign { NEG = -1, POS = 1 };
  struct bits_flags { unsigned mode : 3; int delta : 7; char tag; unsigned long long big : 40; _Bool on : 1; };
  struct bits_mixed { short level : 5; unsigned count : 11; double weight; };
  struct bits_kinds { signed char c : 4; enum level l : 2; enum sign s : 2; long long ll : 33; int : 5; int : 0; bool b : 1; };
  union bits_union { unsigned low : 4; unsigned char byte; };
  struct packet { short len; char kind; int data[]; };

  long long bits_flags_sum(int before, struct bits_flags f, double after);
  struct bits_flags bits_flags_next(struct bits_flags f);
  struct bits_mixed bits_mixed_scale(int k, struct bits_mixed m, float f);
  long double wide_ld_add(long double a, double b, int c);
  long double wide_ld_third(void);
  int wide_ld_equals(long double a, double b);
  long double wide_ld_above(double a);
  __int128 wide_i128_mul(__int128 a, long long b);
  unsigned __int128 wide_u128_shift(int before, unsigned __int128 a, int s);
  long double wide_ld_apply(long double (*f)(long double, int), long double x);
  struct bits_flags bits_flags_apply(struct bits_flags (*f)(struct bits_flags), struct bits_flags x);
`);
const lib = c.open(fixturePath());

test('bit-fields read and write their own bits through a view', () => {
  const k = c.alloc('struct bits_kinds');
  const raw = c.view(c.addressOf(k), `unsigned char[${c.sizeof('struct bits_kinds')}]`);
  k.c = -8;
  k.l = 3; // an enum without negative members is unsigned, as GCC has it
  k.s = -1;
  k.ll = -(2n ** 32n);
  k.b = true;
  assert.deepEqual(c.toObject(k), { c: -8, l: 3, s: -1, ll: -(2n ** 32n), b: true });
  // Writing one field leaves its neighbours' bits as they were.
  const before = [...raw];
  k.c = 7;
  assert.equal(k.l, 3);
  assert.equal(k.s, -1);
  assert.equal(k.c, 7);
  k.c = -8;
  assert.deepEqual([...raw], before);
  assert.deepEqual(c.type('struct bits_kinds').fields.map((f) => f.name), ['c', 'l', 's', 'll', 'b'], 'unnamed bit-fields are no fields');

  const u = c.alloc('union bits_union');
  u.byte = 0xab;
  assert.equal(u.low, 0xb);
  u.low = 5;
  assert.equal(u.byte, 0xa5);
});

test('a value out of a bit-field\'s range is an error naming the field', () => {
  const k = c.alloc('struct bits_kinds');
  const cases = [
    ['c', 8, RangeError, 'struct bits_kinds.c: 8 is out of range for a 4-bit field of signed char (-8 to 7)'],
    ['l', 4, RangeError, 'struct bits_kinds.l: 4 is out of range for a 2-bit field of enum level (0 to 3)'],
    ['s', -3, RangeError, 'struct bits_kinds.s: -3 is out of range for a 2-bit field of enum sign (-2 to 1)'],
    ['ll', 2n ** 32n, RangeError, 'struct bits_kinds.ll: 4294967296 is out of range for a 33-bit field of long long (-4294967296 to 4294967295)'],
    ['c', 1.5, RangeError, 'struct bits_kinds.c: 1.5 is not an integer (a 4-bit field of signed char (-8 to 7))'],
    ['c', 1n, TypeError, 'struct bits_kinds.c: expected an integer Number for a 4-bit field of signed char (-8 to 7), got bigint 1'],
    ['b', 1, TypeError, 'struct bits_kinds.b: expected a boolean, got number 1'],
  ];
  for (const [field, value, Type, message] of cases) {
    assert.throws(() => { k[field] = value; }, { name: Type.name, message });
  }
  assert.deepEqual(c.toObject(k), { c: 0, l: 0, s: 0, ll: 0n, b: false }, 'a refused value writes nothing');
  assert.throws(() => lib.bits_flags_next({ mode: 8, delta: 0, tag: 0, big: 0n, on: false }),
    { name: 'RangeError', message: /bits_flags_next: parameter 1 \(f\)\.mode: 8 is out of range for a 3-bit field of unsigned int \(0 to 7\)/ });
});

test('offsetof refuses a bit-field, as C does', () => {
  // Microsoft's rules give the unsigned bit-fields a unit of 4 bytes.
  assert.equal(c.offsetof('struct bits_flags', 'tag'), platform.bitFields === 'ms' ? 4 : 2);
  assert.throws(() => c.offsetof('struct bits_flags', 'delta'),
    { name: 'TypeError', message: 'offsetof: "delta" of struct bits_flags is a bit-field, which has no byte offset' });
});

test('structs with bit-fields pass and return by value', () => {
  const f = { mode: 5, delta: -60, tag: 9, big: 2n ** 39n + 3n, on: true };
  const expected = 2n * 10n ** 12n + 5n - 600n + 9000n + (2n ** 39n + 3n) * 100000n + 7n + 100n;
  assert.equal(lib.bits_flags_sum(2, f, 100.5), expected);
  assert.deepEqual(lib.bits_flags_next(f), { mode: 6, delta: 60, tag: 10, big: 2n ** 39n + 4n, on: false });
  assert.deepEqual(lib.bits_flags_next({ mode: 7, delta: -64, tag: 41, big: 2n ** 40n - 1n, on: false }),
    { mode: 0, delta: -64, tag: 42, big: 0n, on: true });
  assert.deepEqual(lib.bits_mixed_scale(3, { level: -5, count: 2000, weight: 1.5 }, 2), { level: -15, count: 2003, weight: 3 });
});

test('callbacks take and give long doubles and structs with bit-fields', () => {
  const seen = [];
  assert.equal(lib.wide_ld_apply((x, k) => {
    seen.push(x, k);
    return x / 4;
  }, 0.1), 0.05);
  assert.deepEqual(seen, [0.1, 3]);
  const f = { mode: 2, delta: -3, tag: 4, big: 5n, on: true };
  assert.deepEqual(lib.bits_flags_apply((g) => ({ ...g, mode: g.mode + 5, delta: g.delta * 20 }), f),
    { mode: 7, delta: -60, tag: 4, big: 5n, on: true });
});

test('a flexible array member takes no room; a view or allocation gives it a count', () => {
  assert.equal(c.sizeof('struct packet'), 4);
  assert.equal(c.offsetof('struct packet', 'data'), 4);
  const p = c.alloc('struct packet', { flexible: 3 });
  p.len = 3;
  assert.equal(p.data.length, 3);
  p.data.set(2, -7);
  const again = c.view(c.addressOf(p), 'struct packet', { flexible: 3 });
  assert.deepEqual([...again.data], [0, 0, -7]);
  assert.equal(c.alloc('struct packet').data.length, 0);
  // Values (toObject, arguments, results) leave it out.
  assert.deepEqual(c.toObject(p), { len: 3, kind: 0 });
  assert.throws(() => c.alloc('struct packet[1]').set(0, { len: 1, kind: 0, data: [] }),
    { name: 'TypeError', message: /"data" of struct packet is a flexible array member, which values leave out: write it through a view/ });
  assert.throws(() => c.alloc('struct bits_flags', { flexible: 1 }),
    { name: 'TypeError', message: 'alloc: flexible: struct bits_flags has no flexible array member' });
  assert.throws(() => c.alloc('struct packet', { flexible: -1 }),
    { name: 'RangeError', message: 'alloc: flexible must be a non-negative integer' });
  assert.throws(() => c.view(c.addressOf(p), 'struct packet', { count: 1 }),
    { name: 'TypeError', message: 'view: count must be a number or { flexible: n }' });
});

test('long double and __int128 are laid out by the target', () => {
  const longDouble = { x87: [16, 16], binary128: [16, 16], binary64: [8, 8] }[platform.longDouble];
  assert.deepEqual([c.sizeof('long double'), c.alignof('long double')], longDouble);
  assert.deepEqual([c.sizeof('__int128'), c.alignof('unsigned __int128')], [16, 16]);
  assert.deepEqual([c.sizeof('_Complex long double'), c.sizeof('_Complex float'), c.alignof('_Complex double')],
    [2 * longDouble[0], 8, 8]);
});

test('long double takes Numbers exactly and gives them rounded to nearest', () => {
  assert.equal(lib.wide_ld_equals(0.1, 0.1), 1);
  assert.equal(lib.wide_ld_equals(-5e-324, -5e-324), 1);
  assert.equal(lib.wide_ld_add(0.5, 0.25, 2), 2.75);
  assert.equal(lib.wide_ld_third(), 1 / 3);
  assert.equal(lib.wide_ld_above(1), 1, '1 + 2^-60 rounds to 1');
  assert.equal(lib.wide_ld_add(Infinity, 1, 0), Infinity);
  assert.ok(Number.isNaN(lib.wide_ld_add(NaN, 0, 0)));
  const cell = c.alloc('long double');
  cell.value = -1e-310;
  assert.equal(cell.value, -1e-310);
  assert.throws(() => lib.wide_ld_add(1n, 0, 0), { name: 'TypeError', message: /wide_ld_add: parameter 1 \(a\): expected a Number for long double, got bigint 1/ });
});

// The conversions of both wide formats, whatever the host's: values read
// from memory holding these bits, rounded to the nearest double.
test('x87 extended and binary128 values round to the nearest double, ties to even', () => {
  const x87 = (sign, exponent, significand) => {
    const b = Buffer.alloc(16);
    b.writeBigUInt64LE(significand, 0);
    b.writeUInt16LE((sign << 15) | exponent, 8);
    return b;
  };
  const quad = (sign, exponent, fraction) => {
    const b = Buffer.alloc(16);
    b.writeBigUInt64LE(fraction & (2n ** 64n - 1n), 0);
    b.writeBigUInt64LE((BigInt((sign << 15) | exponent) << 48n) | (fraction >> 64n), 8);
    return b;
  };
  const ONE = 16383;
  const cases = [
    // [x87 bytes, binary128 bytes, the double]
    [x87(0, ONE, 1n << 63n), quad(0, ONE, 0n), 1],
    [x87(0, ONE, (1n << 63n) | (1n << 10n)), quad(0, ONE, 1n << 59n), 1], // 1 + 2^-53: a tie, to even
    [x87(0, ONE, (1n << 63n) | (3n << 10n)), quad(0, ONE, 3n << 59n), 1 + 2 ** -51], // 1 + 3 * 2^-53: a tie, to even
    [x87(0, ONE, (1n << 63n) | (1n << 10n) | 1n), quad(0, ONE, (1n << 59n) | 1n), 1 + 2 ** -52], // just above the tie
    [x87(1, ONE + 1024, 1n << 63n), quad(1, ONE + 1024, 0n), -Infinity],
    [x87(0, ONE - 1075, 1n << 63n), quad(0, ONE - 1075, 0n), 0], // 2^-1075: a tie with 0
    [x87(0, ONE - 1075, 3n << 62n), quad(0, ONE - 1075, 1n << 111n), 2 ** -1074],
    [x87(0, 0, 1n), quad(0, 0, 1n), 0], // the smallest subnormals
    [x87(0, 0x7fff, 1n << 63n), quad(0, 0x7fff, 0n), Infinity],
    [x87(0, 0x7fff, 3n << 62n), quad(0, 0x7fff, 1n << 111n), NaN],
  ];
  const codecs = [wideFloatCodec(floatType('long double', 80)), wideFloatCodec(floatType('long double', 128))];
  for (const [i, bytes] of [0, 1].map((j) => [j, cases.map((k) => k[j])])) {
    bytes.forEach((b, n) => {
      const got = codecs[i].read(new DataView(b.buffer, b.byteOffset, 16), 0);
      assert.ok(Object.is(got, cases[n][2]), `${i ? 'binary128' : 'x87'} case ${n}: ${got}`);
    });
  }
  // Every double goes in exactly and comes back as itself.
  for (const codec of codecs) {
    for (const value of [0, -0, 1, -2.5, 0.1, Number.MAX_VALUE, Number.MIN_VALUE, 2.2250738585072014e-308, -Infinity]) {
      const dv = new DataView(new ArrayBuffer(16));
      codec.write(dv, 0, value, 'test');
      assert.ok(Object.is(codec.read(dv, 0), value), `${value}`);
    }
  }
});

// The C library's long double functions; Windows' msvcrt has none.
test('libm and libc long double functions', { skip: windows && 'msvcrt has no long double functions' }, () => {
  const m = declare(`
    long double sqrtl(long double x);
    long double ldexpl(long double x, int e);
    long double nextafterl(long double x, long double y);
    long double strtold(const char *s, char **end);
    _Float64 sqrt(_Float64 x);
    _Float32 sqrtf(_Float32 x);
  `).open(process.platform === 'darwin' ? null : 'libm.so.6');
  assert.equal(m.sqrtl(2), Math.SQRT2);
  assert.equal(m.ldexpl(1, 16000), Infinity);
  assert.equal(m.ldexpl(1, -16000), 0);
  assert.equal(m.ldexpl(3, -1076), 2 ** -1074);
  assert.equal(m.nextafterl(1, 2), platform.longDouble === 'binary64' ? 1 + 2 ** -52 : 1);
  assert.equal(m.sqrt(9), 3);
  assert.equal(m.sqrtf(2), Math.fround(Math.SQRT2));
  const libc = declare('long double strtold(const char *s, char **end);').open(process.platform === 'darwin' ? null : 'libc.so.6');
  assert.equal(libc.strtold('0.1', null), 0.1);
  assert.equal(libc.strtold('1e5000', null), Infinity);
  assert.equal(libc.strtold('0x1.00000000000008p0', null), 1, 'a tie rounds to even');
});

test('__int128 passes as BigInt where libffi can pass it, and is refused when bound elsewhere', () => {
  const cell = c.alloc('__int128');
  cell.value = -(2n ** 127n);
  assert.equal(cell.value, -(2n ** 127n));
  assert.throws(() => { cell.value = 2n ** 127n; }, { name: 'RangeError', message: /out of range for __int128/ });
  const u = c.alloc('unsigned __int128');
  u.value = 2n ** 128n - 1n;
  assert.equal(u.value, 2n ** 128n - 1n);
  if (platform.int128Calls) {
    assert.equal(lib.wide_i128_mul(2n ** 100n + 1n, -3n), -3n * (2n ** 100n + 1n));
    assert.equal(lib.wide_u128_shift(7, 1n, 127), 2n ** 127n + 7n);
    assert.equal(lib.wide_u128_shift(1, 3, 64), 3n * 2n ** 64n + 1n);
  } else {
    assert.throws(() => lib.wide_i128_mul, {
      name: 'TypeError', message: `wide_i128_mul: result: __int128 cannot be passed or returned on ${platform.name}: libffi has no type that passes it as the C compiler does`,
    });
  }
});

test('a type that is laid out only is an error when a function using it is bound', () => {
  const d = declare(`
    _Complex double echo_strlen(_Complex double z);
    struct holds { int n; _Complex float z; };
    void echo_wcslen(struct holds h);
    int echo_char16_len(_Float16 h);
    _Float128 echo_text(int which);
  `);
  const fixture = d.open(fixturePath());
  const cases = [
    ['echo_strlen', 'echo_strlen: result: _Complex double cannot be passed or returned: complex values are laid out only'],
    ['echo_wcslen', 'echo_wcslen: parameter 1: _Complex float cannot be passed or returned: complex values are laid out only'],
    ['echo_char16_len', `echo_char16_len: parameter 1: _Float16 cannot be passed or returned on ${platform.name}: libffi has no type for it`],
  ];
  if (platform.longDouble !== 'binary128') {
    cases.push(['echo_text', `echo_text: result: _Float128 cannot be passed or returned on ${platform.name}: libffi has no type for it`]);
  }
  for (const [name, message] of cases) assert.throws(() => fixture[name], { name: 'TypeError', message });
  // Memory holding one is usable; the value itself is not.
  const h = d.alloc('struct holds');
  h.n = 4;
  assert.equal(h.n, 4);
  assert.throws(() => h.z, { name: 'TypeError', message: 'values of type _Complex float cannot be read or written: it is laid out only' });
});

test('the object form declares bit-fields as the C form does', () => {
  const text = declare('struct fl { unsigned mode : 3; int : 0; bool on : 1; char : 2; int n; };').type('struct fl');
  const object = declare({
    struct: 'fl',
    fields: [['mode', 'unsigned', 3], { type: 'int', bits: 0 }, { name: 'on', type: 'bool', bits: 1 }, { type: 'char', bits: 2 }, ['n', 'int']],
  }).type('struct fl');
  assert.deepEqual([object.size, object.align, object.fields], [text.size, text.align, text.fields]);
  assert.throws(() => declare({ struct: 'z', fields: [['a', 'int', 33]] }),
    { name: 'TypeError', message: "fromObject (struct z).fields.a: bit-field 'a' is 33 bits wide, wider than 'int' (32)" });
  assert.throws(() => declare({ struct: 'z', fields: [{ type: 'int', bits: 'x' }] }),
    { name: 'TypeError', message: "fromObject (struct z).fields[0]: bits must be an integer, got 'x'" });
});

// Each named target's layouts, as its compiler gives them (GCC 12 for
// x86-64 Linux, mingw-w64's GCC for Windows x64, the aarch64 cross GCC for
// arm64 Linux: sizeof and _Alignof of these structs), in any process.
test('every named target lays out bit-fields and the wide types by its own ABI', () => {
  const SOURCE = `
    struct u1 { char a; int : 3; char b; };
    struct u3 { char a; int : 0; };
    struct u4 { char a : 2; int : 0; char b; };
    struct u8 { char a : 3; short b : 9; long long c : 40; };
    #pragma pack(push, 2)
    struct u9 { char a; int b : 20; char c; };
    #pragma pack(pop)
    struct u12 { char a : 3; char : 0; char b : 2; int c : 3; };
  `;
  const names = ['struct u1', 'struct u3', 'struct u4', 'struct u8', 'struct u9', 'struct u12', 'long double', '_Float64x', '__int128'];
  const EXPECTED = {
    'linux-x64': [[3, 1], [4, 1], [5, 1], [8, 8], [6, 2], [4, 4], [16, 16], [16, 16], [16, 16]],
    'win32-x64': [[12, 4], [1, 1], [8, 4], [16, 8], [8, 2], [8, 4], [16, 16], [16, 16], [16, 16]],
    'linux-arm64': [[4, 4], [4, 4], [8, 4], [8, 8], [6, 2], [4, 4], [16, 16], [16, 16], [16, 16]],
  };
  for (const [name, expected] of Object.entries(EXPECTED)) {
    const scope = new Scope([], { platform: PLATFORMS[name] });
    parse(SOURCE, scope);
    const got = names.map((n) => {
      const type = parseType(n, scope);
      return [type.size, type.align];
    });
    assert.deepEqual(got, expected, name);
  }
  const bits = (name) => parseType('long double', new Scope([], { platform: PLATFORMS[name] })).bits;
  assert.deepEqual(Object.keys(PLATFORMS).map(bits), [80, 128, 80, 64, 80]);
  assert.deepEqual(Object.keys(PLATFORMS), ['linux-x64', 'linux-arm64', 'win32-x64', 'darwin-arm64', 'darwin-x64']);
});
