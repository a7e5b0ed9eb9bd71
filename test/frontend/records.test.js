'use strict';
// Unions by value whose members decide how they travel: all of one
// floating type (vector registers where the ABI puts them there) or mixed
// (integer registers), beside scalars that shift when a union is passed in
// the wrong class.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const c = declare(`
  union records_floats { float f[2]; float g; };
  union records_doubles { double d[2]; double e; };
  union records_mixed { float f; int i; short s[2]; };
  union records_floats records_scale_floats(union records_floats u, float k);
  double records_sum_doubles(double before, union records_doubles u, double after);
  union records_mixed records_mixed_next(int before, union records_mixed u, float after);
`);
const lib = c.open(fixturePath());

test('unions of one floating type and of mixed members pass as C passes them', async () => {
  const cases = [
    ['records_scale_floats', [{ f: [1.5, -2] }, 2], (r) => r.f, [3, -4]],
    ['records_sum_doubles', [1, { d: [2, 3] }, 4], (r) => r, 1 + 20 + 300 + 4000],
    ['records_mixed_next', [5, { i: 10 }, 7], (r) => r.i, 22],
  ];
  for (const [name, args, pick, expected] of cases) {
    assert.deepEqual(pick(lib[name](...args)), expected, name);
    // The Promise form copies the same storage into a request of its own.
    assert.deepEqual(pick(await lib[name].async(...args)), expected, `${name}.async`);
  }
});
