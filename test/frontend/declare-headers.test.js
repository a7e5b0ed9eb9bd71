'use strict';
// The constructs of real headers, read as gcc reads them: attributes in
// every place, aligned and _Alignas, mode typedefs, asm labels, inline
// bodies and static functions, anonymous members, va_list, _Static_assert
// and typeof. Where a layout matters, gcc itself gives the expected
// numbers (skipped when there is none); the layout fixture checks the
// same constructs on every target CI builds.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer } = require('../../lib');
const { Scope, parse } = require('../../lib/declare');
const { PLATFORMS } = require('../../lib/types/platform');
const { flatFields } = require('../../lib/types/model');
const { fixturePath } = require('../support/ffi');
const { compiledValues, preprocessed, hasCompiler, NO_COMPILER } = require('../support/compiler');

const linux = process.platform === 'linux';
// Where abs and the other C functions the tests bind are.
const LIBC = process.platform === 'win32' ? 'msvcrt.dll' : null;

// sizeof, _Alignof and the offset of every member (by flat name) of each
// type, by the front end and by gcc over the same text.
function compareLayouts(text, types) {
  const set = declare(text);
  const expressions = [];
  const ours = [];
  for (const name of types) {
    expressions.push(`sizeof(${name})`, `_Alignof(${name})`);
    ours.push(set.sizeof(name), set.alignof(name));
    const type = set.type(name);
    for (const field of type.fields ? flatFields(type) : []) {
      expressions.push(`offsetof(${name}, ${field.name})`);
      ours.push(set.offsetof(name, field.name));
    }
  }
  assert.deepEqual(ours, compiledValues(text, expressions), `${text}\n${expressions.join('\n')}`);
}

const ALIGNED = [
  ['a member: raised, never lowered', 'struct m { char c; int x __attribute__((aligned(16))); short s; int y __attribute__((__aligned__(2))); };', ['struct m']],
  ['a member, aligned alone: the biggest alignment', 'struct b { char c; int x __attribute__((aligned)); };', ['struct b']],
  ['a member, by an expression', 'struct e { char c; long long x __attribute__((aligned(2 * __alignof__(long long)))); };', ['struct e']],
  ['a member, in C2x and declspec spelling',
    'struct x2 { char c; [[gnu::aligned(8)]] short s; short t __attribute__((aligned(4))); };', ['struct x2']],
  ['a record, before and after its body', 'struct __attribute__((aligned(8))) r1 { char c; }; struct r2 { char c; short s; } __attribute__((aligned(16)));',
    ['struct r1', 'struct r2']],
  ['a typedef: the alignment changes, the size does not',
    'typedef char c8 __attribute__((aligned(8))); typedef int i1 __attribute__((aligned(1))); struct t { char c; c8 d; i1 e; };',
    ['c8', 'i1', 'struct t']],
  ['a typedef of a record (glibc\'s __pthread_unwind_buf_t)',
    'typedef struct { struct { long b[8]; int m; } j[1]; void *pad[4]; } ub __attribute__((__aligned__)); struct hold { char c; ub u; };',
    ['ub', 'struct hold']],
  ['a typedef with the attribute among the specifiers', 'typedef int __attribute__((aligned(8))) i8; struct s { char c; i8 x; };', ['i8', 'struct s']],
  ['after a pointer\'s star', 'typedef int * __attribute__((aligned(16))) P; struct s { char c; int * __attribute__((aligned(16))) p; };', ['P', 'struct s']],
  ['_Alignas of a number and of a type', 'struct a { char c; _Alignas(8) char d; _Alignas(double) short e; _Alignas(0) int f; };', ['struct a']],
  ['packed with aligned members', 'struct __attribute__((packed)) p { char c; int x __attribute__((aligned(2))); double d; };', ['struct p']],
  ['a packed member', 'struct pm { char c; int i __attribute__((packed)); char d; long l __attribute__((packed, aligned(4))); };', ['struct pm']],
  ['#pragma pack caps aligned members, not aligned records',
    '#pragma pack(push, 2)\nstruct q { char c; int x __attribute__((aligned(8))); };\nstruct q2 { char c; } __attribute__((aligned(8)));\n#pragma pack(pop)\n',
    ['struct q', 'struct q2']],
];

test('aligned and _Alignas lay out as gcc lays them out', { skip: !hasCompiler() && NO_COMPILER }, async (t) => {
  for (const [name, text, types] of ALIGNED) await t.test(name, () => compareLayouts(text, types));
});

test('__declspec(align(n)) is aligned(n)', () => {
  const spelled = declare('struct s { char c; __declspec(align(16)) int x; }; struct __declspec(align(32)) r { char c; };');
  const gnu = declare('struct s { char c; int x __attribute__((aligned(16))); }; struct __attribute__((aligned(32))) r { char c; };');
  for (const name of ['struct s', 'struct r']) {
    assert.deepEqual([spelled.sizeof(name), spelled.alignof(name)], [gnu.sizeof(name), gnu.alignof(name)]);
  }
});

test('aligned in the object form lays out as in C', () => {
  const c = declare('struct s { char c; int x __attribute__((aligned(16))); } __attribute__((aligned(64))); struct __attribute__((packed)) p { char c; int x __attribute__((aligned(2))); };');
  const o = declare([
    { struct: 's', align: 64, fields: { c: 'char', x: { type: 'int', align: 16 } } },
    { struct: 'p', packed: true, fields: [{ name: 'c', type: 'char' }, { name: 'x', type: 'int', align: 2 }] },
  ]);
  for (const name of ['struct s', 'struct p']) {
    assert.deepEqual([o.sizeof(name), o.alignof(name), o.offsetof(name, 'x')], [c.sizeof(name), c.alignof(name), c.offsetof(name, 'x')]);
  }
  assert.throws(() => declare([{ struct: 'b', fields: { x: { type: 'int', align: 3 } } }]),
    { name: 'TypeError', message: 'fromObject (struct b).fields.x: align must be a power of two up to 2^28, got 3' });
  assert.throws(() => declare([{ struct: 'b', align: 0, fields: { x: 'int' } }]), /\(struct b\): align must be a power of two/);
});

test('a record that aligned lays out otherwise is not passed by value', () => {
  const c = declare(`
    struct s { char c; } __attribute__((aligned(16)));
    typedef struct { int a; } t __attribute__((aligned(16)));
    struct m { char c; int x __attribute__((aligned(8))); };
    struct n { int a; } __attribute__((aligned(4)));
    struct s take(struct s v) __asm__("abs"); t take_t(t v) __asm__("abs");
    int take_m(struct m v) __asm__("abs"); struct n same(struct n v) __asm__("abs");
    typedef char c8 __attribute__((aligned(8))); struct h { char c; c8 d; }; int take_h(struct h v) __asm__("abs");
  `);
  // (Labelled with a symbol the process has: binding prepares the call and
  // nothing calls it.)
  const lib = c.open(LIBC);
  for (const [fn, type] of [['take', 'struct s'], ['take_t', 't'], ['take_m', 'struct m'], ['take_h', 'struct h']]) {
    assert.throws(() => lib[fn], { name: 'TypeError', message: new RegExp(`${type}, over-aligned by an attribute, cannot be passed or returned by value`) }, fn);
  }
  // An aligned that moves nothing keeps the natural layout: libffi's.
  assert.equal(typeof lib.same, 'function');
});

const MODES = [
  ['QI, HI, SI, DI', 'typedef int q_t __attribute__((__mode__(__QI__))); typedef unsigned int uh_t __attribute__((mode(HI))); typedef int s_t __attribute__((mode(SI))); typedef unsigned d_t __attribute__((mode(DI)));',
    ['q_t', 'uh_t', 's_t', 'd_t']],
  ['byte, word, pointer (glibc\'s register_t)', 'typedef int register_t __attribute__ ((__mode__ (__word__))); typedef unsigned b_t __attribute__((mode(byte))); typedef long p_t __attribute__((mode(pointer)));',
    ['register_t', 'b_t', 'p_t']],
];

test('mode typedefs take the width of their mode and keep their signedness', { skip: !hasCompiler() && NO_COMPILER }, async (t) => {
  for (const [name, text, types] of MODES) {
    await t.test(name, () => {
      const set = declare(text);
      const ours = types.flatMap((n) => [set.sizeof(n), set.type(n).signed ? 1 : 0]);
      assert.deepEqual(ours, compiledValues(text, types.flatMap((n) => [`sizeof(${n})`, `(${n})-1 < 0`])));
    });
  }
});

test('a mode that cannot apply is refused, naming it', () => {
  for (const [text, message] of [
    ['typedef int *p __attribute__((mode(SI)));', /mode 'SI' applies to integer types only, not to 'int \*'/],
    ['typedef int v __attribute__((mode(V4SI)));', /mode 'V4SI' is not supported/],
    ['typedef float f __attribute__((mode(DI)));', /mode 'DI' applies to integer types only/],
    ['int f(int x __attribute__((mode(QI))));', /'mode' on a parameter is not supported/],
  ]) assert.throws(() => declare(text), { name: 'SyntaxError', message });
  // TI needs the 128-bit integers; without them the error says so.
  const ti = () => declare('typedef int ti __attribute__((mode(TI)));');
  try {
    assert.equal(ti().sizeof('ti'), 16);
  } catch (error) {
    assert.match(error.message, /mode 'TI' needs 128-bit integers/);
  }
});

test('an asm label binds the labelled symbol under the C name', () => {
  const c = declare('int absolute(int) __asm__("" "abs"); int missing(void) __asm ("no_such_symbol_here");');
  const lib = c.open(LIBC);
  assert.equal(lib.absolute(-7), 7);
  // A missing function reads as a stand-in that throws when called.
  assert.throws(() => lib.missing(), /symbol no_such_symbol_here \(missing's asm label\) not found/);
  assert.deepEqual([lib.has('absolute'), lib.has('missing')], [true, false]);
});

test('asm labels: spellings, and Apple\'s leading underscore', () => {
  for (const [platform, label, symbol] of [
    ['linux-x64', '__isoc99_fscanf', '__isoc99_fscanf'],
    ['win32-x64', '_fscanf', '_fscanf'],
    ['darwin-arm64', '_fscanf$UNIX2003', 'fscanf$UNIX2003'],
  ]) {
    for (const word of ['__asm__', '__asm', 'asm']) {
      const scope = parse(`int fscanf(void *, const char *, ...) ${word}("${label}") __attribute__((__nothrow__));`, new Scope([], { platform: PLATFORMS[platform] }));
      assert.equal(scope.lookupSymbol('fscanf'), symbol, `${platform} ${word}`);
      assert.ok(scope.lookupFunction('fscanf'));
    }
  }
  assert.throws(() => declare('int f(void) __asm__("a"); int f(void) __asm__("b");'), /'f' is already the symbol 'a', not 'b'/);
  assert.throws(() => declare('int f(void) __asm__(f);'), /expected the symbol's name as a string, got 'f'/);
});

test("string.h's strerror_r in gcc's default dialect is the XPG one, as its label says", { skip: (!linux || !hasCompiler()) && NO_COMPILER }, () => {
  const text = preprocessed('string.h');
  assert.match(text, /strerror_r.*__asm__.*__xpg_strerror_r/);
  const c = declare(text);
  const lib = c.open(LIBC);
  const buffer = c.alloc('char', 64);
  const ENOENT = 2;
  assert.equal(lib.strerror_r(ENOENT, buffer, 64), 0);
  const bytes = c.toObject(buffer);
  assert.equal(Buffer.from(bytes.slice(0, bytes.indexOf(0))).toString(), 'No such file or directory');
});

// [what, text, the function it defines, whether it is static]
const BODIES = [
  ['static inline', 'static inline int twice(int x) { return 2 * x; }', 'twice', true],
  ['static __inline with strings, characters and braces in them',
    'static __inline const char *brace(int c) { if (c == \'{\') { return "}"; } return c == \'}\' ? "{{" : "\\"{"; }', 'brace', true],
  ['floating constants and nested blocks', 'static inline double scale(double x) { { double k = 1.5e3f; return x * k + .5 + 0x1p-3; } }', 'scale', true],
  ['__extension__ extern __inline with gnu_inline', '__extension__ extern __inline __attribute__ ((__gnu_inline__)) int kept(int x) { return x; }', 'kept', false],
  ['inline (C99)', 'inline int plain(int x) { return x; }', 'plain', false],
  ['floating constants of every suffix', 'static inline double sum(void) { return 1.0f16 + 2.5e3F128 + 0x1p4f64x + 1.5df + 2.0bf16; }', 'sum', true],
];

test('inline function bodies are passed over', async (t) => {
  for (const [name, text, fn, isStatic] of BODIES) {
    await t.test(name, () => {
      const scope = parse(`${text}\nint after(void);`, new Scope());
      assert.ok(scope.lookupFunction('after'), 'the declaration after the body is read');
      assert.equal(scope.statics.has(fn), isStatic);
      assert.equal(scope.lookupFunction(fn) !== undefined, !isStatic);
    });
  }
  assert.throws(() => declare('static inline int f(void) { return 0;'), /unbalanced '\{': the function body does not end \(1:27\)/);
});

test('an extern inline function is a prototype; a static one has no symbol', () => {
  const c = declare(`
    extern __inline__ int abs(int x) { return x < 0 ? -x : x; }
    static inline int twice(int x) { return 2 * x; }
    static int hidden(void);
  `);
  const lib = c.open(LIBC);
  assert.equal(lib.abs(-3), 3);
  assert.throws(() => lib.twice, { message: 'twice is static in the header: it has no symbol to bind' });
  assert.throws(() => lib.hidden, { message: 'hidden is static in the header: it has no symbol to bind' });
  assert.throws(() => declare('static typedef int t;'), /both 'typedef' and 'static' in one declaration/);
});

const ANONYMOUS = `
  struct anon { char c; struct { int a; union { int b; double f; }; }; int z; };
  union anonu { struct { short lo, hi; }; long long whole; };
  struct outer { int n; struct anon in; };
`;

test('anonymous members lay out as gcc lays them out', { skip: !hasCompiler() && NO_COMPILER }, () => {
  compareLayouts(ANONYMOUS, ['struct anon', 'union anonu', 'struct outer']);
});

test('anonymous members are reached by their names', () => {
  const c = declare(ANONYMOUS);
  assert.equal(c.offsetof('struct outer', 'in.f'), c.offsetof('struct outer', 'in') + c.offsetof('struct anon', 'f'));
  const m = c.alloc('struct anon');
  m.a = 5;
  m.f = 1.5;
  m.z = 9;
  assert.deepEqual({ a: m.a, f: m.f, z: m.z }, { a: 5, f: 1.5, z: 9 });
  const read = c.toObject(m);
  assert.deepEqual(Object.keys(read), ['c', 'a', 'b', 'f', 'z']);
  assert.deepEqual([read.a, read.f, read.z], [5, 1.5, 9]);

  const many = c.alloc('struct anon', 1);
  many.set(0, { c: 1, a: 2, b: 3, z: 4 });
  const back = c.toObject(many)[0];
  assert.deepEqual([back.c, back.a, back.b, back.z], [1, 2, 3, 4]);
  assert.throws(() => many.set(0, { c: 1, a: 2, b: 3, f: 2, z: 4 }), /takes an object with exactly one of its members \(b, f\)/);
  assert.throws(() => many.set(0, { c: 1, b: 3, z: 4 }), /field "a" of struct <anonymous> is missing/);

  const u = c.alloc('union anonu', 1);
  u.set(0, { lo: 1, hi: 2 });
  assert.equal(c.toObject(u)[0].whole, 0x20001n);
  u.set(0, { whole: 7 });
  assert.deepEqual(c.toObject(u)[0], { lo: 7, hi: 0, whole: 7n });
  assert.throws(() => u.set(0, { lo: 1, whole: 2 }), /exactly one of its members \(lo, hi, whole\)/);
  assert.throws(() => u.set(0, { lo: 1 }), /field "hi" of struct <anonymous> is missing/);
});

test('anonymous members: names clash as in C; a tagged or typedef-named record declares nothing more', () => {
  assert.throws(() => declare('struct s { int a; union { int a; }; };'), /duplicate member 'a' \(in an anonymous union\)/);
  assert.throws(() => declare('struct s { union { int a; }; int a; };'), /duplicate member 'a'/);
  const c = declare('typedef struct { int z; } td; struct s { struct t { int x; }; td; int y; };');
  assert.deepEqual(c.type('struct s').fields.map((f) => f.name), ['y']);
  assert.equal(c.sizeof('struct t'), 4);
  const o = declare([{ struct: 'o', fields: [['c', 'char'], { name: null, type: { union: null, fields: { i: 'int', f: 'float' } } }] }]);
  assert.equal(o.offsetof('struct o', 'f'), 4);
});

// Declarations with attributes that change nothing, and the same without.
const IGNORED = [
  ['after a declarator', 'extern void *f(unsigned long n) __attribute__((__nothrow__, __leaf__)) __attribute__((__malloc__)) __attribute__((__alloc_size__(1))) __attribute__((__warn_unused_result__));',
    'void *f(unsigned long n);'],
  ['before the specifiers and between them', '__attribute__((visibility("default"))) extern __attribute__((__deprecated__("use g"))) int __attribute__((unused)) f(void);', 'int f(void);'],
  ['in a function-pointer declarator', 'typedef void *(__attribute__((alloc_size(1))) *alloc_fn)(unsigned long);', 'typedef void *(*alloc_fn)(unsigned long);'],
  ['on parameters', 'int f(__attribute__((unused)) int a, const char *fmt __attribute__((nonnull)), ...) __attribute__((format(printf, 2, 3)));', 'int f(int a, const char *fmt, ...);'],
  ['on enumerators', 'enum e { A __attribute__((deprecated)) = 1, B [[deprecated("no")]], C };', 'enum e { A = 1, B, C };'],
  ['after the struct keyword and after the tag', 'struct __attribute__((__may_alias__)) s __attribute__((designated_init)) { int a; } __attribute__((unused));', 'struct s { int a; };'],
  ['C2x attributes', '[[nodiscard, gnu::always_inline]] int f(int [[maybe_unused]] x) [[gnu::nothrow]]; [[clang::fancy(1, 2)]] int g(void);', 'int f(int x); int g(void);'],
  ['every one gcc puts in glibc and library headers',
    'int f(void) __attribute__((alloc_align(1), returns_twice, weak, artificial, always_inline, gnu_inline, warning("w"), error("e"), nonnull, format(printf, 1, 2), deprecated("d"), visibility("hidden"), leaf, nothrow, pure, const, malloc, access(read_only, 1, 2), fd_arg(1), unused, used, noinline, cold, hot, sentinel, warn_unused_result, __nonnull__((1)), noreturn));',
    'int f(void);'],
  ['__declspec of Windows headers', '__declspec(dllimport) __declspec(noreturn) void __cdecl quit(int); __declspec(deprecated("x")) int g(void);', 'void quit(int); int g(void);'],
  ['x86-32 conventions, which x86-64 ignores', 'int f(int) __attribute__((stdcall)); int g(int) __attribute__((regparm(3), cdecl));', 'int f(int); int g(int);'],
];

test('attributes that change neither layout nor calls are read and ignored everywhere', async (t) => {
  for (const [name, text, plain] of IGNORED) {
    await t.test(name, () => {
      const a = parse(text, new Scope());
      const b = parse(plain, new Scope());
      for (const map of ['functions', 'typedefs']) {
        assert.deepEqual([...a[map]].map(([n, type]) => [n, type.name]), [...b[map]].map(([n, type]) => [n, type.name]));
      }
      for (const [tag, type] of b.tags) assert.equal(a.lookupTag(tag).size, type.size);
    });
  }
});

test('attributes that change layout or calls, and unknown ones, are refused by name', () => {
  for (const [text, message, platform = 'linux-x64'] of [
    ['typedef int v4 __attribute__((vector_size(16)));', "attribute 'vector_size' is not supported: vector types are not supported (1:31)"],
    ['int f(void) __attribute__((ms_abi));', "attribute 'ms_abi' is not supported: it calls by the Windows x64 convention (1:28)"],
    ['int f(void) __attribute__((sysv_abi));', "attribute 'sysv_abi' is not supported: it calls by the System V convention (1:28)", 'win32-x64'],
    ['struct s { int a; } __attribute__((ms_struct));', "attribute 'ms_struct' is not supported: it changes the layout of bit-fields and members (1:36)"],
    ['union u { int a; void *p; } __attribute__((__transparent_union__));', "attribute '__transparent_union__' is not supported: it changes how the union is passed (1:44)"],
    ['int f(void) __attribute__((frobnicate));', "attribute 'frobnicate' is not supported: its effect on layout and calls is not known (1:28)"],
    ['int f(void) [[gnu::vector_size(8)]];', "attribute 'gnu::vector_size' is not supported: vector types are not supported (1:15)"],
    ['struct s { char c; int x __attribute__((aligned(3))); };', "'aligned' needs a power of two up to 2^28, got 3 (1:49)"],
    ['enum __attribute__((packed)) e { A };', "'packed' on an enum is not supported (1:21)"],
    ['enum e { A } __attribute__((__packed__));', "'packed' on an enum is not supported (1:29)"],
    ['enum e { A } __attribute__((aligned(8)));', "'aligned' on an enum is not supported (1:14)"],
  ]) {
    assert.throws(() => parse(text, new Scope([], { platform: PLATFORMS[platform] })), { name: 'SyntaxError', message }, text);
  }
  // Each is the platform's default convention where it is one.
  assert.doesNotThrow(() => parse('int f(void) __attribute__((ms_abi));', new Scope([], { platform: PLATFORMS['win32-x64'] })));
  assert.doesNotThrow(() => parse('int f(void) __attribute__((sysv_abi));', new Scope([], { platform: PLATFORMS['linux-x64'] })));
});

test("#pragma pack takes a macro defined before as its limit (mingw-w64's _CRT_PACKING)", () => {
  const c = declare('#define _CRT_PACKING 2\n#pragma pack(push,_CRT_PACKING)\nstruct s { char c; int i; };\n#pragma pack(pop)\nstruct t { char c; int i; };');
  assert.deepEqual([c.offsetof('struct s', 'i'), c.offsetof('struct t', 'i')], [2, 4]);
  assert.throws(() => declare('#pragma pack(push, UNDEFINED)'), /#pragma pack takes 1, 2, 4, 8 or 16, got 'UNDEFINED'/);
});

test('_Static_assert is evaluated at file scope and in record bodies', () => {
  const c = declare('_Static_assert(sizeof(int) == 4, "int is 32-bit"); struct s { int a; static_assert(sizeof(long long) == 8, "ll"); _Static_assert(1); char b; };');
  assert.deepEqual(c.type('struct s').fields.map((f) => f.name), ['a', 'b']);
  assert.throws(() => declare('#define N 3\n_Static_assert(N == 4, "N " "is four");'), { name: 'SyntaxError', message: 'static assertion failed: "N is four" (2:1)' });
  assert.throws(() => declare('struct s { int a; _Static_assert(sizeof(struct s *) == 4, "small"); };'), /static assertion failed: "small" \(1:19\)/);
});

test('__extension__ and typeof are read where headers put them', () => {
  const c = declare(`
    __extension__ typedef long long ll_t;
    struct s { __extension__ union { int a; float f; }; };
    int f(int);
    typeof(f) g;
    __typeof__(int *) p(void);
    enum { K = 3 };
    typeof(K) k(void);
  `);
  assert.equal(c.type('ll_t').bits, 64);
  assert.equal(c.offsetof('struct s', 'f'), 0);
  const scope = parse('int f(int); typeof(f) g; __typeof__(int *) p(void); enum { K = 3 }; typeof(K) k(void);', new Scope());
  assert.equal(scope.lookupFunction('g').name, 'int (int)');
  assert.equal(scope.lookupFunction('p').name, 'int *(void)');
  assert.equal(scope.lookupFunction('k').name, 'int (void)');
  // Of a static inline function and of a variable (a header's
  // `typeof(stdin)`), too.
  const more = parse('static inline long twice(long x) { return 2 * x; } typeof(twice) *hook; extern double v[2]; extern typeof(v) w;', new Scope());
  assert.equal(more.lookupVariable('hook').type.name, 'long (*)(long)');
  assert.equal(more.lookupVariable('w').type.name, 'double[2]');
  assert.throws(() => declare('int x(void); typeof(x() + 1) y(void);'), /'typeof' of an expression is supported only for a declared function, variable or constant/);
});

test('__builtin_va_list is the target\'s va_list', { skip: !hasCompiler() && NO_COMPILER }, () => {
  const text = 'struct holder { char c; va_list ap; int after; };';
  const set = declare(text);
  const expected = compiledValues(text, ['sizeof(va_list)', '_Alignof(va_list)', 'sizeof(struct holder)', 'offsetof(struct holder, after)'], { includes: ['stdarg.h'] });
  assert.deepEqual([set.sizeof('va_list'), set.alignof('va_list'), set.sizeof('struct holder'), set.offsetof('struct holder', 'after')], expected);
});

test('__builtin_va_list per target ABI', () => {
  const at = (platform) => parse('struct h { va_list ap; }; int v(const char *, __builtin_va_list);', new Scope([], { platform: PLATFORMS[platform] }));
  const x64 = at('linux-x64');
  assert.deepEqual(x64.lookupTag('h').fields[0].type.element.fields.map((f) => f.name), ['gp_offset', 'fp_offset', 'overflow_arg_area', 'reg_save_area']);
  assert.equal(x64.lookupFunction('v').params[1].type.name, 'struct __va_list_tag *');
  const arm = at('linux-arm64');
  assert.equal(arm.lookupTag('h').size, 32);
  assert.equal(arm.lookupFunction('v').params[1].type.name, 'struct __va_list *', 'AAPCS64 passes it as a pointer to a copy');
  for (const platform of ['win32-x64', 'darwin-arm64']) {
    assert.equal(at(platform).lookupTag('h').size, 8);
    assert.equal(at(platform).lookupFunction('v').params[1].type.name, 'char *');
  }
});

test('a va_list parameter takes a Pointer that C code made, and says so for anything else', () => {
  const c = declare(`
    typedef int (*va_sink)(int n, va_list ap);
    int va_sum(int n, va_list ap);
    int va_relay(va_sink sink, int n, ...);
  `);
  const lib = c.open(fixturePath());
  const relayed = lib.va_relay.variadic('int', 'int', 'int');
  let seen;
  const sum = relayed((n, ap) => {
    seen = ap;
    return lib.va_sum(n, ap);
  }, 3, 10, 20, 12);
  assert.equal(sum, 42);
  assert.ok(seen instanceof Pointer);
  for (const value of ['text', {}, 5, Buffer.alloc(24)]) {
    assert.throws(() => lib.va_sum(1, value), {
      name: 'TypeError',
      message: /^va_sum: parameter 2 \(ap\): a va_list cannot be made from JavaScript; pass a Pointer to one a C function made/,
    });
  }
});

test('the names of <stdint.h> and <uchar.h> are built in as each target defines them', { skip: !hasCompiler() && NO_COMPILER }, () => {
  const names = [8, 16, 32, 64].flatMap((b) => [`int_least${b}_t`, `uint_least${b}_t`, `int_fast${b}_t`, `uint_fast${b}_t`]).concat(['char32_t']);
  const set = declare('');
  const ours = names.flatMap((n) => [set.sizeof(n), set.type(n).signed ? 1 : 0]);
  assert.deepEqual(ours, compiledValues('', names.flatMap((n) => [`sizeof(${n})`, `(${n})-1 < 0`]), { includes: ['stdint.h', 'uchar.h'] }));
  const fast = (platform) => builtinBits(platform, 'int_fast16_t');
  assert.deepEqual([fast('win32-x64'), fast('darwin-arm64'), fast('linux-arm64')], [16, 16, 64]);
});

function builtinBits(platform, name) {
  return new Scope([], { platform: PLATFORMS[platform] }).lookupTypedef(name).bits;
}
