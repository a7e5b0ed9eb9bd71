'use strict';
// C declarations to type objects: what each construct of the subset makes,
// on each target's data model, and what the parser says about everything
// outside the subset.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { Scope, parse, parseType, fromObject } = require('../../lib/declare');
const { PLATFORMS } = require('../../lib/types/platform');

// A compact, comparable picture of a type: the members that say what it
// is, with records down to their fields' names, types and offsets.
function picture(type) {
  const p = { kind: type.kind, name: type.name, size: type.size, align: type.align };
  if (type.kind === 'int') Object.assign(p, { signed: type.signed, bits: type.bits, text: type.text });
  if (type.kind === 'pointer') p.targetConst = type.targetConst;
  if (type.kind === 'struct' || type.kind === 'union') {
    p.fields = type.fields.map((f) => `${f.name}: ${f.type.name} @${f.offset}`);
    p.complete = type.complete;
    p.packed = type.packed;
    p.natural = type.natural;
  }
  if (type.kind === 'enum') Object.assign(p, { base: type.base.name, members: Object.fromEntries(type.members) });
  if (type.kind === 'function') {
    Object.assign(p, { params: type.params.map((q) => `${q.name}: ${q.type.name}`), variadic: type.variadic });
  }
  return p;
}

// Only the keys the expectation names are compared.
function assertPicture(type, expected) {
  const actual = picture(type);
  assert.deepEqual(Object.fromEntries(Object.keys(expected).map((k) => [k, actual[k]])), expected);
}

// [what, declarations, lookup ("function f", "tag t", "typedef t",
// "type <type name>"), expected picture, platform (default linux-x64)]
const DECLARATIONS = [
  ['prototype with named parameters', 'size_t strlen(const char *s);', 'function strlen',
    { name: 'size_t (const char *)', params: ['s: const char *'], variadic: false }],
  ['unnamed parameters and a variadic tail', 'int snprintf(char *, size_t, const char *, ...);', 'function snprintf',
    { params: ['null: char *', 'null: size_t', 'null: const char *'], variadic: true }],
  ['(void) and () are empty lists', 'int a(void); int b();', 'function b', { name: 'int (void)', params: [] }],
  ['array and function parameters decay to pointers', 'int m(const char *argv[], int cb(int), int v[4][2]);', 'function m',
    { params: ['argv: const char **', 'cb: int (*)(int)', 'v: int (*)[2]'] }],
  ['const and volatile are accepted and ignored but for const targets',
    'const volatile int f(const char *const p, volatile int *restrict q, char *const *r);', 'function f',
    { name: 'int (const char *, int *, char *const *)' }],
  ['a function returning a pointer to a function', 'int (*pick(int which))(double);', 'function pick',
    { name: 'int (*(int))(double)', params: ['which: int'] }],
  ['struct timeval', 'struct timeval { long tv_sec; long tv_usec; };', 'tag timeval',
    { kind: 'struct', name: 'struct timeval', size: 16, align: 8, fields: ['tv_sec: long @0', 'tv_usec: long @8'] }],
  ['struct timeval on Windows', 'struct timeval { long tv_sec; long tv_usec; };', 'tag timeval',
    { size: 8, align: 4, fields: ['tv_sec: long @0', 'tv_usec: long @4'] }, 'win32-x64'],
  ['char before double, several declarators in one member', 'struct s { char c, d; double x; };', 'tag s',
    { size: 16, align: 8, fields: ['c: char @0', 'd: char @1', 'x: double @8'] }],
  ['nested struct and arrays of them', 'struct in { char c; short s; }; struct out { char c; struct in i[3]; int n; };',
    'tag out', { size: 20, align: 4, fields: ['c: char @0', 'i: struct in[3] @2', 'n: int @16'] }],
  ['int64 after int32, padding at the end', 'struct p { int32_t a; int64_t b; int8_t c; };', 'tag p',
    { size: 24, align: 8, fields: ['a: int32_t @0', 'b: int64_t @8', 'c: int8_t @16'] }],
  ['a union of mixed sizes', 'union u { char c; double d; int a[3]; };', 'tag u',
    { kind: 'union', size: 16, align: 8, fields: ['c: char @0', 'd: double @0', 'a: int[3] @0'] }],
  ['a flexible array member', 'struct f { int n; double d[]; };', 'tag f',
    { size: 8, align: 8, fields: ['n: int @0', 'd: double[] @8'] }],
  ['a self-referential struct', 'struct node { int v; struct node *next; };', 'tag node',
    { size: 16, fields: ['v: int @0', 'next: struct node * @8'] }],
  ['a declared but undefined struct', 'struct opaque; struct opaque *get(void);', 'tag opaque',
    { kind: 'struct', complete: false, size: undefined, fields: [] }],
  ['__attribute__((packed)) before the tag', 'struct __attribute__((packed)) pk { char c; int i; short s; };', 'tag pk',
    { size: 7, align: 1, packed: true, natural: false, fields: ['c: char @0', 'i: int @1', 's: short @5'] }],
  ['__attribute__((packed)) after the body, on a typedef', 'typedef struct { char c; double d; } __attribute__((__packed__)) pk_t;',
    'typedef pk_t', { name: 'pk_t', size: 9, align: 1, fields: ['c: char @0', 'd: double @1'] }],
  ['a packed struct that packing moved nothing in is natural', 'struct __attribute__((packed)) cc { char a, b[3]; };', 'tag cc',
    { size: 4, align: 1, packed: true, natural: true }],
  ['packing that lowers only the alignment is not natural', 'struct __attribute__((packed)) dd { double d; };', 'tag dd',
    { size: 8, align: 1, packed: true, natural: false }],
  ['a struct holding a packed one is not natural either',
    'struct __attribute__((packed)) pk { char c; int i; }; struct hold { char c; struct pk p[2]; };', 'tag hold',
    { size: 11, align: 1, packed: false, natural: false }],
  ['#pragma pack(push, 2) caps alignment, pop restores it',
    '#pragma pack(push, 2)\nstruct a { char c; double d; };\n#pragma pack(pop)\nstruct b { char c; double d; };', 'tag a',
    { size: 10, align: 2, packed: true, fields: ['c: char @0', 'd: double @2'] }],
  ['after #pragma pack(pop) layouts are natural again',
    '#pragma pack(push, 2)\nstruct a { char c; double d; };\n#pragma pack(pop)\nstruct b { char c; double d; };', 'tag b',
    { size: 16, align: 8, packed: false, natural: true }],
  ['enum values count on from the last one', 'enum color { RED, GREEN = 5, BLUE, };', 'tag color',
    { kind: 'enum', size: 4, base: 'int', members: { RED: 0, GREEN: 5, BLUE: 6 } }],
  ['an enum that needs unsigned int', 'enum flags { TOP = 0x80000000, LOW = 1 << 0 };', 'tag flags',
    { base: 'unsigned int', members: { TOP: 2147483648, LOW: 1 } }],
  ['an enum member built from earlier ones', 'enum m { A = 2, B = A * 4, C = B | A, D = sizeof(double) };', 'tag m',
    { members: { A: 2, B: 8, C: 10, D: 8 } }],
  ['a typedef of a function pointer', 'typedef int (*cmp_t)(const void *, const void *);', 'typedef cmp_t',
    { kind: 'pointer', name: 'int (*)(const void *, const void *)', size: 8 }],
  ['a typedef of a function type', 'typedef void handler_t(int); handler_t *install(handler_t *h);', 'function install',
    { name: 'void (*(void (*)(int)))(int)' }],
  ['a const typedef makes a const target', 'typedef const char cchar; int put(cchar *s);', 'function put',
    { name: 'int (const char *)' }],
  ['fixed arrays with constant lengths', '#define N 4\nenum { M = 2 };\ntypedef int grid_t[N][M + 1];', 'typedef grid_t',
    { kind: 'array', name: 'int[4][3]', size: 48, align: 4 }],
  ['Windows calling conventions are accepted and ignored',
    'typedef int (__stdcall *cb_t)(int); void __cdecl run(cb_t cb);', 'function run', { name: 'void (int (*)(int))' }],
  ['comments of both kinds', '/* a\n * block */ int f(int /* x */ a); // line', 'function f', { params: ['a: int'] }],
  ['array parameters with static, qualifiers, [*] and lengths naming parameters',
    'void f(int n, const char a[static 4], char *argv[const], int m[*], int v[n], int w[restrict static 1][2]);',
    'function f', { params: ['n: int', 'a: const char *', 'argv: char **', 'm: int *', 'v: int *', 'w: int (*)[2]'] }],
  ['register parameters and _Noreturn, as headers write them',
    '_Noreturn void die(register int code, register const char *why); __noreturn__ void halt(void);', 'function die',
    { name: 'void (int, const char *)', params: ['code: int', 'why: const char *'] }],
  ['__extension__ before members, as glibc writes them',
    'typedef union { __extension__ unsigned long long int v64; struct { unsigned int lo; unsigned int hi; } v32; } wide_t;',
    'typedef wide_t', { kind: 'union', size: 8, fields: ['v64: unsigned long long @0', 'v32: struct <anonymous> @0'] }],
  ['a line continuation in a #define', '#define LONG_ONE (1 + \\\n 2)\nint f(int a[LONG_ONE]);', 'function f',
    { params: ['a: int *'] }],
];

// [type name, expected picture, platform]
const SPELLINGS = [
  ['long unsigned int', { kind: 'int', name: 'unsigned long', signed: false, bits: 64, text: null }],
  ['long unsigned int', { name: 'unsigned long', bits: 32, size: 4 }, 'win32-x64'],
  ['short int', { name: 'short', signed: true, bits: 16 }],
  ['unsigned short', { name: 'unsigned short', signed: false, bits: 16 }],
  ['signed', { name: 'int', signed: true, bits: 32 }],
  ['unsigned', { name: 'unsigned int', signed: false, bits: 32 }],
  ['long long int', { name: 'long long', bits: 64, align: 8 }],
  ['long long int', { name: 'long long', bits: 64, align: 8 }, 'win32-x64'],
  ['unsigned long long', { signed: false, bits: 64 }],
  ['char', { name: 'char', signed: true, bits: 8, text: 'char' }],
  ['char', { name: 'char', signed: false, bits: 8, text: 'char' }, 'linux-arm64'],
  ['signed char', { signed: true, text: 'char' }, 'linux-arm64'],
  ['unsigned char', { signed: false, text: 'char' }],
  ['int8_t', { name: 'int8_t', signed: true, bits: 8, text: null }],
  ['uint16_t', { signed: false, bits: 16, text: null }],
  ['int_least32_t', { signed: true, bits: 32 }],
  ['uint64_t', { signed: false, bits: 64, size: 8, align: 8 }],
  ['size_t', { name: 'size_t', signed: false, bits: 64 }],
  ['size_t', { name: 'size_t', signed: false, bits: 64 }, 'win32-x64'],
  ['ssize_t', { signed: true, bits: 64 }],
  ['intptr_t', { signed: true, bits: 64 }],
  ['uintptr_t', { signed: false, bits: 64 }, 'win32-x64'],
  ['ptrdiff_t', { signed: true, bits: 64 }],
  ['wchar_t', { name: 'wchar_t', signed: true, bits: 32, text: 'wchar' }],
  ['wchar_t', { signed: false, bits: 16, size: 2, text: 'wchar' }, 'win32-x64'],
  ['wchar_t', { signed: false, bits: 32, text: 'wchar' }, 'linux-arm64'],
  ['char16_t', { signed: false, bits: 16, text: 'char16' }],
  ['bool', { kind: 'bool', size: 1, align: 1 }],
  ['_Bool', { kind: 'bool', size: 1 }],
  ['float', { kind: 'float', size: 4 }],
  ['double', { kind: 'float', size: 8, align: 8 }],
  ['void', { kind: 'void', size: undefined }],
  ['const char *', { kind: 'pointer', name: 'const char *', targetConst: true, size: 8 }],
  ['char *', { kind: 'pointer', targetConst: false }],
  ['int (*)(int)', { kind: 'pointer', name: 'int (*)(int)' }],
  ['int[4]', { kind: 'array', size: 16, align: 4 }],
  ['int *[4]', { kind: 'array', name: 'int *[4]', size: 32, align: 8 }],
  ['int (*)[4]', { kind: 'pointer', name: 'int (*)[4]', size: 8 }],
];

// [#define body or expression, value]; evaluated with C's integer types.
const CONSTANTS = [
  ['42', 42], ['0x2A', 42], ['052', 42], ['0b101010', 42], ["1'000", 1000],
  ['-1', -1], ['(-(2))', -2], ['((10))', 10],
  ['10u', 10], ['10UL', 10], ['10ll', 10], ['10LLU', 10],
  ['~0U', 4294967295], ['~0', -1], ['~0ULL', 18446744073709551615n], ['-1 + 0u', 4294967295],
  ['1u << 31', 2147483648], ['1 << 31', -2147483648], ['(1LL << 53) + 1', 9007199254740993n],
  ['0xFFFFFFFF', 4294967295], ['0x7FFFFFFFFFFFFFFF', 9223372036854775807n], ['-9223372036854775807 - 1', -9223372036854775808n],
  ['7 / 2', 3], ['-7 / 2', -3], ['-7 % 2', -1], ['-8 >> 1', -4], ['0xF0 & 0x3C | 1 ^ 3', 50],
  ['3 > 2 && 2 > 1', 1], ['0 || 0', 0], ['!5', 0], ['1 ? 10 : 1 / 0', 10], ['0 && 1 / 0', 0],
  ['(unsigned char)300', 44], ['(short)70000', 4464], ['(bool)7', 1], ['(int8_t)0xFF', -1],
  ["'A'", 65], ["'\\n'", 10], ["'\\x41'", 65], ["'\\377'", -1],
  ['sizeof(long)', 8], ['sizeof(struct pair)', 16], ['_Alignof(double)', 8], ['sizeof(int[3])', 12],
];

// Everything outside the subset, and mistakes: [declarations, message].
// Messages end with (line:column) of what they point at.
const BAD = [
  ['struct a { int x : 33; };', "bit-field 'x' is 33 bits wide, wider than 'int' (32) (1:16)"],
  ['struct b {\n  int ok;\n  double flag : 1;\n};', "bit-field 'flag' has type 'double', not an integer type (3:10)"],
  ['struct c { bool b : 2; };', "bit-field 'b' is 2 bits wide, wider than 'bool' (1) (1:17)"],
  ['struct d { int n : 0; };', "bit-field 'n' has zero width (1:16)"],
  ['struct e { int : -1; };', 'an unnamed bit-field has a negative width (-1) (1:16)'],
  ['unsigned long double f(void);', "'unsigned long double' is not a type (1:1)"],
  ['_Complex int z(void);', "'_Complex int' is not supported: complex types are float, double or long double (1:1)"],
  ['unsigned __int128 long x(void);', "'unsigned __int128 long' is not a type (1:1)"],
  ['int x = 1;', 'initializers are not supported (1:7)'],
  ['int a, f(void) { return 0; }', 'function bodies are not supported (1:16)'],
  ['static int g;', "static variable 'g' is not supported: it has no symbol (1:12)"],
  ['#include <stdio.h>', '#include is not supported: declare the types and functions you use (1:1)'],
  ['#ifdef X\n#endif', '#ifdef is not supported: only #define, #undef, line markers and #pragma are (1:1)'],
  ['int a[1.5];', 'expected an integer constant expression, got a floating one (1:7)'],
  ['#define D (1 / 0)', 'division by zero in a constant expression (1:14)'],
  ['#define H (1 << 40)', 'shift count out of range (1:14)'],
  ['#define A 1\n#define A 2', "'A' is already defined as 1 (2:9)"],
  ['int f(foo);', "unknown type name 'foo' (1:7)"],
  ['ZEXTERN int ZEXPORT deflate(void *strm, int flush);',
    "unknown type name 'ZEXTERN': macros other than #define of integer constants are not expanded (1:1)"],
  ['int ZEXPORT deflate(void *strm, int flush);',
    "unexpected name 'deflate' after a declarator: macros other than #define of integer constants are not expanded (1:13)"],
  ['int f(int a, int *b;', "expected ',' or ')' in a parameter list, got ';' (1:20)"],
  ['int f(int)', "expected ';' after a declaration, got the end (1:11)"],
  ['unsigned signed f(void);', "both 'signed' and 'unsigned' in one type (1:1)"],
  ['long long long f(void);', "'long long long' is too long (1:1)"],
  ['short char f(void);', "'short char' is not a type (1:1)"],
  ['int int f(void);', "duplicate 'int' (1:1)"],
  ['struct d { int x; int x; };', "duplicate member 'x' (1:23)"],
  ['struct e { struct missing m; };', "member 'm' has incomplete type 'struct missing' (1:27)"],
  ['struct g { void v; };', "member 'v' has incomplete type 'void' (1:17)"],
  ['struct h { int a[]; int b; };', "flexible array member 'a' is not last (1:16)"],
  ['union i { int a; int b[]; };', "flexible array member 'b' in a union (1:22)"],
  ['struct j { int f(void); };', "member 'f' has function type (1:16)"],
  ['struct k { int a; struct { int a; }; };', "duplicate member 'a' (in an anonymous struct) (1:19)"],
  ['struct q { int a; };\nstruct q { long b; };', "redefinition of 'struct q' with different members (2:10)"],
  ['struct r { int a; };\nunion r *p(void);', "'r' is declared as 'struct r', not as a union (2:7)"],
  ['enum e f(void);', "'enum e' is not declared (1:6)"],
  ['enum big { HUGE = 0x100000000 };', "enumerator 'HUGE' does not fit in int or unsigned int (1:12)"],
  ['enum mix { NEG = -1, POS = 0x80000000 };', 'enumerators do not fit in int or unsigned int together (1:12)'],
  ['enum dup { A, A };', "duplicate enumerator 'A' (1:15)"],
  ['enum bad { A = B };', "'B' is not a constant (1:16)"],
  ['typedef int t;\ntypedef long t;', "conflicting types for 't': 'int' and 'long' (2:14)"],
  ['int f(int);\nint f(long);', "conflicting types for 'f': 'int (int)' and 'int (long)' (2:5)"],
  ['int a(int, void);', "'void' must be the only parameter, and unnamed (1:12)"],
  ['typedef int arr[-1];', 'array length is negative (-1) (1:17)'],
  ['int f(int a[-1][-2]);', 'array length is negative (-2) (1:17)'],
  ['typedef int t[static 3];', "'static' in an array's brackets is allowed only in a parameter's outermost array (1:15)"],
  ['int f(int (*a)[const 3]);', "'const' in an array's brackets is allowed only in a parameter's outermost array (1:16)"],
  ['int f(int a[3][*]);', "'*' in an array's brackets is allowed only in a parameter's outermost array (1:16)"],
  ['int f(int a[static]);', "'static' in an array's brackets needs a length (1:19)"],
  ['int f(int a[static const static 2]);', "duplicate 'static' in an array's brackets (1:26)"],
  ['register int f(void);', "'register' is allowed only on parameters (1:1)"],
  ['struct s { register int a; };', "'register' is allowed only on parameters (1:12)"],
  ['int f(int a, long a);', "duplicate parameter 'a' (1:19)"],
  ['int f(int x, void (*cb)(int b, char *b));', "duplicate parameter 'b' (1:38)"],
  ['extern int f(int) __THROW;', "unexpected name '__THROW' after a declarator: macros other than #define of integer constants are not expanded (1:19)"],
  ['typedef int funcs[2](void);', 'array of functions (1:18)'],
  ['typedef int (*fa(void))[3];\ntypedef int ga(void)[3];', 'function returning an array (2:15)'],
  ['struct fwd;\ntypedef struct fwd many[2];', "array of incomplete type 'struct fwd' (2:24)"],
  ['struct { int a; };', 'declaration does not declare anything (1:1)'],
  ['int f(void) __attribute__((vector_size(16)));', "attribute 'vector_size' is not supported: vector types are not supported (1:28)"],
  ['__attribute__((packed)) int f(void);', "'packed' applies to structs, unions and their members only (1:16)"],
  ['#pragma pack(3)', '#pragma pack takes 1, 2, 4, 8 or 16, got \'3\' (1:14)'],
  ['#pragma pack(pop)', '#pragma pack(pop) without a matching push (1:9)'],
  ['struct p { char c;\n#pragma pack(1)\n};', '#pragma pack is only allowed between declarations (2:1)'],
  ['int f(int) @', "unexpected character '@' (1:12)"],
  ['/* never closed\nint f(void);', 'unterminated comment (1:1)'],
  ["enum { C = 'ab' };", 'character constants hold one character (1:12)'],
  ['enum { C = 08 };', "invalid digit in octal constant '08' (1:12)"],
  ['enum { C = 12abc };', "invalid integer constant '12a' (1:12)"],
  ['enum { C = 99999999999999999999 };', 'integer constant is too large (1:12)'],
  ['enum { C = (double)1 };', 'expected an integer constant expression, got a floating one (1:12)'],
  ['enum { C = (char *)1 };', "cast to 'char *' in a constant expression: only arithmetic types are allowed (1:12)"],
  ['typedef int x[sizeof(struct later)];', "sizeof of incomplete type 'struct later' (1:15)"],
];

function scopeFor(platform = 'linux-x64') {
  return new Scope([], { platform: PLATFORMS[platform] });
}

function lookUp(scope, lookup) {
  const [where, name] = lookup.split(/ (.*)/);
  if (where === 'function') return scope.lookupFunction(name);
  if (where === 'tag') return scope.lookupTag(name);
  if (where === 'typedef') return scope.lookupTypedef(name);
  throw new Error(`bad lookup ${lookup}`);
}

describe('declarations make these types', () => {
  for (const [what, source, lookup, expected, platform] of DECLARATIONS) {
    test(`${what}${platform ? ` (${platform})` : ''}`, () => {
      const scope = parse(source, scopeFor(platform));
      const type = lookUp(scope, lookup);
      assert.ok(type, `${lookup} is declared`);
      assertPicture(type, expected);
      if (type.complete !== false) assert.ok(Object.isFrozen(type), 'complete type objects are frozen');
    });
  }
});

describe('type names on each target', () => {
  for (const [text, expected, platform] of SPELLINGS) {
    test(`${text}${platform ? ` (${platform})` : ''}`, () => {
      assertPicture(parseType(text, scopeFor(platform)), expected);
    });
  }
});

describe('#define constants and constant expressions follow C', () => {
  for (const [body, value] of CONSTANTS) {
    test(body, () => {
      const scope = parse(`struct pair { long a; char b; };\n#define VALUE ${body}\n`, scopeFor());
      assert.equal(scope.lookupConstant('VALUE'), value);
    });
  }
  test('constants build on constants and keep their C type', () => {
    const scope = parse('#define MAX 0xFFFFFFFFu\n#define WRAP (MAX + 1)\n#define WIDE (MAX + 1LL)\nenum { E = 3 };\n#define F (E * 2)', scopeFor());
    assert.deepEqual(['WRAP', 'WIDE', 'F'].map((n) => scope.lookupConstant(n)), [0, 4294967296, 6]);
  });
  test('a constant beyond the safe integers is a BigInt, others are Numbers', () => {
    const scope = parse('#define SAFE 9007199254740991\n#define UNSAFE 9007199254740992', scopeFor());
    assert.equal(typeof scope.lookupConstant('SAFE'), 'number');
    assert.equal(scope.lookupConstant('UNSAFE'), 9007199254740992n);
  });
  test('a character constant follows the signedness of plain char', () => {
    assert.equal(parse("#define C '\\xff'", scopeFor('linux-arm64')).lookupConstant('C'), 255);
  });
});

describe('bad declarations say what and where', () => {
  for (const [source, message] of BAD) {
    test(JSON.stringify(source), () => {
      assert.throws(() => parse(source, scopeFor()), (error) => {
        assert.equal(error.constructor, SyntaxError);
        assert.equal(error.message, message);
        const [, line, column] = /\((\d+):(\d+)\)$/.exec(message);
        assert.deepEqual([error.line, error.column], [Number(line), Number(column)]);
        return true;
      });
    });
  }
  test('parseType refuses what follows a type name', () => {
    assert.throws(() => parseType('int x', scopeFor()), { name: 'SyntaxError', message: "unexpected name 'x' in a type name (1:5)" });
    assert.throws(() => parseType('int )', scopeFor()), { name: 'SyntaxError', message: "unexpected ')' after the type name (1:5)" });
  });
});

describe('scopes', () => {
  test('a parse that fails leaves the scope as it was', () => {
    const scope = scopeFor();
    parse('struct keep { int a; };', scope);
    assert.throws(() => parse('#define N 3\nstruct gone { int a; };\ntypedef int t;\nint f(int);\nint x = 1;', scope), SyntaxError);
    for (const [map, name] of [['constants', 'N'], ['tags', 'gone'], ['typedefs', 't'], ['functions', 'f']]) {
      assert.equal(scope[map].has(name), false, `${map} has no ${name}`);
    }
    assert.ok(scope.tags.has('keep'));
  });

  test('a struct completed by a parse that then fails keeps its body, frozen', () => {
    const scope = parse('struct later;', scopeFor());
    assert.throws(() => parse('struct later { int a; };\nint x = 1;', scope), SyntaxError);
    const later = scope.lookupTag('later');
    assertPicture(later, { complete: true, size: 4 });
    assert.ok(Object.isFrozen(later));
  });

  test('child scopes share the types of their parents', () => {
    const base = parse('struct point { int x, y; }; typedef struct point point_t;', scopeFor());
    const a = parse('point_t *make(void);', new Scope([base]));
    const b = parse('int area(struct point p);', new Scope([base]));
    const point = base.lookupTag('point');
    assert.equal(a.lookupFunction('make').result.target, point);
    assert.equal(b.lookupFunction('area').params[0].type, point);
    assert.equal(base.lookupTypedef('point_t'), point, 'a typedef name is the type it names');
    assert.equal(base.functions.size, 0, 'declarations go to the child only');
  });

  test('a struct declared without a body is completed in place', () => {
    const scope = parse('struct later; struct later *first(void);', scopeFor());
    const pointer = scope.lookupFunction('first').result;
    parse('struct later { double d; char c; };', new Scope([scope]));
    assert.equal(pointer.target, scope.lookupTag('later'));
    assertPicture(pointer.target, { complete: true, size: 16, fields: ['d: double @0', 'c: char @8'] });
    assert.ok(Object.isFrozen(pointer.target));
  });

  test('the same header read twice declares nothing new and raises nothing', () => {
    const header = 'typedef unsigned long size_t;\ntypedef signed char int8_t;\nstruct s { int a; };\nenum e { X, Y };\nint f(struct s *);\n#define N 2';
    const scope = parse(header, scopeFor());
    const s = scope.lookupTag('s');
    parse(header, scope);
    assert.equal(scope.lookupTag('s'), s);
    assert.equal(scope.lookupTypedef('size_t').name, 'size_t', 'a compatible typedef of a predefined name keeps it');
    assert.equal(scope.lookupTypedef('int8_t').text, null, 'int8_t stays a number, not a character');
    assert.throws(() => parse('typedef unsigned int size_t;', scope), { message: "conflicting types for 'size_t': 'size_t' and 'unsigned int' (1:22)" });
  });

  test('derived types are made once', () => {
    const scope = scopeFor();
    assert.equal(parseType('int *', scope), parseType('signed int *', scope));
    assert.equal(parseType('char[8]', scope), parseType('char[8]', scope));
    assert.notEqual(parseType('const char *', scope), parseType('char *', scope));
  });

  test('the running target is the default platform', () => {
    const scope = new Scope();
    const long = parseType('long', scope);
    assert.equal(long.size, process.platform === 'win32' ? 4 : 8);
    assert.equal(parseType('wchar_t', scope).size, process.platform === 'win32' ? 2 : 4);
    assert.equal(parseType('char', scope).signed, !(process.platform === 'linux' && process.arch === 'arm64'));
  });

  test('misuse from JavaScript is a TypeError naming the function', () => {
    assert.throws(() => parse(42, scopeFor()), { name: 'TypeError', message: 'parse: the declarations must be a string, got number' });
    assert.throws(() => parseType('int', {}), { name: 'TypeError', message: 'parseType: the scope must be a Scope' });
    assert.throws(() => fromObject('int', new Map()), { name: 'TypeError', message: 'fromObject: the scope must be a Scope' });
  });

  test('parents must be scopes of one platform', () => {
    assert.throws(() => new Scope([{}]), TypeError);
    assert.throws(() => new Scope([scopeFor('linux-x64'), scopeFor('win32-x64')]), TypeError);
  });
});

// [description, the same in C, what to compare]: the object form makes the
// type the C form makes.
const OBJECT_FORMS = [
  [{ struct: 'point', fields: { x: 'int', y: 'double' } }, 'struct point { int x; double y; };', 'tag point'],
  [{ union: 'num', fields: [['i', 'int'], { name: 'd', type: 'double' }] }, 'union num { int i; double d; };', 'tag num'],
  [{ struct: 'pk', packed: true, fields: { c: 'char', i: 'int' } }, 'struct __attribute__((packed)) pk { char c; int i; };', 'tag pk'],
  [{ struct: 'p2', pack: 2, fields: { c: 'char', d: 'double' } }, '#pragma pack(2)\nstruct p2 { char c; double d; };', 'tag p2'],
  [{ struct: 'nest', fields: { p: { struct: 'in', fields: { a: 'short' } }, n: { array: 'struct in', length: 2 } } },
    'struct nest { struct in { short a; } p; struct in n[2]; };', 'tag nest'],
  [{ struct: 'list', fields: { v: 'int', next: 'struct list *' } }, 'struct list { int v; struct list *next; };', 'tag list'],
  [{ struct: 'flex', fields: { n: 'int', d: { array: 'double' } } }, 'struct flex { int n; double d[]; };', 'tag flex'],
  [{ enum: 'color', members: ['RED', ['GREEN', 5], 'BLUE'] }, 'enum color { RED, GREEN = 5, BLUE };', 'tag color'],
  [{ enum: 'bits', members: { HIGH: 0x80000000, LOW: 1 } }, 'enum bits { HIGH = 0x80000000, LOW = 1 };', 'tag bits'],
  [{ function: 'add', result: 'int', params: ['int', { name: 'b', type: 'int' }] }, 'int add(int, int b);', 'function add'],
  [{ function: 'say', params: { fmt: 'const char *' }, variadic: true }, 'void say(const char *fmt, ...);', 'function say'],
  [{ function: 'sum', result: 'long', params: [{ array: 'int', length: 4 }, { function: null, result: 'int', params: ['int'] }] },
    'long sum(int [4], int (int));', 'function sum'],
  [{ typedef: 'cmp_t', type: { pointer: { function: null, result: 'int', params: ['const void *', 'const void *'] } } },
    'typedef int (*cmp_t)(const void *, const void *);', 'typedef cmp_t'],
  [{ typedef: 'text_t', type: { pointer: 'char', const: true } }, 'typedef const char *text_t;', 'typedef text_t'],
];

describe('the object form makes the types of the C form', () => {
  for (const [desc, source, lookup] of OBJECT_FORMS) {
    test(source, () => {
      const fromC = lookUp(parse(source, scopeFor()), lookup);
      const objects = scopeFor();
      const made = fromObject(desc, objects);
      assert.deepEqual(picture(lookUp(objects, lookup)), picture(fromC));
      assert.equal(made, lookUp(objects, lookup), 'it returns the type it declared');
    });
  }

  test('constants, arrays of descriptions, and type objects as types', () => {
    const scope = scopeFor();
    const int = parseType('int', scope);
    const [limit, point] = fromObject([
      { constant: 'LIMIT', value: 10 },
      { struct: 'pt', fields: { x: int, y: int } },
      { constant: 'HUGE', value: 2n ** 63n },
    ], scope);
    assert.equal(limit, int);
    assert.equal(point.size, 8);
    assert.equal(scope.lookupConstant('LIMIT'), 10);
    assert.equal(scope.lookupConstant('HUGE'), 2n ** 63n);
    assert.equal(parse('typedef char arr_t[LIMIT * 2];', scope).lookupTypedef('arr_t').size, 20);
  });

  test('a struct declared in C is completed by the object form, and the reverse', () => {
    const scope = parse('struct a; struct a *get(void);', scopeFor());
    fromObject({ struct: 'a', fields: { v: 'long' } }, scope);
    assert.equal(scope.lookupFunction('get').result.target.size, 8);
    fromObject({ struct: 'b' }, scope);
    parse('struct b { char c[3]; };', scope);
    assert.equal(scope.lookupTag('b').size, 3);
  });
});

// [description, message]; the path before the colon says where.
const BAD_OBJECTS = [
  [5, 'fromObject: expected a type name or a description, got 5'],
  [{ nope: 1 }, 'fromObject: expected one of the keys struct, union, enum, function, typedef, pointer, array, constant'],
  [{ struct: 's', function: 'f' }, 'fromObject: one description holds struct and function'],
  [{ struct: 'bad tag', fields: {} }, "fromObject (struct bad tag): the struct tag must be a C identifier, got 'bad tag'"],
  [{ struct: null }, 'fromObject (struct): an anonymous struct needs fields'],
  [{ struct: 's', fields: 7 }, 'fromObject (struct s): fields must be an object or an array, got 7'],
  [{ struct: 's', fields: [['a', 'int'], ['a', 'int']] }, "fromObject (struct s).fields.a: duplicate member 'a'"],
  [{ struct: 's', fields: [['a']] }, 'fromObject (struct s).fields[0]: expected [name, type] or { name, type }'],
  [{ struct: 's', fields: { a: 'foo' } }, "fromObject (struct s).fields.a: in 'foo': unknown type name 'foo' (1:1)"],
  [{ struct: 's', fields: { a: '_Complex int' } }, "fromObject (struct s).fields.a: in '_Complex int': '_Complex int' is not supported: complex types are float, double or long double (1:1)"],
  [{ struct: 's', fields: { a: 'void' } }, "fromObject (struct s).fields.a: member 'a' has incomplete type 'void'"],
  [{ struct: 's', fields: { a: { array: 'int' }, b: 'int' } }, "fromObject (struct s).fields.a: flexible array member 'a' is not last"],
  [{ struct: 's', fields: { a: 'int' }, packed: 'yes' }, "fromObject (struct s): packed must be a boolean, got 'yes'"],
  [{ struct: 's', fields: { a: 'int' }, pack: 3 }, 'fromObject (struct s): pack must be 1, 2, 4, 8 or 16, got 3'],
  [{ union: 's', fields: { a: 'int' } }, "fromObject (union s): 'keep' is declared as 'struct keep', not as a union".replace(/keep/g, 's')],
  [{ enum: 'e', members: { A: 1.5 } }, 'fromObject (enum e).members.A: an enumerator value must be an integer, got 1.5'],
  [{ enum: 'e', members: { A: 2 ** 32 } }, "fromObject (enum e).members.A: enumerator 'A' does not fit in int or unsigned int"],
  [{ enum: 'missing' }, "fromObject (enum missing): 'enum missing' is not declared"],
  [{ function: 'f', params: ['void'] }, "fromObject (function f).params[0]: 'void' must be the only parameter, and unnamed"],
  [{ function: 'f', result: 'int[2]' }, "fromObject (function f): a function cannot return 'int[2]'"],
  [{ function: 'f', variadic: 1 }, 'fromObject (function f): variadic must be a boolean, got 1'],
  [{ function: 'g', result: 'long' }, "fromObject (function g): conflicting types for 'g': 'int (void)' and 'long (void)'"],
  [{ array: 'int', length: -1 }, 'fromObject (array int): length must be a non-negative integer, got -1'],
  [{ array: 'struct fwd', length: 2 }, "fromObject (array struct fwd): array of incomplete type 'struct fwd'"],
  [{ typedef: 'n', type: 'long' }, "fromObject (typedef n): conflicting types for 'n': 'int' and 'long'"],
  [{ constant: 'K', value: 2 }, "fromObject (constant K): 'K' is already defined as 1"],
  [{ constant: 'L', value: 0.5 }, 'fromObject (constant L): value must be an integer, got 0.5'],
];

describe('bad descriptions say where', () => {
  const base = () => parse('struct s { int x; }; struct fwd; int g(void); typedef int n;\n#define K 1', scopeFor());
  for (const [desc, message] of BAD_OBJECTS) {
    test(message, () => {
      const scope = base();
      const sizes = ['typedefs', 'tags', 'functions', 'constants'].map((m) => scope[m].size);
      assert.throws(() => fromObject(desc, scope), { name: 'TypeError', message });
      assert.deepEqual(['typedefs', 'tags', 'functions', 'constants'].map((m) => scope[m].size), sizes, 'nothing was added');
    });
  }
});

test('any token soup parses or gives a SyntaxError with a position, never another error', () => {
  const pieces = ['struct', 'union', 'enum', 'typedef', 'int', 'char', 'long', 'unsigned', 'double', 'void', 'const',
    '*', '(', ')', '[', ']', '{', '}', ';', ',', '...', '=', 'x', 'y', 'T', 'S', '1', '0x10', '-', '<<', '?', ':',
    'sizeof', '#define N 3\n', '#pragma pack(push, 2)\n', '#pragma pack(pop)\n', '__attribute__((packed))', 'size_t',
    'N', '\n', '/* c */', "'a'", '"s"', 'extern', '__cdecl', 'bool'];
  let seed = 12345; // a fixed sequence, so a failure can be replayed
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  for (let i = 0; i < 3000; i++) {
    const source = Array.from({ length: 1 + random(14) }, () => pieces[random(pieces.length)]).join(' ');
    try {
      parse(source, scopeFor());
    } catch (error) {
      assert.ok(error instanceof SyntaxError && /\(\d+:\d+\)$/.test(error.message), `${JSON.stringify(source)}: ${error.stack}`);
      assert.ok(error.line >= 1 && error.column >= 1, JSON.stringify(source));
    }
  }
});
