'use strict';
// #define and the other lines of preprocessor output (`cc -E -dD`):
// constants of every kind of constant expression, aliases of functions and
// variables, macros passed over and listed, #undef, line markers; and the
// tolerant mode that leaves out what does not parse.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

test('object-like macros with constant bodies become constants', () => {
  const cases = [
    ['1', 1],
    ['(-1)', -1],
    ['0xFFFFFFFFFFFFFFFFUL', 2n ** 64n - 1n],
    ["'A'", 65],
    ['"3.45.1"', '3.45.1'],
    ['"a\\tb" "\\x41"', 'a\tbA'],
    ['VERSION ".2"', '3.45.1.2'],
    ['1.5', 1.5],
    ['.5e1', 5],
    ['0x1.8p1', 3],
    ['3.40282346638528859811704183484516925e+38F', 3.4028234663852886e+38],
    ['((double)4.94065645841246544176568792868221372e-324L)', 5e-324],
    ['(1 / 2.0)', 0.5],
    ['((float)0.1)', Math.fround(0.1)],
    ['((int)2.9 + 1)', 3],
    ['(1.5 > 1)', 1],
    ['(ONE + TWO * 2)', 5],
    ['LATER', 7],
    ['(RED + BLUE)', 2],
    ['sizeof(struct pair)', 16],
    ['_Alignof(struct pair)', 8],
    ['((unsigned char)300)', 44],
  ];
  const text = cases.map(([body], i) => `#define M${i} ${body}`).join('\n');
  const set = declare(`
    #define VERSION "3.45.1"
    #define ONE 1
    #define TWO 2
    enum color { RED, GREEN, BLUE };
    struct pair { long long a; char b; };
    ${text}
    #define LATER 7
  `);
  for (const [i, [body, value]] of cases.entries()) assert.equal(set.constants[`M${i}`], value, body);
  assert.deepEqual(set.skipped, []);
});

test('other macros are passed over and listed with where and why; #undef forgets one', () => {
  const set = declare([
    '#define __INT8_C(c) c',
    '#define EMPTY',
    '#define NULL ((void *)0)',
    '#define __SIZE_TYPE__ long unsigned int',
    '#define __attribute_deprecated__ __attribute__ ((__deprecated__))',
    '#define NOT_YET UNDECLARED_NAME',
    '#define HUGE_LD 1.18973149535723176502126385303097021e+4932L',
    '#define DEC 9.999999E96DF',
    '#define GONE 5',
    '#undef GONE',
    '#define MOD (1.5 % 2)',
    '#pragma GCC visibility push(default)',
    '#define BACK (GONE)',
  ].join('\n'));
  const listed = set.skipped.map(({ kind, name, reason, line, column }) => [kind, name, line, column, reason]);
  assert.deepEqual(listed, [
    ['macro', '__INT8_C', 1, 9, 'a function-like macro'],
    ['macro', 'EMPTY', 2, 9, 'an empty macro'],
    ['macro', 'NULL', 3, 9, "cast to 'void *' in a constant expression: only arithmetic types are allowed"],
    ['macro', '__SIZE_TYPE__', 4, 9, "not a constant expression ('unsigned' ends none)"],
    ['macro', '__attribute_deprecated__', 5, 9, "not a constant expression ('(' ends none)"],
    ['macro', 'NOT_YET', 6, 9, "'UNDECLARED_NAME' is not a constant"],
    ['macro', 'HUGE_LD', 7, 9, 'floating constant out of the range of a double'],
    ['macro', 'DEC', 8, 9, 'decimal floating constants are not supported'],
    ['macro', 'MOD', 11, 9, "'%' of a floating value"],
    ['pragma', 'GCC', 12, 1, '#pragma GCC is not read'],
    ['macro', 'BACK', 13, 9, "'GONE' is not a constant"],
  ]);
  assert.ok(Object.isFrozen(set.skipped) && Object.isFrozen(set.skipped[0]));
  assert.deepEqual(Object.keys(set.constants), []);
});

test('errors a compiler reports wherever the expression stands are still SyntaxErrors', () => {
  const cases = [
    ['#define D (1 / 0)', /division by zero/],
    ['#define O (2147483647 + 1)', /integer overflow/],
    ['#define H (1 << 40)', /shift count out of range/],
    ['#define L 99999999999999999999999', /integer constant is too large/],
    ['#define A 1\n#define A 2', /'A' is already defined as 1/],
    // A macro defined again with another body, whatever kinds the two are.
    ['#define A echo_int\n#define A 7\nint echo_int(int);', /'A' is already defined as echo_int \(2:9\)/],
    ['int echo_int(int);\n#define K 5\n#define K echo_int', /'K' is already defined as 5 \(3:9\)/],
    ['#define A first_fn\n#define A second_fn', /'A' is already defined as first_fn/],
    ['#define K 5\n#define K(x) x', /'K' is already defined as 5/],
    ['#define K 5\n#define K', /'K' is already defined as 5/],
    ['enum { E = 1 };\n#define E echo_int\nint echo_int(int);', /'E' is already defined as 1/],
  ];
  for (const [source, message] of cases) assert.throws(() => declare(source), (e) => e instanceof SyntaxError && message.test(e.message), source);
});

test('a macro naming a declared function or variable is an alias of it on every library', () => {
  const set = declare(`
    #define my_echo echo_int
    #define my_echo64 echo_double
    int echo_int(int value);
    double echo_double(double value);
    #define my_var var_int
    extern int var_int;
    #define nothing_declared no_such_name
  `);
  const lib = set.open(fixturePath());
  assert.equal(lib.my_echo, lib.echo_int);
  assert.equal(lib.my_echo(-3), -3);
  assert.equal(lib.my_echo64(-4.5), -4.5);
  assert.equal(lib.my_var, lib.var_int);
  lib.my_var = 43;
  assert.equal(lib.var_int, 43);
  lib.var_int = 42;
  assert.deepEqual(set.skipped.map((s) => s.name), ['nothing_declared']);
  // #undef forgets the macro in the set made from this one, whatever it
  // expanded to; the function it named, and this set's alias, stay.
  const child = set.declare('#undef my_echo').open(fixturePath());
  assert.equal(child.my_echo, undefined);
  assert.equal(child.echo_int(5), 5);
  assert.equal(child.my_echo64(6.5), 6.5);
  assert.equal(lib.my_echo(7), 7);
  child.close();
  lib.close();
});

test('line markers make errors and listed macros name the original file and line', () => {
  const text = '# 1 "<built-in>"\n#define F(x) x\n# 40 "lib.h" 2 3 4\n\nint f(int) junk;\n';
  assert.throws(() => declare(text), (error) => {
    assert.match(error.message, / \(lib\.h:41:12\)$/);
    assert.equal(error.line, 5);
    assert.equal(error.file, 'lib.h');
    assert.equal(error.fileLine, 41);
    return true;
  });
  const set = declare(text, { skip: true });
  assert.deepEqual(set.skipped.map(({ name, file, fileLine }) => [name, file, fileLine]), [['F', '<built-in>', 1], ['f', 'lib.h', 41]]);
});

// The compiler runs without the sanitizer runtime the suite may preload.
const compilerEnv = { ...process.env, LD_PRELOAD: '' };

test('gcc -E -dD output, predefined macros and all, declares whole', (t) => {
  const gcc = spawnSync('gcc', ['-E', '-dD', '-xc', '-'],
    { input: 'int abs(int j);\n#define MY_CONSTANT (__INT_MAX__ / 2)\n', encoding: 'utf8', env: compilerEnv });
  if (gcc.error || gcc.status !== 0) return t.skip('no gcc');
  const set = declare(gcc.stdout);
  const predefined = (name) => {
    const probe = spawnSync('gcc', ['-E', '-P', '-xc', '-'], { input: `${name}\n`, encoding: 'utf8', env: compilerEnv });
    return probe.stdout.trim();
  };
  assert.equal(set.constants.__GNUC__, Number(predefined('__GNUC__')));
  assert.equal(set.constants.__CHAR_BIT__, 8);
  assert.equal(set.constants.__STDC__, 1);
  assert.equal(set.constants.MY_CONSTANT, 1073741823);
  assert.equal(set.constants.__VERSION__, JSON.parse(predefined('__VERSION__')));
  assert.equal(set.constants.__DBL_MAX__, Number.MAX_VALUE);
  assert.equal(set.constants.__SIZEOF_POINTER__, set.sizeof('void *'));
  assert.ok(set.skipped.some((s) => s.name === '__INT8_C' && s.reason === 'a function-like macro'));
  assert.equal(set.open(null).abs(-2), 2);
  return undefined;
});

test('the tolerant mode keeps what parses and lists what it leaves out', () => {
  const text = [
    'int good1(int);',
    '_Atomic int helper;',
    'int good2(int);',
    'typedef int unread __attribute__((vector_size(16)));',
    'extern int table[] = { 1, 2 };',
    '#if 0',
    'typedef struct { int x; } ok_t;',
    'int good3(ok_t *);',
  ].join('\n');
  assert.throws(() => declare(text), SyntaxError, 'strict by default');
  const set = declare(text, { skip: true });
  assert.deepEqual(set.skipped.map(({ kind, name, line, column }) => [kind, name, line, column]), [
    ['declaration', 'helper', 2, 1],
    ['declaration', null, 4, 1],
    ['declaration', 'table', 5, 1],
    ['directive', null, 6, 1],
  ]);
  assert.match(set.skipped[0].reason, /\(2:1\)$/);
  const libc = set.open(null);
  assert.deepEqual(Object.keys(libc), ['good1', 'good2', 'good3']);
  assert.equal(set.sizeof('ok_t'), 4);
});

// Each case: a good declaration and constant before and after one item
// whose text is no token (or a macro that is an error wherever it
// stands); that item alone is listed, and the strict mode refuses the
// text with the same error.
test('text that is no token leaves out the one declaration or macro holding it', () => {
  const cases = [
    { bad: 'int @b(void);', listed: [['declaration', 'b', "unexpected character '@'"]] },
    { bad: 'int caf\u00e9(void);', listed: [['declaration', null, "unexpected character '\u00e9'"]] },
    { bad: "int q(int a[sizeof '\\q']);", listed: [['declaration', 'q', "unknown escape sequence '\\q'"]] },
    { bad: 'enum e { A = 0g, B };', listed: [['declaration', 'e', "invalid integer constant '0g'"]] },
    { bad: '#define X 0g', listed: [['macro', 'X', "invalid integer constant '0g'"]] },
    { bad: '#define X (1 @ 2)', listed: [['macro', 'X', "unexpected character '@'"]] },
    { bad: '#define X 0g\n#define Y (X + 1)', listed: [['macro', 'X', "invalid integer constant '0g'"], ['macro', 'Y', "'X' is not a constant"]] },
    { bad: '#undef X @', listed: [['directive', null, "unexpected character '@'"]] },
    { bad: '# @ 1', listed: [['directive', null, "unexpected character '@'"]] },
    { bad: '#', listed: [['directive', null, 'expected a preprocessor directive name after #']] },
    { bad: '#pragma pack(push, 0g)', listed: [['directive', null, "invalid integer constant '0g'"]] },
    // An error wherever it stands, found when the parse ends.
    { bad: '#define X (Y / 0)\n#define Y 1', listed: [['macro', 'X', 'division by zero in a constant expression']], kept: { Y: 1 } },
  ];
  for (const { bad, listed, kept } of cases) {
    const text = `int before(int);\n#define BEFORE 1\n${bad}\nint after(int);\n#define AFTER 2\n`;
    const set = declare(text, { skip: true });
    assert.deepEqual(set.skipped.map(({ kind, name, reason, line }) => [kind, name, reason.replace(/ \(\d+:\d+\)$/, ''), line]),
      listed.map((entry, i) => [...entry, 3 + i]), bad);
    assert.deepEqual({ ...set.constants }, { BEFORE: 1, AFTER: 2, ...kept }, bad);
    const lib = set.open(process.platform === 'win32' ? 'msvcrt.dll' : null, { lazy: true });
    assert.deepEqual(Object.keys(lib), ['before', 'after'], bad);
    assert.throws(() => declare(text), (error) => error instanceof SyntaxError && error.message === `${listed[0][2]} (${error.line}:${error.column})`
      && error.line === 3, bad);
  }
  // A comment that never ends takes the rest of the text with it, and no more.
  const open = declare('int before(int);\n#define BEFORE 1\nint after(int); /* open\nint lost(int);', { skip: true });
  assert.deepEqual(open.skipped.map(({ kind, name, reason }) => [kind, name, reason]), [['declaration', null, 'unterminated comment (3:17)']]);
  assert.deepEqual(Object.keys(open.open(process.platform === 'win32' ? 'msvcrt.dll' : null, { lazy: true })), ['before', 'after']);
  assert.throws(() => declare('int a; /* open'), { name: 'SyntaxError', message: 'unterminated comment (1:8)' });
});

test('#undef hides a constant or alias of the set a set was made from, in that set alone', () => {
  const parent = declare('#define N 3\n#define M 4\n#define ALIAS echo_int\nint echo_int(int value);');
  const child = parent.declare('#undef N\n#undef M\n#define M 40\nenum { SEEN = M };\n#undef ALIAS');
  assert.deepEqual({ ...child.constants }, { M: 40, SEEN: 40 });
  assert.deepEqual({ ...parent.constants }, { N: 3, M: 4 });
  // Hidden from what the set's own text and the sets made from it read, too.
  assert.throws(() => parent.declare('#undef N\n_Static_assert(N == 3, "n");'), /'N' is not a constant/);
  const grandchild = child.declare('#define N 9\nenum { TWICE = N * 2 };');
  assert.deepEqual({ ...grandchild.constants }, { M: 40, SEEN: 40, N: 9, TWICE: 18 });
  assert.deepEqual({ ...child.declare('enum { LATER = N };', { skip: true }).constants }, { M: 40, SEEN: 40 });
  assert.equal(parent.declare('enum { STILL = N };').constants.STILL, 3);
  // The alias likewise, on every library the sets open.
  const aliased = (set) => {
    const lib = set.open(fixturePath());
    const alias = lib.ALIAS;
    assert.equal(lib.echo_int(3), 3, 'the function it named stays');
    lib.close();
    return alias === undefined ? 'unknown' : typeof alias;
  };
  assert.deepEqual([parent, child, grandchild, child.declare('#define ALIAS echo_int')].map(aliased),
    ['function', 'unknown', 'unknown', 'function']);
});

// A set made from another reads as text following its parent's: a macro
// the parent defined is defined again only with the same body, whatever
// kinds (constant, alias, enum member) the two are.
test('a macro of the parent set is defined again in a child only as it was', () => {
  const parent = declare('#define A echo_int\nint echo_int(int value);\ndouble echo_double(double value);\n#define K 5');
  const refused = [
    ['#define A 7', /'A' is already defined as echo_int \(1:9\)/],
    ['#define A echo_double', /'A' is already defined as echo_int/],
    ['enum { A = 2 };', /'A' is already defined as echo_int/],
    ['#define K echo_int', /'K' is already defined as 5 \(1:9\)/],
  ];
  for (const [text, message] of refused) {
    assert.throws(() => parent.declare(text), (e) => e instanceof SyntaxError && message.test(e.message), text);
  }
});

// #undef forgets macros alone: an enum member keeps its constant, also
// where a #define gave it the member's own value (as -dD output writes
// `#define SIGEV_SIGNAL SIGEV_SIGNAL`).
test('#undef of an enum member leaves its constant, in the set and the sets made from it', () => {
  const cases = [
    { parent: 'enum { RED, GREEN };', child: '#undef RED\nenum { AFTER = RED + 1 };', constants: { RED: 0, GREEN: 1, AFTER: 1 } },
    { parent: 'enum { SIG = 4 };\n#define SIG SIG', child: '#undef SIG\nenum { NEXT = SIG + 1 };', constants: { SIG: 4, NEXT: 5 } },
    { parent: 'enum { RED = 3 };\n#undef RED', child: '_Static_assert(RED == 3, "red");', constants: { RED: 3 } },
    { parent: 'enum { SIG = 4 };', child: '#define SIG SIG\n#undef SIG', constants: { SIG: 4 } },
  ];
  for (const { parent, child, constants } of cases) {
    const set = declare(parent).declare(child);
    assert.deepEqual({ ...set.constants }, constants, `${parent} / ${child}`);
    assert.deepEqual({ ...set.declare('#undef SIG\n#undef RED').constants }, constants, `and below: ${parent} / ${child}`);
  }
});

test('declare validates its options', () => {
  const cases = [
    [null, 'declare: options must be an object'],
    [1, 'declare: options must be an object'],
    [{ skip: 1 }, 'declare: skip must be a boolean'],
    [{ skipp: true }, 'declare: unknown option "skipp"'],
  ];
  for (const [options, message] of cases) {
    assert.throws(() => declare('int f(void);', options), { name: 'TypeError', message });
    assert.throws(() => declare('').declare('int f(void);', options), { name: 'TypeError', message });
  }
});

test('preprocessor lines inside a declaration run where they stand, as -dD output has them', () => {
  const set = declare([
    'enum {',
    '  SIGEV_SIGNAL = 0,',
    '#define SIGEV_SIGNAL SIGEV_SIGNAL',
    '  SIGEV_NONE,',
    '# 12 "signal.h" 3 4',
    '#define SIGEV_NONE SIGEV_NONE',
    '  SIGEV_THREAD = SIGEV_NONE + 1',
    '#define SIGEV_THREAD SIGEV_THREAD',
    '};',
    'struct holder {',
    '#define HOLDER_SIZE 4',
    '  int values[HOLDER_SIZE];',
    '};',
  ].join('\n'));
  assert.deepEqual([set.constants.SIGEV_SIGNAL, set.constants.SIGEV_NONE, set.constants.SIGEV_THREAD], [0, 1, 2]);
  assert.equal(set.sizeof('struct holder'), 16);
  assert.deepEqual(set.skipped, []);
});
