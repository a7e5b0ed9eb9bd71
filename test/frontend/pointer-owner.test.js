'use strict';
// What a Pointer belongs to (a library's state, a Callback's record) is the
// front end's own: nothing on the exported Pointer class hands it out, so
// a program cannot reopen a closed library's calls by changing it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer } = require('../../lib');
const { fixturePath } = require('../support/ffi');

test('no static of Pointer reaches a closed library\'s state', () => {
  const lib = declare('int echo_int(int value);').open(fixturePath());
  const echo = lib.echo_int;
  const { pointer } = echo;
  lib.close();
  for (const key of Object.getOwnPropertyNames(Pointer)) {
    const value = Pointer[key];
    if (typeof value !== 'function') continue;
    let got;
    try {
      got = value.call(Pointer, pointer);
    } catch {
      continue;
    }
    if (got !== null && typeof got === 'object' && 'closed' in got) got.closed = false;
  }
  assert.throws(() => echo(5), { message: /^echo_int: library .* is closed/ });
  assert.throws(() => pointer.fn(5), { message: /is closed/ });
});
