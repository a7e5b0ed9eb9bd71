'use strict';
// C text longer than the longest string the engine makes: every way of
// reading a `const char *` refuses it with a RangeError (never undefined,
// never the end of the process). One buffer of such text, shared by the
// cases: it is half a gigabyte.
const test = require('node:test');
const assert = require('node:assert/strict');
const { constants } = require('node:buffer');
const pelmor = require('../pelmor');
const { declare } = require('../lib');
const t = require('./support/ffi');

const fast = t.bindings[Symbol.for('vantrel.fast')];

// MAX_STRING_LENGTH + 1 bytes of `fill` and a NUL, made once.
let text;
function longText() {
  if (text === undefined) {
    text = Buffer.allocUnsafeSlow(constants.MAX_STRING_LENGTH + 2);
    text.fill(0x61, 0, text.length - 1);
    text[text.length - 1] = 0;
  }
  return text;
}

// Where strings may be far longer (Bun's reach 2^31 - 1 characters), text
// past them is more memory than a test should take.
const skip = constants.MAX_STRING_LENGTH > 2 ** 30
  ? `strings here reach ${constants.MAX_STRING_LENGTH} characters` : false;

const tooLong = (pattern) => (e) => e instanceof RangeError && pattern.test(e.message);

test('a text result longer than a string can be is a RangeError', { skip }, async (s) => {
  const bytes = longText();
  await s.test('from a bound call with textResult', () => {
    for (const options of [{}, { errno: Buffer.alloc(8) }, { registers: false }]) {
      const prepared = t.prepCif('pointer', ['pointer']);
      const slot = Buffer.alloc(8);
      t.TYPES.pointer.write(slot, bytes, 0);
      const call = fast.bind(prepared.cif, t.fixture().symbol('review_same_text'), Buffer.alloc(8),
        t.pointerArray([slot]), { name: 'review_same_text', keep: [prepared.atypes], textResult: true, ...options });
      assert.throws(() => call(), tooLong(/^review_same_text: result: its text of \d+ bytes could not be made/));
    }
  });
  await s.test('from pelmor.readCStringAt', () => {
    const at = Buffer.alloc(16);
    t.TYPES.pointer.write(at, bytes, 8);
    assert.throws(() => pelmor.readCStringAt(at, 8), tooLong(/^readCStringAt: the text could not be made/));
    assert.equal(pelmor.readCStringAt(at, 0), null);
  });
  await s.test('from a declared function and a struct field', () => {
    const c = declare(`
      const char *review_same_text(const void *s);
      struct holder { const char *text; };
    `);
    const lib = c.open(t.fixturePath());
    assert.throws(() => lib.review_same_text(bytes), tooLong(/review_same_text/));
    const holder = c.alloc('struct holder');
    holder.text = bytes;
    assert.throws(() => holder.text, RangeError);
  });
});
