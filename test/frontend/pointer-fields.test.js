'use strict';
// A Pointer argument passes the address and type the Pointer was made
// with. Accessors defined on the object itself or by a subclass (address,
// target, released) are never read: one could run JavaScript after the
// Pointer's memory was checked, and detach it, or name another type.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer } = require('../../lib');
const { fixturePath } = require('../support/ffi');
const { gc, transfer } = require('../support/memory');

const c = declare(`
  typedef int32_t (*fnp_int_fn)(int32_t);
  int32_t fnp_apply(fnp_int_fn fn, int32_t x);
  long long pointer_fields_sum(const int *values, int count);
`);
const lib = c.open(fixturePath());
const COUNT = 1 << 14;
const ints = (value) => new Int32Array(COUNT).fill(value);

test('a Pointer argument passes its own address, whatever accessors say', () => {
  const other = ints(5);
  const decoy = c.addressOf(other).address;
  for (const [label, dress] of [
    ['an own address getter returning other memory', (p) => Object.defineProperty(p, 'address', { get: () => decoy })],
    ['an own address getter detaching the memory', (p, values) => Object.defineProperty(p, 'address', {
      get() { transfer(values.buffer); gc(); return decoy; },
    })],
  ]) {
    const values = ints(1);
    const pointer = dress(c.addressOf(values), values);
    assert.equal(lib.pointer_fields_sum(pointer, COUNT), BigInt(COUNT), label);
  }
  class Elsewhere extends Pointer {
    get address() { return decoy; }
  }
  const values = ints(1);
  const at = c.addressOf(values);
  assert.equal(lib.pointer_fields_sum(new Elsewhere(at.address, undefined, {}), COUNT), BigInt(COUNT));
});

test('a Pointer to data stays one to data for a function pointer, whatever its target getter says', () => {
  const fnType = c.type('fnp_int_fn').target;
  const data = c.addressOf(new Int32Array(4));
  Object.defineProperty(data, 'target', { get: () => fnType });
  assert.throws(() => lib.fnp_apply(data, 1), { name: 'TypeError', message: /^fnp_apply: parameter 1 \(fn\): .*untyped Pointer/ });
  const cb = c.callback('fnp_int_fn', (x) => x + 1);
  cb.release();
  Object.defineProperty(cb, 'released', { value: false });
  assert.throws(() => lib.fnp_apply(cb, 1), { name: 'TypeError', message: /^fnp_apply: parameter 1 \(fn\): the callback has been released/ });
});
