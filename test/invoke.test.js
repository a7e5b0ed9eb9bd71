'use strict';
// The seam where declared functions go native: functions bound once on the
// fast object, which call with the arguments in place and capture errno.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runChild } = require('./support/child');

// Makes invokers for fixture_add and fixture_set_errno, with the fast
// object's bind replaced by one that counts, and reports what they did.
const PROBE = `
  const fast = t.bindings[Symbol.for('vantrel.fast')];
  const realBind = fast.bind;
  let binds = 0;
  fast.bind = (...args) => { binds++; return realBind(...args); };
  const { createInvoker } = require('./lib/ffi/invoke');
  const invoker = (name, rtype, argTypes, values, errno) => {
    const { cif, atypes } = t.prepCif(rtype, argTypes);
    const { storage, avalue } = t.marshal(argTypes, values);
    const result = Buffer.alloc(16);
    const inv = createInvoker({ cif, fn: t.fixture().symbol(name), result, avalue, errno });
    return { inv, result, keep: [atypes, storage] };
  };
  const add = invoker('fixture_add', 'int32', ['int32', 'int32'], [40, 2], false);
  add.inv.call();
  const set = invoker('fixture_set_errno', 'int32', ['int32'], [34], true);
  set.inv.call();
  console.log(JSON.stringify({
    binds, sum: add.result.readInt32LE(0), errno: set.inv.lastErrno(), noErrno: add.inv.lastErrno() ?? null,
  }));
`;

test('the invoker calls through functions bound on the fast object', async () => {
  const result = await runChild(PROBE);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), { binds: 2, sum: 42, errno: 34, noErrno: null });
});
