'use strict';
// Bit-fields, flexible array members, long double, __int128, _Complex and
// the _FloatN types, laid out by the front end as the target's C compiler
// does: the fixture exports, for each record, the text it compiled, its
// sizeof and _Alignof, and for each member its first bit and width as the
// compiler stores it (bit-fields measured by setting their bits), or its
// offsetof where the member is no integer (width 0).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const t = require('../support/ffi');
const { Scope, parse, parseType } = require('../../lib/declare');

const { pelmor } = t;
const WORD = 8;
const ENTRY_SIZE = 6 * WORD;
const MEMBER_SIZE = 3 * WORD;

const word = (view, offset) => Number(view.readBigUInt64LE(offset));
const string = (view, offset) => pelmor.readCString(pelmor.readPointer(view, offset));

function readTable() {
  const table = t.fixture().func('layout_types_table', 'pointer', ['pointer']);
  const count = Buffer.alloc(WORD);
  const entries = table(count);
  const n = word(count, 0);
  const view = pelmor.view(pelmor.address(entries), n * ENTRY_SIZE);
  return Array.from({ length: n }, (_, i) => {
    const at = i * ENTRY_SIZE;
    const memberCount = word(view, at + 5 * WORD);
    const members = pelmor.view(pelmor.address(pelmor.readPointer(view, at + 4 * WORD)), memberCount * MEMBER_SIZE);
    return {
      type: string(view, at),
      text: string(view, at + WORD),
      size: word(view, at + 2 * WORD),
      align: word(view, at + 3 * WORD),
      members: Array.from({ length: memberCount }, (__, j) => ({
        path: string(members, j * MEMBER_SIZE),
        bitOffset: word(members, j * MEMBER_SIZE + WORD),
        bitWidth: word(members, j * MEMBER_SIZE + 2 * WORD),
      })),
    };
  });
}

// The first bit and width of a member ("in.a") by the front end's layout:
// a bit-field's own, a whole integer's bytes, or (width 0) just the offset.
function bitsOf(type, path, measured) {
  let bit = 0;
  let field;
  let current = type;
  for (const name of path.split('.')) {
    field = current.fields.find((f) => f.name === name);
    assert.ok(field, `${current.name} has a member ${name}`);
    bit += field.bitOffset ?? field.offset * 8;
    current = field.type;
  }
  if (measured === 0) return { bitOffset: bit, bitWidth: 0 };
  return { bitOffset: bit, bitWidth: field.bitWidth ?? field.type.size * 8 };
}

const entries = readTable();
const scope = new Scope();

test('the fixture has a table of the wider types', () => {
  assert.ok(entries.length > 0);
  assert.ok(entries.every((e) => e.members.length > 0 && e.text.length > 0));
});

for (const entry of entries) {
  test(`${entry.type} is laid out as the C compiler does`, () => {
    parse(entry.text, scope);
    const type = parseType(entry.type, scope);
    assert.deepEqual({ size: type.size, align: type.align }, { size: entry.size, align: entry.align }, entry.text);
    for (const { path, bitOffset, bitWidth } of entry.members) {
      assert.deepEqual(bitsOf(type, path, bitWidth), { bitOffset, bitWidth }, `${entry.type}: ${path}`);
    }
  });
}
