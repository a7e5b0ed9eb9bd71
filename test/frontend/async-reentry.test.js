'use strict';
// A Promise-form call made while another call of the same Promise form
// reads its arguments (a getter or Proxy trap calling it) is a call of its
// own: neither one's arguments, nor what they keep alive, are the other's.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const c = declare(`
  long long held_sum_two(const int *first, const int *second, int count);
  int ways_join(const char *const *list, char *out, size_t size);
`);
const lib = c.open(fixturePath());
const COUNT = 1 << 12;
const ints = (value) => new Int32Array(COUNT).fill(value);

// Memory from alloc holding COUNT ints of `value`.
function allocated(value) {
  const memory = c.alloc('int', COUNT);
  const bytes = c.addressOf(memory).bytes(4 * COUNT);
  new Int32Array(bytes.buffer, bytes.byteOffset, COUNT).fill(value);
  return memory;
}

test('a Promise-form call made from a later argument\'s getter leaves the outer call its arguments', async () => {
  const inner = [];
  // A Proxy trap on memory runs when its record is read, after the first
  // argument's address is in the staging storage.
  const second = new Proxy(allocated(2), {
    get(target, key) {
      inner.push(lib.held_sum_two.async(ints(100), ints(100), 1));
      return Reflect.get(target, key);
    },
  });
  assert.equal(await lib.held_sum_two.async(ints(1), second, COUNT), BigInt(3 * COUNT));

  const out = Buffer.alloc(32);
  const list = ['a', 'b'];
  let joined;
  Object.defineProperty(list, 1, {
    get() {
      joined ??= lib.ways_join.async(['x', 'y', 'z'], Buffer.alloc(32), 32);
      return 'b';
    },
  });
  assert.equal(await lib.ways_join.async(list, out, 32), 2);
  assert.equal(out.toString('latin1', 0, 4), 'a,b\0');
  assert.deepEqual(await Promise.all([...inner, joined]), [200n, 3]);
});
