'use strict';
// Bit-fields, flexible array members, long double, __int128, _Complex and
// the _FloatN types, laid out by the front end as the target's C compiler
// does: the fixture exports, for each record, the text it compiled, its
// sizeof and _Alignof, and for each member its first bit and width as the
// compiler stores it (bit-fields measured by setting their bits), or its
// offsetof where the member is no integer (width 0).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { readLayoutTable } = require('../support/layout-table');
const { Scope, parse, parseType } = require('../../lib/declare');

const readTable = () => readLayoutTable('layout_types_table', ['bitOffset', 'bitWidth']);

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
