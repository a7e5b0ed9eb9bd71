'use strict';
// A flexible array member is written through its view: assigning to the
// field is a TypeError naming it, in strict code and sloppy code alike
// (where a getter alone would let the assignment vanish), and the memory
// stays as it was.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { declare } = require('../../lib');

const c = declare('struct packet { unsigned short len; unsigned char data[]; };');

test('assigning to a flexible array member is refused, naming it', () => {
  const refusal = { name: 'TypeError', message: /^struct packet\.data: a flexible array member is written through its view/ };
  const p = c.alloc('struct packet', { flexible: 2 });
  p.data.set(0, 7);
  assert.throws(() => { p.data = [1, 2]; }, refusal);
  assert.throws(() => vm.runInNewContext('p.data = [1, 2]', { p }), (error) => refusal.message.test(error.message));
  assert.deepEqual([...p.data], [7, 0]);
});
