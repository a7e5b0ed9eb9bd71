'use strict';
// A `const char *` result that points into the text argument it was given
// is read after the call: the text must still be there, at every length.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const lib = declare('const char *review_same_text(const char *s);').open(fixturePath());

test('a text result pointing into its own text argument reads the text, at every length', () => {
  // Short, long, and past the storage a binding keeps between calls.
  for (const length of [5, 300, 70000, 400000]) {
    const text = `${'t'.repeat(length - 1)}!`;
    assert.equal(lib.review_same_text(text), text, `${length} characters`);
  }
});
