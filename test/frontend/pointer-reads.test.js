'use strict';
// Reads at a Pointer go through process-wide windows onto memory (one per
// 64 KiB block): values that straddle a block's end, 64-bit values on and
// off their alignment, records, pointers that keep their declarations,
// memory that changes between reads, more blocks than the window table
// keeps, and memory that only the Pointer keeps alive.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer } = require('../../lib');
const { gc } = require('../support/memory');

const BLOCK = 65536;
const c = declare(`
  struct pair { int32_t a; double b; };
  struct node { struct pair value; struct node *next; };
  struct big { uint8_t bytes[70000]; };
`);

// A Pointer `delta` bytes from the next block boundary inside `bytes`.
function nearBoundary(bytes, delta) {
  const base = c.addressOf(bytes);
  const toBoundary = (BigInt(BLOCK) - (base.address % BigInt(BLOCK))) % BigInt(BLOCK);
  return base.offset(toBoundary + BigInt(delta));
}

test('scalars read at a Pointer match what the memory holds, across block ends and alignments', () => {
  const memory = c.alloc('uint8_t', 3 * BLOCK);
  const cases = [
    // [type, bytes from the block boundary, value]
    ['int32_t', -2, -123456789],
    ['uint32_t', -1, 0xdeadbeef],
    ['int64_t', -4, -(2n ** 62n) - 5n],
    ['uint64_t', -8, 2n ** 64n - 2n],
    ['uint64_t', 3, 2n ** 63n + 1n],
    ['double', -3, -1.5e-300],
    ['float', -1, 3.5],
    ['int16_t', -1, -2],
    ['uint8_t', -1, 255],
    ['bool', 0, true],
  ];
  for (const [type, delta, value] of cases) {
    const at = nearBoundary(memory, BLOCK + delta);
    at.write(value, type);
    assert.deepEqual(at.read(type), value, `${type} at boundary ${delta >= 0 ? '+' : ''}${delta}`);
    // The window does not copy: a new value is read as soon as it is written.
    at.write(type === 'bool' ? false : typeof value === 'bigint' ? 7n : 7, type);
    assert.deepEqual(at.read(type), type === 'bool' ? false : typeof value === 'bigint' ? 7n : 7);
  }
});

test('records and pointers read at a Pointer keep their declarations', () => {
  const nodes = c.alloc('struct node', 2);
  nodes.get(0).value = { a: -7, b: 0.25 };
  nodes.get(1).value = { a: 8, b: -2 };
  nodes.get(0).next = c.addressOf(nodes.get(1));
  const first = c.addressOf(nodes.get(0));
  assert.deepEqual(first.read().value, { a: -7, b: 0.25 });
  const next = first.read().next;
  assert.ok(next instanceof Pointer);
  // Resolved through the same declarations: a type by name works.
  assert.deepEqual(next.read('struct pair'), { a: 8, b: -2 });
  assert.equal(next.read().next, null);
  // Longer than a block: read whole, beside the window.
  const big = c.alloc('struct big');
  big.bytes.set(69999, 42);
  assert.equal(c.addressOf(big).read().bytes[69999], 42);
});

test('reads over more blocks than the window table keeps stay right', () => {
  const blocks = 200;
  const memory = c.alloc('int32_t', blocks * (BLOCK / 4));
  const base = c.addressOf(memory);
  for (let i = 0; i < blocks; i++) base.offset(i * BLOCK + 4).write(i * 3 + 1, 'int32_t');
  // Forward, backward and then forward again, so windows are remade.
  for (const order of [[...Array(blocks).keys()], [...Array(blocks).keys()].reverse()]) {
    for (const i of order) assert.equal(base.offset(i * BLOCK + 4).read('int32_t'), i * 3 + 1);
  }
});

test('a Pointer alone keeps the memory it reads alive', () => {
  const pointers = [];
  for (let i = 0; i < 20; i++) {
    const memory = c.alloc('int64_t', 1024);
    memory.set(1023, BigInt(i) * 1000n - 5n);
    pointers.push(c.addressOf(memory).offset(1023 * 8));
  }
  for (let round = 0; round < 3; round++) gc();
  pointers.forEach((pointer, i) => assert.equal(pointer.read(), BigInt(i) * 1000n - 5n));
});
