'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');

test('a fixture function is called through dlopen, dlsym and ffi_call', () => {
  const add = t.fixture().func('fixture_add', 'int32', ['int32', 'int32']);
  assert.equal(add(40, 2), 42);
  assert.equal(add(-5, 3), -2);
});
