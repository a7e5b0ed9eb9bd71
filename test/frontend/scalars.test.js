'use strict';
// Every scalar type at its limits through the fixture's echo functions, and
// the values each type refuses, as tables.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const SCALARS = {
  char: 'char', schar: 'signed char', uchar: 'unsigned char', short: 'short', ushort: 'unsigned short',
  int: 'int', uint: 'unsigned int', long: 'long', ulong: 'unsigned long', llong: 'long long',
  size: 'size_t', wchar: 'wchar_t', bool: 'bool',
};

const c = declare(`
  ${Object.entries(SCALARS).map(([short, name]) => `
    ${name} echo_${short}(${name} value);
    long long echo_widen_${short}(${name} value);`).join('')}
  float echo_float(float value);
  double echo_double(double value);
  unsigned long long echo_ullong(unsigned long long value);
  double echo_float_to_double(float value);
  void *echo_pointer(void *value);
`);
const lib = c.open(fixturePath());
const type = (name) => c.type(name);

// The limits of a C integer type of `bits` as the front end gives them.
function limits(bits, signed) {
  if (bits === 64) return signed ? [-(2n ** 63n), 2n ** 63n - 1n, -1n] : [0n, 2n ** 64n - 1n];
  return signed ? [-(2 ** (bits - 1)), 2 ** (bits - 1) - 1, -1] : [0, 2 ** bits - 1];
}

test('every integer type echoes its limits and widens them with their sign', () => {
  for (const [short, name] of Object.entries(SCALARS)) {
    if (name === 'bool') continue;
    const { bits, signed } = type(name);
    for (const value of limits(bits, signed)) {
      assert.equal(lib[`echo_${short}`](value), value, `${name} ${value}`);
      assert.equal(lib[`echo_widen_${short}`](value), BigInt.asIntN(64, BigInt(value)), `${name} ${value} widened`);
    }
  }
});

test('64-bit integers take safe-integer Numbers and give BigInt', () => {
  assert.equal(lib.echo_llong(-(2 ** 53) + 1), -(2n ** 53n) + 1n);
  assert.equal(lib.echo_ullong(2 ** 53 - 1), 2n ** 53n - 1n);
  assert.equal(lib.echo_ullong(2n ** 64n - 1n), 2n ** 64n - 1n);
  assert.equal(lib.echo_size(5), 5n);
});

test('bool, float, double and void * keep their values', () => {
  assert.equal(lib.echo_bool(true), true);
  assert.equal(lib.echo_bool(false), false);
  assert.equal(lib.echo_widen_bool(true), 1n);
  for (const value of [0.5, -3.4028234663852886e38, 1.401298464324817e-45, Infinity, -Infinity]) {
    assert.equal(lib.echo_float(value), value);
  }
  assert.ok(Number.isNaN(lib.echo_float(NaN)));
  assert.ok(Object.is(lib.echo_float(-0), -0));
  assert.equal(lib.echo_float(0.1), Math.fround(0.1));
  assert.equal(lib.echo_float_to_double(0.1), Math.fround(0.1));
  for (const value of [Number.MAX_VALUE, -Number.MIN_VALUE, 1 / 3]) assert.equal(lib.echo_double(value), value);
  assert.equal(lib.echo_pointer(null), null);
  const buffer = Buffer.alloc(4);
  const pointer = lib.echo_pointer(buffer);
  assert.equal(pointer.address, require('../../pelmor').address(buffer));
  assert.ok(lib.echo_pointer(pointer).equals(pointer));
});

test('a float takes every Number that rounds to a finite float, as C rounds FLT_MAX\'s literals', () => {
  const FLT_MAX = Math.fround(3.4028234663852886e38);
  const overflow = 2 ** 128 - 2 ** 103; // FLT_MAX and half its last place: the tie rounds to infinity
  const cases = [
    ['FLT_MAX', FLT_MAX, FLT_MAX],
    ['the 8-digit literal', 3.4028235e38, FLT_MAX],
    ['the 9-digit literal', 3.40282347e38, FLT_MAX],
    ['the largest double that rounds to FLT_MAX', overflow - 2 ** 75, FLT_MAX],
    ['the smallest double that rounds to infinity', overflow, RangeError],
    ['2 ** 128', 2 ** 128, RangeError],
    ['the largest double', Number.MAX_VALUE, RangeError],
    ['infinity itself', Infinity, Infinity],
    ['NaN', NaN, NaN],
  ];
  for (const [name, magnitude, expected] of cases) {
    for (const sign of [1, -1]) {
      const value = sign * magnitude;
      if (expected === RangeError) {
        assert.throws(() => lib.echo_float_to_double(value),
          { name: 'RangeError', message: `echo_float_to_double: parameter 1 (value): ${value} is out of range for float` }, name);
        continue;
      }
      // What C received, widened to double on its side.
      assert.ok(Object.is(lib.echo_float_to_double(value), sign * expected), `${name}, sign ${sign}`);
      assert.ok(Object.is(lib.echo_float(value), Math.fround(value)), `${name}, sign ${sign}, echoed`);
    }
  }
});

// [function, argument, error class, message after "<function>: parameter 1 (value): "]
const REFUSED = [
  // plain char is signed on x86-64 and Windows, unsigned on AArch64 Linux
  ['echo_char', 256, RangeError, /256 is out of range for char \((-128 to 127|0 to 255)\)/],
  ['echo_char', c.type('char').signed ? -129 : -1, RangeError, /is out of range for char/],
  ['echo_schar', -129, RangeError, /-129 is out of range for signed char \(-128 to 127\)/],
  ['echo_uchar', -1, RangeError, /-1 is out of range for unsigned char \(0 to 255\)/],
  ['echo_short', 32768, RangeError, /32768 is out of range for short/],
  ['echo_ushort', 65536, RangeError, /65536 is out of range for unsigned short/],
  ['echo_int', 2 ** 31, RangeError, /2147483648 is out of range for int \(-2147483648 to 2147483647\)/],
  ['echo_int', 1.5, RangeError, /1\.5 is not an integer \(int\)/],
  ['echo_int', NaN, RangeError, /NaN is not an integer/],
  ['echo_int', '1', TypeError, /expected an integer Number for int, got a string/],
  ['echo_int', 1n, TypeError, /expected an integer Number for int, got bigint 1/],
  ['echo_uint', -1, RangeError, /-1 is out of range for unsigned int \(0 to 4294967295\)/],
  ['echo_llong', 2n ** 63n, RangeError, /9223372036854775808 is out of range for long long/],
  ['echo_llong', 2 ** 53, RangeError, /is not a safe integer; pass a BigInt/],
  ['echo_ullong', -1n, RangeError, /-1 is out of range for unsigned long long \(0 to 18446744073709551615\)/],
  ['echo_ullong', -1, RangeError, /-1 is out of range for unsigned long long/],
  ['echo_size', 0.5, RangeError, /0\.5 is not an integer \(size_t\)/],
  ['echo_llong', null, TypeError, /expected a BigInt or an integer Number for long long, got null/],
  ['echo_float', 1e39, RangeError, /1e\+39 is out of range for float/],
  ['echo_float', '1', TypeError, /expected a Number for float, got a string/],
  ['echo_double', 1n, TypeError, /expected a Number for double, got bigint 1/],
  ['echo_bool', 1, TypeError, /expected a boolean, got number 1/],
  ['echo_pointer', 5, TypeError, /expected a pointer, a Buffer, a TypedArray, an ArrayBuffer, memory or null, got number 5/],
  ['echo_pointer', 'text', TypeError, /expected a pointer.*got a string/],
  ['echo_pointer', {}, TypeError, /expected a pointer.*got an object/],
];

test('values a type cannot hold are refused with the function and parameter named', () => {
  for (const [fn, value, ErrorClass, message] of REFUSED) {
    assert.throws(() => lib[fn](value), (error) => {
      assert.equal(error.constructor, ErrorClass, `${fn}(${String(value)})`);
      assert.ok(error.message.startsWith(`${fn}: parameter 1 (value): `), error.message);
      assert.match(error.message, message);
      return true;
    });
  }
});

test('wrong argument counts are a TypeError naming the function', () => {
  assert.throws(() => lib.echo_int(), { name: 'TypeError', message: 'echo_int: expected 1 argument, got 0' });
  assert.throws(() => lib.echo_int(1, 2), { name: 'TypeError', message: 'echo_int: expected 1 argument, got 2' });
});
