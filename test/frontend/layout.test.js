'use strict';
// The front end's layouts against the C compiler's: the fixture library
// exports, for a table of structs and unions, the text it compiled and the
// sizeof, _Alignof and offsetof the compiler gave them. The table is read
// through the raw bindings, so only the parser and layout are under test.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const t = require('../support/ffi');
const { Scope, parse, parseType } = require('../../lib/declare');
const { flatFields, findField } = require('../../lib/types/model');

const { pelmor } = t;
const WORD = 8; // pointers and size_t in the fixture's records, on every target

// struct layout_entry { const char *type, *text; size_t size, align;
//                       const struct layout_member *members; size_t member_count; }
// struct layout_member { const char *path; size_t offset; }
const ENTRY_SIZE = 6 * WORD;
const MEMBER_SIZE = 2 * WORD;

const word = (view, offset) => Number(view.readBigUInt64LE(offset));
const string = (view, offset) => pelmor.readCString(pelmor.readPointer(view, offset));

function readTable() {
  const layoutsTable = t.fixture().func('layouts_table', 'pointer', ['pointer']);
  const count = Buffer.alloc(WORD);
  const table = layoutsTable(count);
  const n = word(count, 0);
  const view = pelmor.view(pelmor.address(table), n * ENTRY_SIZE);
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
        offset: word(members, j * MEMBER_SIZE + WORD),
      })),
    };
  });
}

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
