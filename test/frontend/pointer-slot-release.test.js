'use strict';
// Memory from alloc keeps alive what a pointer written into it refers to,
// for as long as that pointer stays there: a pointer written over it lets
// the old memory go, whatever the new value is (NULL, memory of its own, or
// a Pointer to memory nobody owns, such as a native result).
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');
const { gc } = require('../support/memory');

const c = declare(`
  void *text_result(int which);
  struct node { int tag; void *data; };
`);
const lib = c.open(fixturePath());

// Whether the object `ref` refers to is collected within a few full
// collections, each after the current job (which keeps WeakRef targets).
async function collected(ref) {
  for (let i = 0; i < 10 && ref.deref() !== undefined; i++) {
    await new Promise(setImmediate);
    gc();
  }
  return ref.deref() === undefined;
}

test('memory a pointer slot held is let go once another pointer is written there', async () => {
  // A Pointer read from memory of ours where native code's address was
  // stored: nothing owns what it points to.
  const stored = c.alloc('void *');
  stored.value = lib.text_result(1);
  const native = stored.value;
  assert.notEqual(native, null);
  const overwrites = [['NULL', () => null], ['a native Pointer', () => native],
    ['a Buffer', () => Buffer.alloc(8)]];
  for (const [what, next] of overwrites) {
    for (const [form, store] of [
      ['a struct field', (value) => { const n = c.alloc('struct node'); n.data = value; return n; }],
      ['a pointer slot', (value) => { const slot = c.alloc('void *'); slot.value = value; return slot; }],
    ]) {
      let first = Buffer.alloc(64);
      const ref = new WeakRef(first);
      const memory = store(first);
      first = null;
      if (form === 'a struct field') memory.data = next();
      else memory.value = next();
      assert.equal(await collected(ref), true, `${form}, then ${what}`);
      assert.notEqual(memory, null); // the memory itself stays alive
    }
  }
});
