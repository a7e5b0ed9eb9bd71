'use strict';
// The lifetimes and errors of the native path under the front end, the
// fast object: a released callback that native code still keeps
// is not run, a closure that re-enters itself keeps each level's arguments
// and result, a closed library's functions throw in both forms, and errno
// of a pool call is the pool thread's.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const c = declare(`
  typedef int32_t (*cbk_int_fn)(int32_t);
  int32_t cbk_apply(cbk_int_fn fn, int32_t x);
  void cbk_keep(cbk_int_fn fn);
  int32_t cbk_call_kept(int32_t x);
  int32_t echo_int(int32_t x);
  size_t echo_strlen(const char *s);
  int echo_fail_with(int code);
`);

test('a released Callback that native code still keeps is not run; the call that reached it throws', () => {
  const lib = c.open(fixturePath());
  let runs = 0;
  const kept = c.callback('cbk_int_fn', (x) => { runs++; return x * 3; });
  lib.cbk_keep(kept);
  assert.equal(lib.cbk_call_kept(5), 15);
  kept.release();
  assert.throws(() => lib.cbk_call_kept(5), /callback cbk_int_fn: called after release\(\)/);
  assert.equal(runs, 1);
  // Native code may be handed a live one again and is served by it.
  const next = c.callback('cbk_int_fn', (x) => x - 1);
  lib.cbk_keep(next);
  assert.equal(lib.cbk_call_kept(5), 4);
  lib.cbk_keep(null);
  next.release();
});

test('a closure that re-enters itself keeps every level\'s argument and result', () => {
  const lib = c.open(fixturePath());
  const seen = [];
  // sum(x) = x + sum(x - 1): each level calls native code that calls the
  // same closure again before it answers.
  const sum = c.callback('cbk_int_fn', (x) => {
    const inner = x === 0 ? 0 : lib.cbk_apply(sum, x - 1);
    seen.push(x);
    return x + inner;
  });
  assert.equal(lib.cbk_apply(sum, 10), 55);
  assert.deepEqual(seen, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  sum.release();
});

test('a closed library\'s functions throw in both forms', async () => {
  const lib = c.open(fixturePath());
  const { echo_int: echo, echo_strlen: strlen } = lib;
  assert.equal(await echo.async(3), 3);
  lib.close();
  const cases = [
    ['synchronous', () => echo(1), /^echo_int: library .* is closed$/],
    ['Promise form', () => echo.async(1), /^echo_int: library .* is closed$/],
    ['Promise form with a string', () => strlen.async('text'), /^echo_strlen: library .* is closed$/],
  ];
  for (const [form, call, message] of cases) {
    if (form === 'synchronous') assert.throws(call, { message }, form);
    else await assert.rejects(call(), { message }, form);
  }
});

test('errno of a pool call is the pool thread\'s, read natively after the call', async () => {
  const lib = c.open(fixturePath(), { errno: ['echo_fail_with'] });
  const fail = lib.echo_fail_with;
  assert.equal(fail(5), -1);
  const codes = [7, 11, 13];
  for (const code of codes) {
    assert.equal(await fail.async(code), -1);
    assert.equal(fail.async.errno, code, `code ${code}`);
    assert.equal(fail.errno, 5, 'the synchronous errno stays the last synchronous call\'s');
  }
  // Many in flight: each settles with its own, read straight after it.
  const settled = await Promise.all(codes.map((code) => fail.async(code).then(() => fail.async.errno)));
  assert.deepEqual(settled, codes);
  assert.equal(Object.getOwnPropertyDescriptor(lib.echo_int.async, 'errno'), undefined);
});
