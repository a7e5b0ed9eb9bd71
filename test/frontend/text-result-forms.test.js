'use strict';
// A `const char *` result is made into a string by the native call itself
// (ASCII as Latin-1, anything else through the UTF-8 decoder); reads of
// such a pointer elsewhere (the Promise form, memory, a Pointer) read the
// pointer and its text in one native step. Every form must give the same
// string for the same bytes, whatever the text holds.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const c = declare(`
  const char *text_result(int which);
  const char *text_result_pick(const char *first, const char *second, int which);
  const char *text_result_errno(int which, int error);
  const char *text_result_nth(int index, int count, ...);
  typedef void (*hook)(void);
  const char *text_result_around(int which, hook during);
  struct holder { int tag; const char *text; };
`);
const lib = c.open(fixturePath(), { errno: ['text_result_errno'] });

// text_result(i) for each i: what the fixture's bytes decode to.
const TEXTS = [
  '',
  'plain ascii',
  'été',
  'café',
  'a中b',
  '\u{1d11e}',
  'bad \ufffd byte',
  '0123456789abcdef'.repeat(12),
  null, // past the table: NULL
];

test('a const char * result reads as its text, or null, through every form of call', async () => {
  for (const [which, expected] of TEXTS.entries()) {
    const label = `text ${which}`;
    assert.equal(lib.text_result(which), expected, label);
    assert.equal(await lib.text_result.async(which), expected, `${label}, Promise form`);
    assert.equal(lib.text_result.pointer.fn(which), expected, `${label}, through its pointer`);
    assert.equal(lib.text_result_errno(which, 7), expected, `${label}, with errno`);
    assert.equal(lib.text_result_errno.errno, 7, `${label}: errno still read`);
    // A call made while the same function's outer call is under way uses
    // a frame of its own: the outer result is still its own.
    const other = (which + 3) % TEXTS.length;
    let inner;
    const outer = lib.text_result_around(which, () => { inner = lib.text_result_around(other, () => {}); });
    assert.equal(outer, expected, `${label}, outer call`);
    assert.equal(inner, TEXTS[other], `${label}, nested call`);
  }
});

test('a result that points into a text argument reads that argument, with one or several text arguments', () => {
  const long = `${'é'.repeat(200)}!`;
  const cases = [['short', 'other'], ['x', long], [long, 'y'], ['grüß', 'ascii']];
  for (const [first, second] of cases) {
    assert.equal(lib.text_result_pick(first, second, 0), first);
    assert.equal(lib.text_result_pick(first, second, 1), second);
  }
  const nth = lib.text_result_nth.variadic('const char *', 'const char *', 'const char *');
  assert.equal(nth(0, 3, 'one', 'twö', long), 'one');
  assert.equal(nth(1, 3, 'one', 'twö', long), 'twö');
  assert.equal(nth(2, 3, 'one', 'twö', long), long);
  assert.equal(nth(3, 3, 'one', 'twö', long), null);
});

test('const char * in memory reads as its text, through a field, a value and a Pointer', () => {
  // The same function read as a bare pointer, to store in memory.
  const raw = declare('void *text_result(int which);').open(fixturePath());
  for (const [which, expected] of TEXTS.entries()) {
    const text = raw.text_result(which);
    const holder = c.alloc('struct holder');
    holder.text = text;
    assert.equal(holder.text, expected, `text ${which}, field`);
    assert.deepEqual(c.toObject(holder), { tag: 0, text: expected }, `text ${which}, value`);
    const slot = c.alloc('const char *');
    slot.value = text;
    assert.equal(slot.value, expected, `text ${which}, value of a slot`);
    assert.equal(c.addressOf(slot).read(), expected, `text ${which}, Pointer.read`);
  }
});
