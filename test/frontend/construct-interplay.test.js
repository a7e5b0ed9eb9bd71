'use strict';
// Header constructs meeting one another: bit-fields inside anonymous
// members and beside aligned attributes, asm labels on variables, inline
// bodies in the tolerant mode and in `cc -E -dD` output. Layouts are
// gcc's own (skipped without a compiler): every bit-field is set to all
// ones through a view and the bytes compared with those gcc stores.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { flatFields } = require('../../lib/types/model');
const { fixturePath } = require('../support/ffi');
const { compiledValues, hasCompiler, NO_COMPILER } = require('../support/compiler');

// Sizes, alignments, byte offsets of the other members, and the bytes of
// the record with each bit-field alone set to all ones, by the front end
// and by gcc over the same text.
function compareBits(text, types) {
  const set = declare(text);
  const expressions = [];
  const ours = [];
  for (const name of types) {
    const size = set.sizeof(name);
    expressions.push(`sizeof(${name})`, `_Alignof(${name})`);
    ours.push(size, set.alignof(name));
    for (const field of flatFields(set.type(name))) {
      if (field.bitWidth === undefined) {
        expressions.push(`offsetof(${name}, ${field.name})`);
        ours.push(set.offsetof(name, field.name));
        continue;
      }
      const view = set.alloc(name);
      view[field.name] = field.type.name.startsWith('unsigned') ? 2 ** field.bitWidth - 1 : -1;
      const bytes = set.addressOf(view).bytes(size);
      for (let i = 0; i < size; i++) {
        expressions.push(`({ union { ${name} t; unsigned char b[sizeof(${name})]; } u; __builtin_memset(&u, 0, sizeof u); u.t.${field.name} = -1; u.b[${i}]; })`);
        ours.push(bytes[i]);
      }
    }
  }
  assert.deepEqual(ours, compiledValues(text, expressions), text);
}

const BIT_LAYOUTS = [
  ['bit-fields in anonymous struct and union members',
    'struct s { int a; struct { unsigned x : 3, y : 5; }; union { unsigned z : 4; int w; }; char tail; };', ['struct s']],
  ['an anonymous member after a bit-field, an unnamed zero-width one between',
    'struct t { unsigned a : 4; unsigned : 0; struct { unsigned char b : 2; short c : 9; }; };', ['struct t']],
  ['an aligned record of bit-fields', 'struct __attribute__((aligned(16))) b { int a : 3; int c : 7; };', ['struct b']],
  ['an aligned bit-field starts at its alignment',
    'struct c { char c; int x : 4 __attribute__((aligned(8))); int y : 4; };', ['struct c']],
  ['a packed record of bit-fields', 'struct d { char c; int x : 4; int y : 30; } __attribute__((packed));', ['struct d']],
  ['a packed bit-field', 'struct e { char c; int x : 30 __attribute__((packed)); };', ['struct e']],
  ['an aligned anonymous member holding a bit-field',
    'struct f { char c; struct { char k; int x : 20; } __attribute__((aligned(8))); };', ['struct f']],
];

test('bit-fields with anonymous members and aligned or packed attributes are laid out as gcc lays them out',
  { skip: hasCompiler() ? false : NO_COMPILER }, async (t) => {
    for (const [name, text, types] of BIT_LAYOUTS) await t.test(name, () => compareBits(text, types));
  });

test('bit-fields inside anonymous members read and write by their names, as values too', () => {
  const c = declare('struct s { int a; struct { unsigned x : 3, y : 5; }; union { unsigned z : 4; int w; }; };');
  const v = c.alloc('struct s');
  v.x = 5;
  v.y = 17;
  v.z = 9;
  assert.deepEqual(c.toObject(v), { a: 0, x: 5, y: 17, z: 9, w: 9 });
  assert.throws(() => { v.y = 32; }, RangeError);
  assert.throws(() => c.offsetof('struct s', 'x'), /"x" of struct s is a bit-field/);
  const copy = c.alloc('struct s');
  const value = { a: 1, x: 2, y: 3, z: 4 };
  for (const [key, field] of Object.entries(value)) copy[key] = field;
  assert.deepEqual(c.toObject(copy), { ...value, w: 4 });
});

test('bit-field records pass by value unless an attribute moved them from where libffi would put them', () => {
  const libc = process.platform === 'win32' ? 'msvcrt.dll' : null;
  const bind = (text) => () => declare(`${text} struct r abs(struct r);`).open(libc).abs({ a: 1 });
  // abs takes an int: what it is called with does not matter, only whether
  // the record's type is refused before the call.
  for (const text of ['struct r { int a : 3; int b : 5; };', 'struct r { int a; struct { int x : 3; }; };']) {
    assert.throws(bind(text), /field "[bx]" of struct .* is missing/, text);
  }
  for (const text of ['struct __attribute__((aligned(16))) r { int a : 3; };', 'struct r { char a; int x : 4 __attribute__((aligned(8))); };']) {
    assert.throws(bind(text), /over-aligned by an attribute, cannot be passed or returned by value/, text);
  }
});

test('an asm label on a variable reads the labelled symbol, as glibc redirects names', () => {
  const c = declare(`
    extern int the_int __asm__("" "var_int");
    extern int gone __asm("no_such_variable_here");
    int var_read_int(void);
    #define ALIAS the_int
  `);
  const lib = c.open(fixturePath());
  assert.equal(lib.the_int, 42);
  lib.the_int = 7;
  assert.equal(lib.var_read_int(), 7);
  assert.equal(lib.ALIAS, 7);
  assert.equal(lib.symbol('the_int').address, lib.symbol('var_int').address);
  assert.deepEqual([lib.has('the_int'), lib.has('gone')], [true, false]);
  assert.throws(() => lib.gone, /symbol no_such_variable_here \(gone's asm label\) not found/);
  lib.the_int = 42;
  assert.throws(() => declare('static int hidden;'), /static variable 'hidden' is not supported: it has no symbol/);
});

test('the tolerant mode passes over an inline function it cannot read and keeps those it can', () => {
  const c = declare(`
    static inline __m128 bad(__m128 v) { return v; }
    int abs(int);
    static inline int good(int x) { if (x) { return 1.5f16 > 0; } return 0; }
    extern __inline int __attribute__((__gnu_inline__)) also(int x) { return __builtin_thing(x); }
    static inline int unbalanced(int x) { { return x; }
  `, { skip: true });
  assert.deepEqual(c.skipped.map((s) => [s.kind, s.name]), [['declaration', 'bad'], ['declaration', 'unbalanced']]);
  assert.match(c.skipped[0].reason, /unknown type name '__m128'/);
  assert.match(c.skipped[1].reason, /the function body does not end/);
  const lib = c.open(process.platform === 'win32' ? 'msvcrt.dll' : null);
  assert.equal(lib.abs(-2), 2);
  assert.throws(() => lib.good, /good is static in the header: it has no symbol to bind/);
  assert.equal(typeof lib.also, 'function');
});

test('preprocessor lines inside an inline body run where they stand, as cc -E -dD writes them', () => {
  const c = declare([
    '#define WIDTH 4',
    'static inline int f(int x) {',
    '#define INNER 3',
    '# 40 "inner.h"',
    '  return x + INNER;',
    '}',
    '_Static_assert(INNER == 3, "inner");',
    'struct flags { unsigned a : WIDTH; struct { unsigned b : WIDTH * INNER; }; } __attribute__((aligned(8)));',
    'typedef __typeof__(f) f_type;',
    '#undef INNER',
    'int g(int);',
  ].join('\n'));
  assert.equal(c.constants.WIDTH, 4);
  assert.equal(c.constants.INNER, undefined);
  assert.deepEqual(flatFields(c.type('struct flags')).map((f) => [f.name, f.bitOffset, f.bitWidth]), [['a', 0, 4], ['b', 32, 12]]);
  assert.equal(c.alignof('struct flags'), 8);
  assert.equal(c.type('f_type').name, 'int (int)');
  assert.throws(() => declare('int f(void) {\n# 7 "x.h"\n  return ; \n} int q = 1;'), /initializers are not supported \(x\.h:8:/);
});

test('an unsafe 64-bit Number in an anonymous member is named by its field, as the record names its own', () => {
  const text = 'struct s { int a; struct { int b; long long big; }; };';
  const numbers = declare(text, { bigint: false });
  const memory = numbers.alloc('struct s');
  declare(text).view(numbers.addressOf(memory), 'struct s').big = 2n ** 60n;
  assert.throws(() => numbers.toObject(memory), { name: 'RangeError', message: /^struct s: field big: 1152921504606846976 is beyond/ });
  assert.throws(() => memory.big, { name: 'RangeError', message: /^struct s\.big: 1152921504606846976 is beyond/ });
});
