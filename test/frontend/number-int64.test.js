'use strict';
// 64-bit integers read as Numbers ({ bigint: false }), from results and from
// memory: exact on both sides of 2^31 and 2^32, and a RangeError past 2^53.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const numbers = declare(`
  size_t echo_size(size_t value);
  unsigned long long echo_ullong(unsigned long long value);
  long long echo_llong(long long value);
`, { bigint: false });
const lib = numbers.open(fixturePath());

const UNSIGNED = [0, 1, 2 ** 31 - 1, 2 ** 31, 2 ** 32 - 1, 2 ** 32, 2 ** 32 + 1, 2 ** 53 - 1];
const SIGNED = [...UNSIGNED, -1, -(2 ** 31), -(2 ** 31) - 1, -(2 ** 32) + 1, -(2 ** 32), -(2 ** 53 - 1)];
const CASES = [
  ['size_t', lib.echo_size, UNSIGNED, 2n ** 64n - 1n],
  ['unsigned long long', lib.echo_ullong, UNSIGNED, 2n ** 53n],
  ['long long', lib.echo_llong, SIGNED, -(2n ** 53n)],
];

test('64-bit integers read as Numbers are exact on both sides of 32 bits', () => {
  for (const [type, echo, values] of CASES) {
    const cell = numbers.alloc(type);
    for (const value of values) {
      assert.equal(echo(value), value, `${type} result ${value}`);
      cell.value = value;
      assert.equal(cell.value, value, `${type} in memory ${value}`);
    }
  }
});

// The same memory through a BigInt declaration: the bits a Number is
// written as, and the Number read from given bits, each checked on its own
// (an echo alone would pass a writer and a reader wrong the same way).
test('64-bit Numbers are stored as the same bits as their BigInts', () => {
  const bigints = declare('int unused(void);');
  for (const [type, , values] of CASES) {
    const cell = numbers.alloc(type);
    const bits = bigints.view(numbers.addressOf(cell), type);
    for (const value of values) {
      cell.value = value;
      assert.equal(bits.value, BigInt(value), `${type} written as ${value}`);
      bits.value = BigInt(value);
      assert.equal(cell.value, value, `${type} read from ${value}`);
    }
  }
});

test('a 64-bit integer past the safe integers is refused when read as a Number', () => {
  for (const [type, echo, , unsafe] of CASES) {
    assert.throws(() => echo(unsafe), { name: 'RangeError', message: new RegExp(`^echo_\\w+: result: ${unsafe} is beyond`) }, type);
  }
});
