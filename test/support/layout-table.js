'use strict';
// The layout fixtures' tables, as the C compiler filled them:
//   struct entry { const char *type, *text; size_t size, align;
//                  const struct member *members; size_t member_count; }
//   struct member { const char *path; size_t <fields>...; }
// read into [{ type, text, size, align, members: [{ path, ...fields }] }].
const t = require('./ffi');

const { pelmor } = t;
const WORD = 8; // pointers and size_t in the fixture's records, on every target
const ENTRY_SIZE = 6 * WORD;

const word = (view, offset) => Number(view.readBigUInt64LE(offset));
const string = (view, offset) => pelmor.readCString(pelmor.readPointer(view, offset));

// `name`: the fixture's function `const struct entry *name(size_t *count)`;
// `fields`: the names of a member's size_t fields after its path.
function readLayoutTable(name, fields) {
  const memberSize = (1 + fields.length) * WORD;
  const tableOf = t.fixture().func(name, 'pointer', ['pointer']);
  const count = Buffer.alloc(WORD);
  const table = tableOf(count);
  const n = word(count, 0);
  const view = pelmor.view(pelmor.address(table), n * ENTRY_SIZE);
  return Array.from({ length: n }, (_, i) => {
    const at = i * ENTRY_SIZE;
    const memberCount = word(view, at + 5 * WORD);
    const members = pelmor.view(pelmor.address(pelmor.readPointer(view, at + 4 * WORD)), memberCount * memberSize);
    return {
      type: string(view, at),
      text: string(view, at + WORD),
      size: word(view, at + 2 * WORD),
      align: word(view, at + 3 * WORD),
      members: Array.from({ length: memberCount }, (__, j) => ({
        path: string(members, j * memberSize),
        ...Object.fromEntries(fields.map((field, k) => [field, word(members, j * memberSize + (k + 1) * WORD)])),
      })),
    };
  });
}

module.exports = { readLayoutTable };
