'use strict';
// Memory from alloc hands out its ArrayBuffer (its `typed` view, a
// Pointer's bytes()), which can be transferred: once detached, the memory
// and Pointers to it are refused as arguments, as JavaScript memory is,
// also when a later argument's getter detaches it; never passed as the
// address of freed memory.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');
const { gc, transfer } = require('../support/memory');

const c = declare(`
  long long pointer_fields_sum(const int *values, int count);
  long long held_sum_two(const int *first, const int *second, int count);
`);
const lib = c.open(fixturePath());
const COUNT = 1 << 14;

function filled() {
  const memory = c.alloc('int', COUNT);
  memory.typed.fill(1);
  return memory;
}

// [label, call(form)]: each must be refused naming parameter 1 as detached.
const cases = [
  ['memory whose typed view\'s buffer was transferred', (form) => {
    const memory = filled();
    transfer(memory.typed.buffer);
    gc();
    return form(lib.pointer_fields_sum)(memory, COUNT);
  }],
  ['a Pointer to memory whose bytes() buffer was transferred', (form) => {
    const memory = filled();
    const pointer = c.addressOf(memory);
    transfer(pointer.bytes(4).buffer);
    gc();
    return form(lib.pointer_fields_sum)(pointer, COUNT);
  }],
  ['memory a later argument\'s getter detaches', (form) => {
    const memory = filled();
    const second = new Proxy(filled(), {
      get(target, key) { transfer(memory.typed.buffer); gc(); return Reflect.get(target, key); },
    });
    return form(lib.held_sum_two)(memory, second, COUNT);
  }],
];
const refusal = { name: 'TypeError', message: /^(pointer_fields_sum|held_sum_two): parameter 1 \((values|first)\): .*detached/ };

test('detached memory from alloc is refused as an argument', () => {
  for (const [label, call] of cases) assert.throws(() => call((fn) => fn), refusal, label);
  assert.equal(lib.pointer_fields_sum(filled(), COUNT), BigInt(COUNT));
});

test('and by the Promise form', async () => {
  for (const [label, call] of cases) await assert.rejects(call((fn) => fn.async), refusal, label);
});
