'use strict';
// Closures handed to real libraries: libc's qsort and sqlite3's exec.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');
const c = require('./support/closures');

const { bindings, pelmor } = t;

// The address stored in argument `index` of a closure call.
function pointerArg(args, index, length = 0) {
  return pelmor.readPointer(pelmor.readPointer(args, index * 8, 8), 0, length);
}

test("libc's qsort sorts 10,000 ints with a JavaScript comparator", () => {
  const qsort = t.libc().func('qsort', 'void', ['pointer', 'uint64', 'uint64', 'pointer']);
  const comparatorCif = t.prepCif('int32', ['pointer', 'pointer']);
  let comparisons = 0;
  const comparator = bindings.Callback(comparatorCif.cif, 8, 2, () => {}, (ret, args) => {
    comparisons++;
    const a = pointerArg(args, 0, 4).readInt32LE(0);
    const b = pointerArg(args, 1, 4).readInt32LE(0);
    ret.writeBigInt64LE(BigInt(Math.sign(a - b)), 0);
  });
  const count = 10000;
  const values = Int32Array.from({ length: count }, (_, i) => ((i * 7919 + 13) % 20011) - 10000);
  const memory = Buffer.from(values.buffer.slice(0));
  qsort(memory, count, 4, comparator);
  const sorted = new Int32Array(memory.buffer, memory.byteOffset, count);
  assert.deepEqual(Array.from(sorted), Array.from(values).sort((a, b) => a - b));
  assert.ok(comparisons >= count - 1, `only ${comparisons} comparisons`);
  c.keepAlive(comparator, comparatorCif);
});

function openSqlite() {
  try {
    return t.open('libsqlite3.so.0');
  } catch {
    return null;
  }
}

const sqlite = openSqlite();

test("sqlite3_exec hands each row of a query to a JavaScript callback",
  { skip: sqlite === null && 'libsqlite3.so.0 cannot be opened here' }, () => {
    const open = sqlite.func('sqlite3_open', 'int32', ['pointer', 'pointer']);
    const exec = sqlite.func('sqlite3_exec', 'int32', ['pointer', 'pointer', 'pointer', 'pointer', 'pointer']);
    const close = sqlite.func('sqlite3_close', 'int32', ['pointer']);
    const free = sqlite.func('sqlite3_free', 'void', ['pointer']);
    const SQLITE_OK = 0;
    const SQLITE_ABORT = 4;

    const dbSlot = Buffer.alloc(8);
    assert.equal(open(pelmor.allocCString(':memory:'), dbSlot), SQLITE_OK);
    const db = pelmor.readPointer(dbSlot, 0);

    // int (*)(void *user, int columns, char **values, char **names)
    const rowCif = t.prepCif('int32', ['pointer', 'int32', 'pointer', 'pointer']);
    let rows = [];
    let stopAfter = Infinity;
    const onRow = bindings.Callback(rowCif.cif, 8, 4, () => {}, (ret, args) => {
      const columns = pelmor.readPointer(args, 8, 4).readInt32LE(0);
      const values = pointerArg(args, 2, columns * 8);
      const names = pointerArg(args, 3, columns * 8);
      const row = {};
      for (let i = 0; i < columns; i++) {
        row[pelmor.readCString(pelmor.readPointer(names, i * 8))] =
          pelmor.readCString(pelmor.readPointer(values, i * 8));
      }
      rows.push(row);
      ret.writeBigInt64LE(rows.length >= stopAfter ? 1n : 0n, 0);
    });
    const query = pelmor.allocCString(`
      WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 5)
      SELECT x, x * x AS square, CASE WHEN x = 3 THEN NULL ELSE 'row ' || x END AS label FROM n`);
    const errorSlot = Buffer.alloc(8);

    assert.equal(exec(db, query, onRow, pelmor.NULL, errorSlot), SQLITE_OK);
    assert.deepEqual(rows, [1, 2, 3, 4, 5].map((x) => ({
      x: String(x), square: String(x * x), label: x === 3 ? null : `row ${x}`,
    })));

    // A nonzero answer from the callback stops the query.
    rows = [];
    stopAfter = 2;
    assert.equal(exec(db, query, onRow, pelmor.NULL, errorSlot), SQLITE_ABORT);
    assert.equal(rows.length, 2);
    const message = pelmor.readPointer(errorSlot, 0);
    assert.equal(typeof pelmor.readCString(message), 'string');
    free(message);

    assert.equal(close(db), SQLITE_OK);
    c.keepAlive(onRow, rowCif);
  });
