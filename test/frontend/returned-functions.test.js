'use strict';
// Function pointers reached through what a library gave: a data pointer a
// call returned (fields, elements, the next table of a chain, a cast or an
// offset of it, the address of a view of it), a Promise-form call's result,
// and the library's own variables. They belong to the library, so after
// close() calling them throws instead of jumping into unmapped code; each
// case runs in a child Node, where the library is really unloaded.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runChild } = require('../support/child');
const { SQLITE_VFS, SQLITE_FILE, openSqliteVfs } = require('../support/sqlite-vfs');

function parsed(result) {
  assert.equal(result.timedOut, false, 'the child hung');
  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

// Child code: \`reach(lib, c)\` gives [what, pointer, args] rows, each
// called before close() (it must answer) and after it in both forms (it
// must be refused). Prints { before, after } per row, and what \`passed(row,
// c)\` gives for each row after close().
const checkAfterClose = (declarations, open, reach, passed = '() => undefined') => `
  const c = require('./lib').declare(${JSON.stringify(declarations)});
  (async () => {
    const lib = c.open(${open});
    const rows = await (${reach})(lib, c);
    const report = {};
    for (const [what, pointer, args] of rows) report[what] = { before: pointer.fn(...args) };
    lib.close();
    for (const [what, pointer, args] of rows) {
      const refusals = [];
      try { pointer.fn(...args); refusals.push('called'); } catch (error) { refusals.push(error.message.replace(/^.*: (library) .* (is closed)$/, '$1 $2')); }
      await pointer.fn.async(...args).then(() => refusals.push('called'),
        (error) => refusals.push(error.message.replace(/^.*: (library) .* (is closed)$/, '$1 $2')));
      report[what].after = refusals;
      const given = await (${passed})(pointer, c);
      if (given !== undefined) report[what].passed = given;
    }
    console.log(JSON.stringify(report));
  })();
`;

const FIXTURE = `
  typedef int32_t (*life_unary_fn)(int32_t);
  typedef struct life_ops life_ops;
  struct life_ops {
    int32_t (*add)(int32_t, int32_t);
    life_unary_fn steps[2];
    const life_ops *next;
  };
  life_ops *life_ops_new(void);
  void life_ops_free(life_ops *ops);
  typedef int32_t (*vt_binary_fn)(int32_t, int32_t);
  typedef struct {
    vt_binary_fn add;
    double (*scale)(double, double);
    void *format;
    int32_t (*fail)(int32_t code);
  } vt_ops;
  extern const vt_ops vt_table;
  typedef int32_t (*var_int_fn)(int32_t);
  extern var_int_fn var_function;
  int32_t cbk_apply(life_unary_fn fn, int32_t x);
`;

// A function Pointer of one parameter given to another opening's
// cbk_apply: refused before native code could keep it.
const PASSED = `async (pointer, c) => {
  if (pointer.target.params.length !== 1) return undefined;
  const again = c.open(t.fixturePath());
  try {
    return String(again.cbk_apply(pointer, 1));
  } catch (error) {
    return error.constructor.name + ': ' + error.message.replace(t.fixturePath(), 'FIXTURE');
  } finally {
    again.close();
  }
}`;

test('functions reached through memory a library returned, or its variables, follow its close', async () => {
  const report = parsed(await runChild(checkAfterClose(FIXTURE, 't.fixturePath()', `async (lib, c) => {
    const ops = lib.life_ops_new();
    const later = await lib.life_ops_new.async();
    const view = c.view(ops);
    const offsetOfSteps = Number(c.addressOf(view.steps).address - ops.address);
    const rows = [
      ['a field of a view', view.add, [2, 3]],
      ['an element of an array field', view.steps.get(1), [21]],
      ['a field read at the pointer', ops.read().steps[0], [8]],
      ['the next table of the chain', view.next.read().add, [2, 3]],
      ['a view of the next table', c.view(view.next).steps.get(0), [4]],
      ['an element read at a cast and offset pointer', ops.offset(offsetOfSteps).cast('life_unary_fn').readArray(2)[1], [5]],
      ['a field read at the address of a view', c.addressOf(view).read().add, [1, 1]],
      ['a field of a Promise-form result', c.view(later).next.read().steps[1], [6]],
      ['a field of a const record variable', lib.vt_table.add, [20, 22]],
      ['a function-pointer variable', lib.var_function, [7]],
    ];
    // The functions are read: the tables may go.
    lib.life_ops_free(ops);
    lib.life_ops_free(later);
    return rows;
  }`, PASSED)));
  const after = ['library is closed', 'library is closed'];
  const passed = 'TypeError: cbk_apply: parameter 1 (fn): the library FIXTURE it belongs to is closed';
  const unary = (before) => ({ before, after, passed });
  assert.deepEqual(report, {
    'a field of a view': { before: 5, after },
    'an element of an array field': unary(42),
    'a field read at the pointer': unary(-8),
    'the next table of the chain': { before: -1, after },
    'a view of the next table': unary(8),
    'an element read at a cast and offset pointer': unary(10),
    'a field read at the address of a view': { before: 2, after },
    'a field of a Promise-form result': unary(-6),
    'a field of a const record variable': { before: 42, after },
    'a function-pointer variable': unary(14),
  });
});

// sqlite3's default VFS, whose methods are function pointers in a struct.
const sqlite = openSqliteVfs();

test("sqlite3's default VFS methods follow the library's close", { skip: sqlite.skip }, async () => {
  sqlite.lib?.close();
  const report = parsed(await runChild(checkAfterClose(SQLITE_VFS, JSON.stringify(SQLITE_FILE), `async (lib, c) => {
    const vfs = lib.sqlite3_vfs_find(null);
    const methods = c.view(vfs);
    const day = c.alloc('double');
    return [
      ['xCurrentTime', methods.xCurrentTime, [vfs, day]],
      ['xSleep of the default VFS', c.view(lib.sqlite3_vfs_find(methods.zName)).xSleep, [vfs, 0]],
    ];
  }`)));
  assert.deepEqual(Object.values(report).map(({ after }) => after), [
    ['library is closed', 'library is closed'], ['library is closed', 'library is closed'],
  ]);
  assert.equal(report.xCurrentTime.before, 0);
  assert.equal(typeof report['xSleep of the default VFS'].before, 'number');
});
