'use strict';
// `vantrel generate` on a small header of its own (declaring functions of
// the C library): what the .js and .d.ts hold, --only, --target, the
// errors and the exit status, and that no argument goes through a shell.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { main } = require('../../lib/generate');
const { splitPreprocessed } = require('../../lib/generate/chunks');
const { toolsMissing, libraryFile } = require('../support/real-headers');
const { toolEnvironment } = require('../support/tool-environment');
const { fixturePath } = require('../support/ffi');

const root = path.join(__dirname, '..', '..');
// Inside the package, so that the modules' require('vantrel') finds it.
const out = path.join(root, 'build', 'generate-command');
const tools = toolsMissing();

const HEADER = `#include <stddef.h>
/* The length of a C string. */
size_t strlen(const char *s);
// Compares two strings;
// zero when equal.
int strcmp(const char *a, const char *b);
typedef int (*compare_fn)(const void *, const void *);
void qsort(void *base, size_t n, size_t size, compare_fn compare);
int snprintf(char *buffer, size_t n, const char *format, ...);
char *getenv(const char *name);
const char *gnu_get_libc_version(void);
long labs(long n); /* Absolute. */
extern char **environ;
enum colour { RED, GREEN = 5, BLUE };
/** A point; the y is wide. */
struct point { int x; /* Across. */ long long y; const char *label; double v[2]; enum colour c; };
struct point *point_unused(struct point p);
#define POINT_MAX (100 + RED)
#define POINT_NAME "pt"
#define POINT_SCALE 2.5
#define POINT_AREA(a, b) ((a) * (b))
int lost_answer = 42;
int str_abs(int) __asm__("abs");
static inline int str_helper(int x) { return x + 1; }
`;

const ONLY = ['str', 'qsort', 'snprintf', 'getenv', 'gnu_', 'labs', 'environ', 'colour', 'point', 'POINT', 'lost'];

function headerFile(dir, name = 'fixture.h', text = HEADER) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, text);
  return file;
}

// Runs the command in this process: { status, stdout, stderr }.
function run(args, env = toolEnvironment()) {
  let stdout = '';
  let stderr = '';
  const status = main(args, {
    out: { write: (s) => { stdout += s; } },
    err: { write: (s) => { stderr += s; } },
    env,
  });
  return { status, stdout, stderr };
}

const onlyArgs = ONLY.flatMap((o) => ['--only', o]);

test('generate: a module of the header\'s declarations, its types and doc comments', { skip: tools }, () => {
  fs.mkdirSync(out, { recursive: true });
  const header = headerFile(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-gen-')));
  const file = path.join(out, 'libc-fixture.js');
  const result = run([header, '--library', 'libc.so.6', ...onlyArgs, '-o', file]);
  assert.equal(result.status, 0, result.stderr);
  // The declaration it cannot read is listed with its place and left out.
  assert.match(result.stderr, new RegExp(`^${header.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}:22: left out lost_answer: `, 'm'));
  assert.equal(result.stderr.trim().split('\n').length, 1, result.stderr);

  const dts = fs.readFileSync(file.replace(/\.js$/, '.d.ts'), 'utf8');
  const expected = [
    '  /** The length of a C string. */\n  strlen: Bound<(s: string | PointerLike) => bigint>;',
    '  /**\n   * Compares two strings;\n   * zero when equal.\n   */\n  strcmp: Bound<(a: string | PointerLike, b: string | PointerLike) => number>;',
    '  qsort: Bound<(base: PointerLike, n: bigint | number, size: bigint | number, compare: ((arg0: Pointer | null, arg1: Pointer | null) => number) | Callback | Pointer | null) => void>;',
    '  snprintf: Bound<(buffer: PointerLike, n: bigint | number, format: string | PointerLike) => number> & Variadic;',
    '  getenv: Bound<(name: string | PointerLike) => Pointer | null>;',
    '  gnu_get_libc_version: Bound<() => string | null>;',
    '  /** Absolute. */\n  labs: Bound<(n: bigint | number) => bigint>;',
    '  environ: Pointer | null;',
    '  point_unused: Bound<(p: point.Argument) => Pointer | null>;',
    'export type compare_fn = ((arg0: Pointer | null, arg1: Pointer | null) => number);',
    'export declare const colour: {\n  readonly RED: 0;\n  readonly GREEN: 5;\n  readonly BLUE: 6;\n};',
    'export type colour = 0 | 5 | 6;',
    '/** A point; the y is wide. */\nexport interface point {\n  /** Across. */\n  x: number;\n  get y(): bigint;\n  set y(value: bigint | number);\n'
      + '  get label(): string | null;\n  set label(value: string | PointerLike);\n  readonly v: ArrayMemory<number>;\n  c: colour;\n}',
    '  "struct point": point;',
    '  readonly POINT_MAX: 100;\n  readonly POINT_NAME: "pt";\n  readonly POINT_SCALE: 2.5;',
  ];
  for (const text of expected) assert.ok(dts.includes(text), `the .d.ts has:\n${text}\n--- in ---\n${dts}`);
  assert.doesNotMatch(dts.replace(/ \* - POINT_AREA .*\n/, ''), /POINT_AREA|lost_answer|str_helper|ptrdiff_t|max_align_t/);
  // The macro that is no constant is listed with its place and why, in both files; --only keeps stddef.h's out.
  const js = fs.readFileSync(file, 'utf8');
  const where = `POINT_AREA (${header}:21): a function-like macro`;
  assert.ok(js.includes(`// Macros that are not constants, left out of \`constants\`:\n//   ${where}\n\n`), js);
  assert.ok(dts.includes(`, left out of these:\n * - ${where}\n */\nexport declare const constants`), dts);
  assert.doesNotMatch(js, /NULL|_STDDEF_H/);

  const generated = require(file);
  assert.deepEqual({ ...generated.constants }, { RED: 0, GREEN: 5, BLUE: 6, POINT_MAX: 100, POINT_NAME: 'pt', POINT_SCALE: 2.5 });
  assert.deepEqual({ ...generated.colour }, { RED: 0, GREEN: 5, BLUE: 6 });
  const lib = generated.open();
  assert.equal(lib.strlen('hello'), 5n);
  assert.equal(typeof lib.gnu_get_libc_version(), 'string');
  const buffer = Buffer.alloc(16);
  assert.equal(lib.snprintf.variadic('int')(buffer, 16, '%d!', 42), 3);
  assert.equal(buffer.toString('latin1', 0, 3), '42!');
  const p = generated.alloc('struct point');
  p.y = 7;
  assert.equal(p.y, 7n);
  // The module carries nothing but what the header's names need.
  // The asm label names the symbol the module binds; a static function has none.
  assert.equal(lib.str_abs(-2), 2);
  assert.deepEqual(Object.keys(lib).sort(),
    ['environ', 'getenv', 'gnu_get_libc_version', 'labs', 'point_unused', 'qsort', 'snprintf', 'str_abs', 'strcmp', 'strlen']);
});

// Records by value (test/fixture/by_value_types.c): the types say what the
// front end gives and takes, checked both ways: the values a call gives
// are what the result type says, and a strict program compiles against the
// types while each wrong argument fails to.
const BY_VALUE = `struct byval_inner { int a; char name[8]; };
union byval_either { int i; const char *s; struct { short lo, hi; }; };
struct byval_point { int x; long long y; const char *label; double v[2]; struct byval_inner in; struct { int q; }; union { int i; float f; }; };
struct byval_point byval_make(union byval_either e, struct byval_inner in, int halves);
double byval_sum(struct byval_point p);
typedef struct byval_inner (*byval_maker)(struct byval_inner seed);
`;

test('generate: a record by value is typed as the object a call returns and the objects it takes', { skip: tools, timeout: 300000 }, () => {
  fs.mkdirSync(out, { recursive: true });
  const header = headerFile(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-gen-')), 'byval.h', BY_VALUE);
  const file = path.join(out, 'byval.js');
  const result = run([header, '--library', fixturePath(), '--quiet', '-o', file]);
  assert.equal(result.status, 0, result.stderr);
  const dts = fs.readFileSync(file.replace(/\.js$/, '.d.ts'), 'utf8');
  assert.ok(dts.includes('  byval_make: Bound<(e: byval_either.Argument, in_: byval_inner.Argument, halves: number) => byval_point.Value>;'), dts);
  assert.ok(dts.includes('export type byval_maker = ((seed: byval_inner.Value) => byval_inner.Argument);'), dts);

  // What the call gives: every field, nested records and arrays as plain values, both members of a union.
  const lib = require(file).open();
  const made = lib.byval_make({ lo: 1, hi: 2 }, { a: 3, name: 'ab' }, 1);
  const seven = new Float32Array(new Int32Array([7]).buffer)[0];
  assert.deepEqual(made, { x: 3, y: 3n << 33n, label: 'made', v: [0.5, 3], in: { a: 3, name: [97, 98, 0, 0, 0, 0, 0, 0] }, q: 6, i: 7, f: seven });
  // What it takes: every field (a missing one is an error, not a zero), one member of a union.
  assert.throws(() => lib.byval_make({ i: 1 }, { a: 3 }, 0), { name: 'TypeError', message: /field "name" of struct byval_inner is missing/ });
  assert.throws(() => lib.byval_sum(made), { name: 'TypeError', message: /exactly one of its members \(i, f\)/ });
  const { f, ...one } = made;
  assert.equal(lib.byval_sum(one), 3 + 3 * 2 ** 33 + 0.5 + 3 + 3 + 97 + 6 + 7);

  const tsc = require.resolve('typescript/bin/tsc');
  const compile = (name, body) => {
    fs.writeFileSync(path.join(out, `${name}.ts`), `import { open, alloc } from './byval';\nconst lib = open();\n${body}\nexport {};\n`);
    fs.writeFileSync(path.join(out, `${name}.json`), JSON.stringify({
      compilerOptions: { strict: true, noEmit: true, module: 'node16', moduleResolution: 'node16', target: 'es2022', lib: ['es2022'], types: [] },
      files: [`${name}.ts`],
    }));
    return spawnSync(process.execPath, [tsc, '-p', `${name}.json`], { encoding: 'utf8', cwd: out });
  };
  const good = compile('byval-good', `
const made = lib.byval_make({ lo: 1, hi: 2 }, { a: 3, name: 'ab' }, 1);
const v: number[] = made.v;
const name: number[] = made.in.name;
const y: bigint = made.y;
const label: string | null = made.label;
const both: number = made.i + made.f + made.q;
const { f, ...one } = made;
const sum: number = lib.byval_sum(one);
lib.byval_sum(alloc('struct byval_point'));
lib.byval_make({ s: 'text' }, { a: 1, name: [1, 2, 3, 4, 5, 6, 7, 8] }, 0);
export { v, name, y, label, both, sum };`);
  assert.equal(good.status, 0, good.stdout + good.stderr);
  const wrong = [
    ['a missing field', "lib.byval_make({ i: 1 }, { a: 3 }, 0);"],
    ['two members of a union', "lib.byval_make({ i: 1, s: 'x' }, { a: 3, name: 'ab' }, 0);"],
    ['both members of an anonymous union', "lib.byval_sum(lib.byval_make({ i: 1 }, { a: 3, name: 'ab' }, 0));"],
    ['a field of the wrong type', "lib.byval_make({ i: 1 }, { a: 'three', name: 'ab' }, 0);"],
  ];
  for (const [what, line] of wrong) {
    const refused = compile('byval-wrong', line);
    const errors = refused.stdout.split('\n').filter((l) => /error TS/.test(l));
    assert.equal(errors.length, 1, `${what}:\n${refused.stdout}`);
    assert.match(errors[0], /^byval-wrong\.ts\(3,\d+\): error TS2(345|322)/, what);
  }
});

test('generate --strict fails when something was left out; without --only the compiler\'s own types stay out of the list', { skip: tools }, () => {
  fs.mkdirSync(out, { recursive: true });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-gen-'));
  const header = headerFile(dir);
  const file = path.join(out, 'strict.js');
  const strict = run([header, '--library', 'libc.so.6', ...onlyArgs, '--strict', '--quiet', '-o', file]);
  assert.equal(strict.status, 1);
  assert.match(strict.stderr, /:22: left out lost_answer/);
  assert.equal(strict.stdout, '');
  const clean = headerFile(dir, 'clean.h', 'int abs(int);\n#define ANSWER 42\n');
  const whole = run([clean, '--library', 'libc.so.6', '--strict', '-o', file]);
  assert.equal(whole.status, 0, whole.stderr);
  assert.match(whole.stdout, /1 functions, .* 1 constants; 0 declarations left out/);
});

test('generate --target lays out and types for another platform, whose module opens only there', { skip: tools }, () => {
  fs.mkdirSync(out, { recursive: true });
  const header = headerFile(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-gen-')));
  const file = path.join(out, 'win.js');
  // The library is not looked for: it is the other platform's.
  const result = run([header, '--library', 'msvcrt.dll', '--target', 'win32-x64', ...onlyArgs, '--quiet', '-o', file]);
  assert.equal(result.status, 0, result.stderr);
  const dts = fs.readFileSync(file.replace(/\.js$/, '.d.ts'), 'utf8');
  // long is 32 bits on Windows.
  assert.ok(dts.includes('  labs: Bound<(n: number) => number>;'), dts);
  assert.ok(dts.includes('export declare const target: "win32-x64";'));
  const generated = require(file);
  if (`${process.platform}-${process.arch}` !== 'win32-x64') {
    assert.throws(() => generated.open(), /generated for win32-x64, not .*--target/);
  }
});

// One line each, naming what is missing and how to get it.
const ERRORS = [
  { name: 'a CC that is not there', env: { CC: '/nonexistent/cc -O2' }, message: /^vantrel generate: the C compiler "\/nonexistent\/cc" \(from CC\) is not found: install it or set CC/ },
  { name: 'no compiler on PATH', env: { CC: '', PATH: '/nonexistent' }, message: /^vantrel generate: no C compiler found \(cc, gcc or clang on PATH\): install one/ },
  { name: 'a missing header', args: { header: 'no-such-header-9.h' }, message: /^vantrel generate: header no-such-header-9\.h not found: install the library's development package .* or give its directory with -I/ },
  { name: 'a missing library', args: { library: 'libno-such-library.so.9' }, message: /^vantrel generate: library libno-such-library\.so\.9 cannot be opened .*: install the library's package, or give its path with --library/ },
  { name: 'an unknown target', extra: ['--target', 'plan9-mips'], message: /^vantrel generate: --target: expected one of linux-x64, .*got "plan9-mips"/ },
  { name: 'a bad --only pattern', extra: ['--only', '/(/'], message: /^vantrel generate: --only \/\(\/: Invalid regular expression/ },
  { name: 'an --only that keeps nothing', extra: ['--only', 'zz_', '--only', '/^yy/'], message: /^vantrel generate: --only zz_ --only \/\^yy\/ accepts no name .*fixture\.h declares$/m },
  { name: 'an unknown option', extra: ['--frobnicate'], status: 2, message: /^vantrel generate: unknown option --frobnicate\nusage:/ },
  { name: 'no -o', args: { output: null }, status: 2, message: /^vantrel generate: no -o given\nusage:/ },
  { name: 'an output that is not .js', args: { output: 'x.ts' }, status: 2, message: /^vantrel generate: -o x\.ts: the output must be a \.js file/ },
];

test('generate: errors are one line naming what is missing, and write nothing', { skip: tools }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-gen-'));
  const header = headerFile(dir);
  for (const error of ERRORS) {
    const { header: h = header, library = 'libc.so.6', output = path.join(dir, 'never.js') } = error.args ?? {};
    const args = [h, '--library', library, ...(output === null ? [] : ['-o', output]), ...(error.extra ?? [])];
    const result = run(args, { ...toolEnvironment(), ...error.env });
    assert.equal(result.status, error.status ?? 1, `${error.name}: ${result.stderr}`);
    assert.match(result.stderr, error.message, error.name);
    if (error.status === undefined) assert.equal(result.stderr.trim().split('\n').length, 1, `${error.name}: ${result.stderr}`);
    assert.deepEqual(fs.readdirSync(dir), ['fixture.h'], error.name);
  }
});

test('generate runs the compiler without a shell: CC\'s arguments, header paths and flags stay words', { skip: tools }, () => {
  fs.mkdirSync(out, { recursive: true });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-gen-'));
  const canary = path.join(dir, 'ran');
  // A name a shell would run `touch ran.h` for, in the directory it runs in.
  const header = headerFile(dir, 'x;touch ran.h', '#define FROM_CC VIA_CC\n#define FROM_D VIA_D\n#define BAD_NUMBER 0g\nint abs(int);\n');
  const file = path.join(out, 'words.js');
  const cc = `${spawnSync('sh', ['-c', 'command -v gcc || command -v cc'], { encoding: 'utf8' }).stdout.trim()} -DVIA_CC=7`;
  const result = run([header, '--library', 'libc.so.6', '-D', `VIA_D=$(touch ${canary})`, '-o', file, '--quiet'],
    { ...toolEnvironment(), CC: cc });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(require(file).constants.FROM_CC, 7);
  // A -D value is one argument: what it says is the macro's body, not a command.
  assert.equal(require(file).constants.FROM_D, undefined);
  assert.equal(fs.existsSync(canary), false);
  assert.equal(fs.existsSync('ran.h'), false);
  const injected = run([header, '--library', 'libc.so.6', '-o', file], { ...toolEnvironment(), CC: `gcc;touch ${canary}` });
  assert.equal(injected.status, 1);
  assert.match(injected.stderr, /the C compiler "gcc;touch" \(from CC\) is not found/);
  assert.equal(fs.existsSync(canary), false);
});

test('generate: --std, -D and -I reach the preprocessor', { skip: tools }, () => {
  fs.mkdirSync(out, { recursive: true });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-gen-'));
  fs.mkdirSync(path.join(dir, 'inc'));
  headerFile(path.join(dir, 'inc'), 'extra.h', '#define FROM_I 9\n');
  const header = headerFile(dir, 'std.h', '#include <extra.h>\n#if __STDC_VERSION__ >= 201710L\n#define NEWER 1\n#else\n#define NEWER 0\n#endif\n'
    + '#define FROM_D VALUE\nint abs(int);\n');
  for (const [std, newer] of [['c11', 0], ['gnu17', 1]]) {
    const file = path.join(out, `std-${std}.js`);
    const result = run([header, '--library', 'libc.so.6', '--std', std, '-DVALUE=3', '-I', path.join(dir, 'inc'), '--quiet', '-o', file]);
    assert.equal(result.status, 0, result.stderr);
    const { constants } = require(file);
    assert.deepEqual([constants.NEWER, constants.FROM_D, constants.FROM_I], [newer, 3, 9], std);
  }
});

test('generate: C names that the module, CommonJS or the types use get a _', { skip: tools }, () => {
  fs.mkdirSync(out, { recursive: true });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-gen-'));
  const header = headerFile(dir, 'names.h', 'enum module { M1 };\nenum declare { D1 = 2 };\nenum Pointer { P1 };\n'
    + 'struct open { int x; };\ntypedef struct open target;\nint abs(enum module m, enum Pointer p, struct open *o);\n');
  const file = path.join(out, 'names.js');
  assert.equal(run([header, '--library', 'libc.so.6', '--quiet', '-o', file]).status, 0);
  const generated = require(file);
  assert.deepEqual([generated.module_, generated.declare_, generated.target], [{ M1: 0 }, { D1: 2 }, `${process.platform}-${process.arch}`]);
  assert.equal(generated.open().abs(-4, 0, null), 4);
  const dts = fs.readFileSync(file.replace(/\.js$/, '.d.ts'), 'utf8');
  assert.ok(dts.includes('  abs: Bound<(m: module_, p: Pointer_, o: PointerLike) => number>;'), dts);
  assert.ok(dts.includes('export interface open_ {'), dts);
  assert.ok(dts.includes('  "struct open": open_;\n  "target": open_;'), dts);
});

test('generate: a library given by a relative path is found from the module\'s directory', { skip: tools }, () => {
  fs.mkdirSync(out, { recursive: true });
  const dir = fs.mkdtempSync(path.join(out, 'relative-'));
  fs.mkdirSync(path.join(dir, 'lib'));
  fs.mkdirSync(path.join(dir, 'module'));
  fs.symlinkSync(libraryFile('libc.so.6'), path.join(dir, 'lib', 'libc-here.so'));
  const header = headerFile(dir, 'abs.h', 'int abs(int);\n');
  const file = path.join(dir, 'module', 'abs.js');
  const library = path.relative(process.cwd(), path.join(dir, 'lib', 'libc-here.so'));
  assert.equal(run([header, '--library', library, '--quiet', '-o', file]).status, 0);
  assert.match(fs.readFileSync(file, 'utf8'), /require\('node:path'\)\.join\(__dirname, "\.\.\/lib\/libc-here\.so"\)/);
  const generated = require(file);
  assert.equal(generated.library, path.join(dir, 'lib', 'libc-here.so'));
  assert.equal(generated.open().abs(-3), 3);
});

test('the vantrel command: generate writes the two files -o names, nothing else; other commands are usage errors', { skip: tools }, () => {
  fs.mkdirSync(out, { recursive: true });
  const dir = fs.mkdtempSync(path.join(out, 'bin-'));
  const header = headerFile(dir, 'one.h', 'int abs(int);\n');
  const bin = path.join(root, 'bin', 'vantrel.js');
  // The child Node keeps this one's environment (the sanitizer suite's
  // runtime in it); the compiler runs without that, through env(1).
  const cc = ['env', ...['LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'].flatMap((v) => ['-u', v]), 'gcc'].join(' ');
  const made = spawnSync(process.execPath, [bin, 'generate', header, '--library', 'libc.so.6', '-o', path.join(dir, 'one.js')],
    { encoding: 'utf8', cwd: dir, env: { ...process.env, CC: cc } });
  assert.equal(made.status, 0, made.stderr);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['one.d.ts', 'one.h', 'one.js']);
  const help = spawnSync(process.execPath, [bin, 'generate', '--help'], { encoding: 'utf8' });
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^usage: vantrel generate <header> --library <name or path> -o <file\.js>\n/);
  const unknown = spawnSync(process.execPath, [bin, 'frobnicate'], { encoding: 'utf8' });
  assert.equal(unknown.status, 2);
  assert.match(unknown.stderr, /^usage: vantrel generate .*\nunknown command frobnicate/);
});

test('preprocessed text splits into directives and declarations with their places and comments', () => {
  const text = [
    '# 1 "a.h"',
    '#define A 1',
    '/* doc; with a semicolon */',
    'int f(const char *s /* ; */, int n);',
    'static inline int g(int x) { return x; } int h(void);',
    '# 10 "b.h" 1',
    'struct s { int a; /* the a */ int b; } v, *w; // after it',
    'typedef int (*fp)(int);',
    'char *t = "a;b";',
    '#undef A',
    '#pragma once',
  ].join('\n');
  const split = splitPreprocessed(text);
  assert.deepEqual([...split[4].members], [['a', 'the a']]);
  const pieces = split.map(({ kind, text: t, name, comment, file, line }) => ({ kind, t, name, comment, file, line }));
  assert.deepEqual(pieces, [
    { kind: 'define', t: '#define A 1', name: 'A', comment: undefined, file: 'a.h', line: 1 },
    { kind: 'declaration', t: 'int f(const char *s , int n);', name: undefined, comment: 'doc; with a semicolon', file: 'a.h', line: 3 },
    { kind: 'declaration', t: 'static inline int g(int x) { return x; }', name: undefined, comment: null, file: 'a.h', line: 4 },
    { kind: 'declaration', t: 'int h(void);', name: undefined, comment: null, file: 'a.h', line: 4 },
    { kind: 'declaration', t: 'struct s { int a; int b; } v, *w;', name: undefined, comment: 'after it', file: 'b.h', line: 10 },
    { kind: 'declaration', t: 'typedef int (*fp)(int);', name: undefined, comment: null, file: 'b.h', line: 11 },
    { kind: 'declaration', t: 'char *t = "a;b";', name: undefined, comment: null, file: 'b.h', line: 12 },
    { kind: 'undef', t: undefined, name: 'A', comment: undefined, file: 'b.h', line: 13 },
    { kind: 'directive', t: '#pragma once', name: undefined, comment: undefined, file: 'b.h', line: 14 },
  ]);
});
