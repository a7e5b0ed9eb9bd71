'use strict';
// Variables a library exports, declared as headers declare them (`extern T
// name;`, or `T name;`): read and written from JavaScript as properties of
// the opened library, and checked from C (test/fixture/variables.c).
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer } = require('../../lib');
const { fixturePath, libcName } = require('../support/ffi');

const c = declare(`
  typedef struct { int x; double y; char name[8]; } var_point;
  extern int var_int;
  double var_double;
  extern var_point var_record;
  extern int var_array[4];
  extern const char var_text[];
  extern const int var_const;
  extern int *var_pointer;
  extern int (*var_function)(int);
  extern unsigned long long var_wide;
  extern int var_missing_from_the_fixture;
  int var_read_int(void);
  double var_read_double(void);
  double var_read_record(void);
  int var_read_array(void);
  int var_read_pointer(void);
  int var_call_function(int x);
  unsigned long long var_read_wide(void);
`);

test('the set records each variable with its type', () => {
  const lib = c.open(fixturePath());
  assert.deepEqual(Object.keys(lib).filter((k) => k.startsWith('var_') && !k.startsWith('var_read') && k !== 'var_call_function'), [
    'var_int', 'var_double', 'var_record', 'var_array', 'var_text', 'var_const', 'var_pointer', 'var_function',
    'var_wide', 'var_missing_from_the_fixture',
  ]);
  lib.close();
});

test('scalar variables read and write the library\'s object', () => {
  const lib = c.open(fixturePath());
  const cases = [
    { name: 'var_int', initial: 42, written: -7, check: 'var_read_int' },
    { name: 'var_double', initial: 2.5, written: 1e300, check: 'var_read_double' },
    { name: 'var_wide', initial: 1n, written: 2n ** 64n - 1n, check: 'var_read_wide' },
  ];
  for (const { name, initial, written, check } of cases) {
    assert.equal(lib[name], initial, name);
    lib[name] = written;
    assert.equal(lib[check](), written, name);
    assert.equal(lib[name], written, name);
    lib[name] = initial;
  }
  assert.throws(() => { lib.var_int = 'x'; }, (error) => error instanceof TypeError && /var_int/.test(error.message));
  assert.throws(() => { lib.var_int = 2 ** 31; }, (error) => error instanceof RangeError && /var_int/.test(error.message));
  assert.equal(lib.var_read_int(), 42);
  lib.close();
});

test('record and array variables are views of the object', () => {
  const lib = c.open(fixturePath());
  const record = lib.var_record;
  assert.equal(record, lib.var_record, 'one view per variable');
  assert.equal(record.x, 7);
  assert.equal(record.y, 0.25);
  record.x = 10;
  record.name.set(0, 65);
  assert.equal(lib.var_read_record(), 10 + 0.25 + 65);
  lib.var_record = { x: 1, y: 0.5, name: [66, 0, 0, 0, 0, 0, 0, 0] };
  assert.equal(lib.var_read_record(), 1 + 0.5 + 66);
  assert.deepEqual([...lib.var_array], [1, 2, 3, 4]);
  lib.var_array.set(3, 9);
  assert.equal(lib.var_read_array(), 1239);
  assert.ok(c.addressOf(lib.var_array).equals(lib.symbol('var_array')));
  lib.var_array = [1, 2, 3, 4];
  lib.var_record = { x: 7, y: 0.25, name: [...Buffer.from('seven\0\0\0')] };
  lib.close();
});

test('pointer variables read as the Pointer they hold and take one', () => {
  const lib = c.open(fixturePath());
  const p = lib.var_pointer;
  assert.ok(p instanceof Pointer);
  assert.equal(p.target, c.type('int'));
  assert.equal(p.read(), 3);
  lib.var_pointer = c.addressOf(lib.var_array).offset(4);
  assert.equal(lib.var_read_pointer(), 2);
  lib.var_pointer = null;
  assert.equal(lib.var_pointer, null);
  assert.equal(lib.var_read_pointer(), -1);
  lib.var_pointer = p;
  assert.throws(() => { lib.var_pointer = 5; }, (error) => error instanceof TypeError && /var_pointer/.test(error.message));
  lib.close();
});

test('a function-pointer variable reads as a Pointer to its function type and takes a callback', () => {
  const lib = c.open(fixturePath());
  const original = lib.var_function;
  assert.ok(original instanceof Pointer);
  assert.equal(original.target.kind, 'function');
  assert.equal(original.target.name, 'int (int)');
  assert.equal(lib.var_call_function(21), 42);
  const plusOne = c.callback('int (*)(int)', (x) => x + 1);
  lib.var_function = plusOne;
  assert.equal(lib.var_call_function(21), 22);
  lib.var_function = null;
  assert.equal(lib.var_call_function(21), -1);
  lib.var_function = original;
  assert.equal(lib.var_call_function(21), 42);
  plusOne.release();
  lib.close();
});

test('const variables and arrays of unknown length read as values and refuse writes', () => {
  const lib = c.open(fixturePath());
  assert.equal(lib.var_const, 99);
  const text = lib.var_text;
  assert.ok(text instanceof Pointer);
  assert.equal(text.target, c.type('char'));
  assert.equal(text.readString(), 'fixture text');
  for (const name of ['var_const', 'var_text']) {
    assert.throws(() => { lib[name] = 1; }, (error) => error instanceof TypeError && error.message.startsWith(`${name}: `));
  }
  const constRecord = declare('typedef struct { int x; double y; char name[8]; } var_point; extern const var_point var_record;')
    .open(fixturePath()).var_record;
  assert.deepEqual(constRecord, { x: 7, y: 0.25, name: [...Buffer.from('seven\0\0\0')] }, 'a plain copy, not a view');
  lib.close();
});

test('a variable missing from the library throws when used, naming it and the library; a closed one throws', () => {
  const lib = c.open(fixturePath());
  for (const use of [() => lib.var_missing_from_the_fixture, () => { lib.var_missing_from_the_fixture = 1; }]) {
    assert.throws(use, /^Error: symbol var_missing_from_the_fixture not found in .*vantrel_fixture/);
  }
  assert.equal(lib.var_int, 42);
  lib.close();
  assert.throws(() => lib.var_int, /^Error: var_int: library .*vantrel_fixture.* is closed/);
});

test('declarations of variables: conflicts, completions and what is refused', () => {
  const completed = declare('extern int a[]; int a[4]; extern int a[];');
  assert.equal(completed.open(fixturePath()) && true, true);
  const cases = [
    ['extern void v;', /variable 'v' has type void \(1:13\)/],
    ['extern int v; extern double v;', /conflicting types for 'v': 'int' and 'double'/],
    ['int f(void); extern int f;', /'f' is declared as a function and as a variable/],
    ['extern int f; int f(void);', /'f' is declared as a variable and as a function/],
    ['int v = 3;', /initializers are not supported/],
  ];
  for (const [source, message] of cases) assert.throws(() => declare(source), message, source);
});

// Opened by name too: Node's executable holds copies of some of libc's
// variables (copy relocations), which libc's code then uses, not the
// originals that dlsym on libc's handle answers.
for (const [label, path] of [['the process', null], ['libc by name', libcName]]) {
  test(`libc's variables through ${label}: environ, the time zone after tzset, stdin`, (t) => {
    if (process.platform !== 'linux') return t.skip('glibc names');
    libcVariables(declare(`
    extern char **__environ;
    extern char *__tzname[2];
    extern long int timezone;
    extern int daylight;
    void tzset(void);
    int setenv(const char *name, const char *value, int overwrite);
    int unsetenv(const char *name);
    char *getenv(const char *name);
    typedef struct _IO_FILE FILE;
    extern FILE *stdin;
    int fileno(FILE *stream);
  `).open(path));
    return undefined;
  });
}

function libcVariables(libc) {
  const environ = [];
  for (let p = libc.__environ; p.read() !== null; p = p.offset(8)) environ.push(p.read().readString());
  assert.ok(environ.includes(`PATH=${process.env.PATH}`));
  // C's own environment, which tzset reads (a runtime's process.env may
  // not reach it).
  const zone = libc.getenv('TZ')?.readString();
  try {
    libc.setenv('TZ', 'EST5EDT', 1);
    libc.tzset();
    assert.equal(libc.timezone, 5n * 3600n);
    assert.equal(libc.daylight, 1);
    assert.deepEqual([...libc.__tzname].map((p) => p.readString()), ['EST', 'EDT']);
  } finally {
    if (zone === undefined) libc.unsetenv('TZ');
    else libc.setenv('TZ', zone, 1);
    libc.tzset();
  }
  assert.ok(libc.stdin instanceof Pointer);
  assert.equal(libc.fileno(libc.stdin), 0);
}
