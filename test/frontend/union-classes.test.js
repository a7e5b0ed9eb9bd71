'use strict';
// Unions whose eightbytes hold floats in some members and integers in
// others, returned and passed by value as the C compiler does.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const c = declare(`
  typedef union { struct { float a, b; } s; double d; } pair_or_double;
  typedef union { float f[3]; int i; } floats_or_int;
  pair_or_double review_make_pair_or_double(double d);
  double review_take_pair_or_double(pair_or_double u);
  floats_or_int review_make_floats_or_int(float last);
`);
const lib = c.open(fixturePath());

test('unions of float and integer members travel in the registers the C compiler uses', () => {
  for (const d of [2.5, -1e300]) {
    assert.equal(lib.review_make_pair_or_double(d).d, d);
    assert.equal(lib.review_take_pair_or_double({ d }), d);
  }
  assert.deepEqual([...lib.review_make_floats_or_int(7.25).f], [1.5, 2.5, 7.25]);
});
