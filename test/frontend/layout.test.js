'use strict';
// The front end's layouts against the C compiler's: the fixture library
// exports, for a table of structs and unions, the text it compiled and the
// sizeof, _Alignof and offsetof the compiler gave them. The table is read
// through the raw bindings, so only the parser and layout are under test.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { readLayoutTable } = require('../support/layout-table');
const { Scope, parse, parseType } = require('../../lib/declare');
const { flatFields, findField } = require('../../lib/types/model');

const readTable = () => readLayoutTable('layouts_table', ['offset']);

// The offset of a member designator ("in.s", "arr[1].s", "grid[1][2]")
// within `type`, by the front end's layout; members of anonymous members
// are named as C names them.
function offsetOf(type, path) {
  let offset = 0;
  let current = type;
  for (const [, name, index] of path.matchAll(/\.?([A-Za-z_]\w*)|\[(\d+)\]/g)) {
    if (name !== undefined) {
      const field = findField(current, name);
      assert.ok(field, `${current.name} has a member ${name}`);
      offset += field.offset;
      current = field.type;
    } else {
      assert.equal(current.kind, 'array', `${path}: indexing ${current.name}`);
      offset += Number(index) * current.element.size;
      current = current.element;
    }
  }
  return offset;
}

const entries = readTable();
const scope = new Scope();

test('the fixture has a table of layouts', () => {
  assert.ok(entries.length > 0);
  assert.ok(entries.every((e) => e.members.length > 0 && e.text.length > 0));
});

for (const entry of entries) {
  test(`${entry.type} is laid out as the C compiler does`, () => {
    parse(entry.text, scope);
    const type = parseType(entry.type, scope);
    assert.deepEqual({ size: type.size, align: type.align }, { size: entry.size, align: entry.align }, entry.text);
    for (const { path, offset } of entry.members) {
      assert.equal(offsetOf(type, path), offset, `offsetof(${entry.type}, ${path})`);
    }
    const checked = entry.members.map((m) => m.path).filter((p) => /^\w+$/.test(p));
    assert.deepEqual(checked, flatFields(type).map((f) => f.name), 'the fixture checks every member');
  });
}
