'use strict';
// Opening libraries: one declaration set against several libraries, the
// loader's errors, missing symbols, options, and closing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');
const { deepBindSkip } = require('../support/deep-bind');

const c = declare(`
  int echo_int(int value);
  int no_such_function_anywhere(void);
`);

test('a missing library is an Error with the loader\'s own text', () => {
  assert.throws(() => c.open('/no/such/libnothing.so'), (error) => {
    assert.equal(error.constructor, Error);
    assert.match(error.message, process.platform === 'win32' ? /Win32 error/ : /libnothing\.so/);
    return true;
  });
});

test('a missing symbol is an Error naming it and the library, when the function is first used', () => {
  const lib = c.open(fixturePath());
  assert.throws(() => lib.no_such_function_anywhere(), (error) => {
    assert.match(error.message, /^symbol no_such_function_anywhere not found in .*vantrel_fixture/);
    return true;
  });
  assert.equal(lib.echo_int(3), 3);
  assert.ok(lib.symbol('echo_int').equals(lib.echo_int.pointer));
  assert.throws(() => lib.symbol('no_such_function_anywhere'), /^Error: symbol no_such_function_anywhere not found/);
});

test('a library with a declared function missing reads, lists, spreads and inspects; has() tells', () => {
  const util = require('node:util');
  const lib = c.open(fixturePath());
  const reads = [
    ['typeof', () => typeof lib.no_such_function_anywhere, 'function'],
    ['Object.keys', () => Object.keys(lib), ['echo_int', 'no_such_function_anywhere']],
    ['Object.entries', () => Object.entries(lib).map(([name, fn]) => `${name}:${typeof fn}`),
      ['echo_int:function', 'no_such_function_anywhere:function']],
    ['a spread', () => Object.keys({ ...lib }), ['echo_int', 'no_such_function_anywhere']],
    ['util.inspect', () => /no_such_function_anywhere/.test(util.inspect(lib, { getters: true })), true],
  ];
  for (const [what, read, expected] of reads) assert.deepEqual(read(), expected, what);
  // A variable counts as well as a function.
  assert.deepEqual(['echo_int', 'vt_table', 'no_such_function_anywhere'].map((name) => lib.has(name)),
    [true, true, false]);
  assert.throws(() => lib.no_such_function_anywhere(), /^Error: symbol no_such_function_anywhere not found in .*vantrel_fixture/);
  assert.equal(lib.echo_int(5), 5);
  assert.throws(() => lib.has(1), /^TypeError: has: name must be a string$/);
  lib.close();
  assert.throws(() => lib.has('echo_int'), /^Error: has: library .*vantrel_fixture.* is closed$/);
});

test('one declaration set opens against several libraries, and child sets share its types', () => {
  const first = c.open(fixturePath());
  const second = c.open(fixturePath(), { lazy: true, global: true });
  assert.equal(first.echo_int(-4), -4);
  assert.equal(second.echo_int(9), 9);
  const base = declare('struct pair { int a; int b; };\n#define ONE 1');
  const more = base.declare('struct pair echo_small_next(struct pair s);');
  assert.equal(more.type('struct pair'), base.type('struct pair'));
  assert.equal(more.constants.ONE, 1);
  assert.deepEqual(more.open(fixturePath()).echo_small_next({ a: 1, b: 2 }), { a: 2, b: 4 });
});

// [name, its declaration or null, what constants[name] must be]
const CONSTANT_NAMES = [
  ['toString', null, undefined],
  ['constructor', null, undefined],
  ['hasOwnProperty', null, undefined],
  ['__proto__', '#define __proto__ 7', 7],
  ['valueOf', 'enum { valueOf = 3 };', 3],
  ['isPrototypeOf', '#define isPrototypeOf 0x10', 16],
];

test('constants hold the declared names and only those, Object\'s own included', () => {
  for (const [name, source, expected] of CONSTANT_NAMES) {
    const set = declare(source ?? '#define OTHER 1');
    assert.equal(set.constants[name], expected, name);
    assert.equal(name in set.constants, source !== null, `${name} in constants`);
    assert.equal(Object.keys(set.constants).includes(name), source !== null, `${name} in Object.keys`);
    assert.ok(Object.isFrozen(set.constants));
    assert.equal(set.declare('#define MORE 2').constants[name], expected, `${name} in a child set`);
  }
});

test('path is what open was given, null for the process, and stays after close', () => {
  // [path given, what .path must be]
  const PATHS = [[null, null], [fixturePath(), fixturePath()]];
  for (const [given, expected] of PATHS) {
    const lib = c.open(given);
    assert.equal(lib.path, expected);
    lib.close();
    assert.equal(lib.path, expected);
    assert.throws(() => lib.echo_int(1), { message: `echo_int: library ${given ?? 'the process'} is closed` });
  }
});

test('a closed library\'s functions throw instead of calling freed code', () => {
  const lib = c.open(fixturePath());
  const { echo_int: echo } = lib;
  assert.equal(echo(1), 1);
  lib.close();
  assert.equal(lib.closed, true);
  assert.throws(() => echo(1), { message: /^echo_int: library .*vantrel_fixture.* is closed$/ });
  lib.close(); // a second close does nothing
  // What a `using` declaration does at the end of its block.
  const disposable = c.open(fixturePath());
  assert.equal(disposable.echo_int(2), 2);
  disposable[Symbol.dispose]();
  assert.equal(disposable.closed, true);
  assert.throws(() => disposable.echo_int(2), /is closed/);
});

test('open options are checked', () => {
  const cases = [
    [[fixturePath(), { lazzy: true }], TypeError, 'open: unknown option "lazzy"'],
    [[fixturePath(), 'lazy'], TypeError, 'open: options must be an object'],
    [[42], TypeError, 'open: path must be a string or null'],
    [[fixturePath(), { errno: 'all' }], TypeError, 'open: errno must be true, false or an array of function names'],
  ];
  if (process.platform !== 'linux') {
    cases.push([[fixturePath(), { deepBind: true }], TypeError, 'open: deepBind is only available on Linux']);
  }
  for (const [args, ErrorClass, message] of cases) {
    assert.throws(() => c.open(...args), { name: ErrorClass.name, message });
  }
});

test('deep binding opens a library', { skip: deepBindSkip() }, () => {
  assert.equal(c.open(fixturePath(), { deepBind: true }).echo_int(5), 5);
});

test('stack traces and profiles name a function\'s generated callers by its name and signature', async () => {
  const own = declare('size_t strlen(const char *s);').open(process.platform === 'win32' ? 'msvcrt.dll' : null);
  const frames = (error) => error.stack.split('\n').slice(1).join('\n');
  assert.throws(() => own.strlen(5), (error) => frames(error).includes('vantrel:strlen_size_t_(const_char_*)'));
  await assert.rejects(own.strlen.async(5), (error) => frames(error).includes('vantrel:strlen.async_size_t_(const_char_*)'));
});
