'use strict';
// Misuse of the memory API and of array arguments is an error naming the
// function (and parameter), not one of V8's or Node's own: a revoked Proxy
// where memory or a Pointer goes, counts no array holds, and undefined
// named as itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const c = declare('int ways_join(const char *const *list, char *out, size_t size);');
const lib = c.open(fixturePath());

function revoked() {
  const { proxy, revoke } = Proxy.revocable({}, {});
  revoke();
  return proxy;
}

test('memory functions and array arguments name themselves in their errors', () => {
  const out = Buffer.alloc(16);
  const huge = new Proxy([], { get: (target, key) => (key === 'length' ? 2 ** 40 : undefined) });
  for (const [call, error] of [
    [() => c.addressOf(revoked()), { name: 'TypeError', message: /^addressOf: expected memory/ }],
    [() => c.toObject(revoked()), { name: 'TypeError', message: /^toObject: expected memory/ }],
    [() => c.view(revoked(), 'int'), { name: 'TypeError', message: /^view: expected a Pointer/ }],
    [() => c.view(new Proxy(c.addressOf(out), {}), 'int'), { name: 'TypeError', message: /^view: expected a Pointer/ }],
    [() => c.addressOf(out).cast('int').readArray(2 ** 40), { name: 'RangeError', message: /^Pointer\.readArray: count/ }],
    [() => lib.ways_join(huge, out, 16), { name: 'RangeError', message: /^ways_join: parameter 1 \(list\): / }],
    [() => lib.ways_join(['a', undefined], out, 16), { name: 'TypeError', message: /\[1\]: .*, got undefined$/ }],
  ]) {
    assert.throws(call, error, call.toString());
  }
});

test('a name with a NUL is no symbol of a library', () => {
  assert.equal(lib.has('ways\0join'), false);
  assert.throws(() => lib.symbol('ways\0join'), { message: /^symbol "ways\\u0000join" not found in / });
});

test('Pointer.equals refuses a Proxy of a Pointer, revoked or not, with its own error', () => {
  const pointer = c.addressOf(Buffer.alloc(8));
  const { proxy, revoke } = Proxy.revocable(pointer, {});
  for (const other of [new Proxy(pointer, {}), proxy, 5]) {
    if (other === proxy) revoke();
    assert.throws(() => pointer.equals(other), { name: 'TypeError', message: /^Pointer\.equals: expected a Pointer or null/ });
  }
  assert.equal(pointer.equals(c.addressOf(pointer.bytes(8))), true);
});
