'use strict';
// The limits of the declarations parser against hostile input: nesting
// past MAX_NESTING is a SyntaxError that says where, never V8's RangeError;
// long flat chains parse; signed overflow in a constant expression is an
// error where C requires one; sizes beyond what a Number holds exactly are
// refused. A parse that fails adds nothing to the scope it was given.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { Scope, parse, fromObject } = require('../../lib/declare');
const { MAX_NESTING } = require('../../lib/declare/grammar');
const { PLATFORMS } = require('../../lib/types/platform');
const { declare } = require('../../lib');

const N = 10000;
const TOO_DEEP = `declarations nest more than ${MAX_NESTING} levels deep`;
const TOO_DERIVED = `a type has more than ${MAX_NESTING} levels of pointers, arrays and functions`;

function scopeFor(platform = 'linux-x64') {
  return new Scope([], { platform: PLATFORMS[platform] });
}

// The offset of the `n`th (from 1) occurrence of `text` in `source`.
function nth(source, text, n) {
  let at = -1;
  for (let i = 0; i < n; i++) at = source.indexOf(text, at + 1);
  assert.notEqual(at, -1, `'${text}' occurs ${n} times`);
  return at;
}

// Line and column (from 1) of an offset, as the parser counts them.
function lineColumn(source, offset) {
  const before = source.slice(0, offset).split('\n');
  return [before.length, before.at(-1).length + 1];
}

// What a scope holds, to see that a failed parse changed nothing.
function contents(scope) {
  return ['typedefs', 'tags', 'functions', 'constants'].map((map) => [map, [...scope[map].keys()]]);
}

// Parses `source` after a declaration of its own into a scope that holds an
// incomplete struct; asserts a SyntaxError `message` at `offset` of
// `source`, and that the scope is as it was.
function assertRefused(source, message, offset) {
  const scope = parse('struct later;\n#define KEPT 1', scopeFor());
  const before = contents(scope);
  const text = `typedef int gone_t;\n${source}`;
  assert.throws(() => parse(text, scope), (error) => {
    assert.equal(error.constructor, SyntaxError, error.stack);
    const [line, column] = lineColumn(text, offset + 'typedef int gone_t;\n'.length);
    assert.equal(error.message, `${message} (${line}:${column})`);
    assert.deepEqual([error.line, error.column], [line, column]);
    return true;
  });
  assert.deepEqual(contents(scope), before, 'the scope is as it was');
  assert.equal(scope.lookupTag('later').complete, false, 'the incomplete struct stays incomplete');
}

// [what, source, message, offset of what the error points at]
const NESTED = [
  (() => {
    const s = `int ${'('.repeat(N)}x${')'.repeat(N)}(void);`;
    return ['parentheses around a declarator', s, TOO_DEEP, nth(s, '(', MAX_NESTING + 1)];
  })(),
  (() => {
    const s = `#define X ${'('.repeat(N)}1${')'.repeat(N)}`;
    return ['parentheses in a #define', s, TOO_DEEP, nth(s, '(', MAX_NESTING + 1)];
  })(),
  (() => {
    const s = `typedef int t[${'('.repeat(N)}1${')'.repeat(N)}];`;
    return ['parentheses in an array length', s, TOO_DEEP, nth(s, '(', MAX_NESTING + 1)];
  })(),
  (() => {
    const s = `#define X ${'-~'.repeat(N / 2)}1`;
    return ['unary operators', s, TOO_DEEP, '#define X '.length + MAX_NESTING];
  })(),
  (() => {
    const s = `enum { E = ${'(int)'.repeat(N)}1 };`;
    return ['casts', s, TOO_DEEP, nth(s, '(', MAX_NESTING + 1)];
  })(),
  (() => {
    const s = `#define X ${'sizeof(char[1 + '.repeat(N)}1${'])'.repeat(N)}`;
    return ['sizeof within sizeof', s, TOO_DEEP, nth(s, 'sizeof', MAX_NESTING + 1)];
  })(),
  (() => {
    const s = `#define X ${'1 ? '.repeat(N)}1${' : 0'.repeat(N)}`;
    return ['?: in the middle of ?:', s, TOO_DEEP, nth(s, '?', MAX_NESTING + 1)];
  })(),
  (() => {
    const s = `${Array.from({ length: N }, (_, i) => `struct s${i} {`).join(' ')} int x; ${'} m;'.repeat(N - 1)} };`;
    return ['struct definitions within struct definitions', s, TOO_DEEP, nth(s, '{', MAX_NESTING + 1)];
  })(),
  (() => {
    // f's parameter list is one level, and each `void (*)(` one more: the
    // 256th opens level 257 at its `(*)`.
    const s = `void f(${'void (*)('.repeat(N)}int${')'.repeat(N)});`;
    return ['function-pointer parameters within parameters', s, TOO_DEEP, nth(s, '(*)', MAX_NESTING)];
  })(),
  (() => {
    const s = `typedef int ${'*'.repeat(1000000)}p;`;
    return ['a million pointer levels', s, TOO_DERIVED, nth(s, '*', MAX_NESTING + 1)];
  })(),
  (() => {
    // Array suffixes apply from the last one back: the 257th applied is
    // the 257th from the end.
    const s = `typedef int t${'[1]'.repeat(N)};`;
    return ['array dimensions', s, TOO_DERIVED, nth(s, '[', N - MAX_NESTING)];
  })(),
  (() => {
    // p1 is int *, each next one a pointer to the last: p257 is too deep.
    const lines = ['typedef int *p1;'];
    for (let i = 2; i <= MAX_NESTING + 10; i++) lines.push(`typedef p${i - 1} *p${i};`);
    const s = lines.join('\n');
    return ['pointer levels stacked through typedefs', s, TOO_DERIVED, s.indexOf(`*p${MAX_NESTING + 1};`)];
  })(),
];

describe('nesting past the limit is a SyntaxError with a position, and adds nothing', () => {
  for (const [what, source, message, offset] of NESTED) {
    test(what, () => assertRefused(source, message, offset));
  }

  test('the same through declare(): set.declare(more) throws and the set is as it was', () => {
    const set = declare('struct later;\n#define KEPT 1\ntypedef int kept_t;');
    const constants = { ...set.constants };
    for (const [, source] of NESTED) {
      assert.throws(() => set.declare(`typedef long gone_t;\n${source}`), SyntaxError);
    }
    assert.deepEqual({ ...set.constants }, constants);
    assert.equal(set.type('struct later').size, undefined, 'the incomplete struct stays incomplete');
    assert.equal(set.declare('typedef char gone_t;').type('gone_t').size, 1, 'no typedef was left behind');
  });

  test('the object form counts nested descriptions as nesting: a TypeError, not a RangeError', () => {
    let desc = 'int';
    for (let i = 0; i < N; i++) desc = { pointer: desc };
    const scope = scopeFor();
    assert.throws(() => fromObject(desc, scope), (error) => error instanceof TypeError && error.message.endsWith(TOO_DEEP));
    assert.deepEqual(contents(scope), contents(scopeFor()));
  });
});

describe('nesting up to the limit parses', () => {
  const M = MAX_NESTING;
  test(`${M} parentheses, unary operators and casts in a #define`, () => {
    const scope = parse([
      `#define P ${'('.repeat(M)}7${')'.repeat(M)}`,
      `#define U ${'-'.repeat(M).split('').join(' ')} 7`,
      `#define C ${'(short)'.repeat(M)}7`,
    ].join('\n'), scopeFor());
    assert.deepEqual(['P', 'U', 'C'].map((n) => scope.lookupConstant(n)), [7, 7, 7]);
  });

  test(`${M} nested struct bodies, and ${M} pointer levels in one type`, () => {
    const structs = `${Array.from({ length: M }, (_, i) => `struct s${i} {`).join(' ')} char x; ${'} m;'.repeat(M - 1)} };`;
    const scope = parse(`${structs}\ntypedef int ${'*'.repeat(M)}deep_t;`, scopeFor());
    assert.equal(scope.lookupTag(`s${M - 1}`).size, 1);
    assert.equal(scope.lookupTypedef('deep_t').name, `int ${'*'.repeat(M)}`);
  });
});

// [what, #define body, expected value]: chains of any length are loops,
// not recursion, and keep C's grouping and typing.
const CHAINS = [
  ['a + chain', `1${' + 1'.repeat(N)}`, BigInt(N + 1)],
  ['a - chain groups to the left', `0${' - 1'.repeat(N)}`, BigInt(-N)],
  ['* under + keeps precedence', `2 * 3${' + 2 * 3'.repeat(N - 1)}`, BigInt(6 * N)],
  ['|| stops at the first true operand', `0 || 1${' || 1 / 0'.repeat(N)}`, 1n],
  ['?: chains to the right', `${'0 ? 1 / 0 : '.repeat(N)}7`, 7n],
  ['?: takes the first true arm', `${'0 ? 1 : 1 ? 2 : '.repeat(N / 2)}3`, 2n],
  ['a ?: chain has the common type of all its arms', `${'1 ? -1 : '.repeat(N)}0u`, 4294967295n],
];

describe('long flat chains parse to the right value', () => {
  for (const [what, body, value] of CHAINS) {
    test(what, () => {
      assert.equal(BigInt(parse(`#define X ${body}`, scopeFor()).lookupConstant('X')), value);
    });
  }
  test('20,000 parameters, and a duplicate after them all', () => {
    const params = Array.from({ length: 20000 }, (_, i) => `int p${i}`);
    const f = parse(`void f(${params.join(', ')}, int, long);`, scopeFor()).lookupFunction('f');
    assert.equal(f.params.length, 20002);
    assert.equal(f.params[19999].name, 'p19999');
    const source = `void g(${params.join(', ')}, char *p0);`;
    assert.throws(() => parse(source, scopeFor()), {
      name: 'SyntaxError',
      message: `duplicate parameter 'p0' (1:${source.lastIndexOf('p0') + 1})`,
    });
  });
});

// [expression, value on linux-x64, value on win32-x64 if it differs]; '@'
// marks the operator an overflow points at. The values are what GCC 12
// computes for x86-64 Linux and clang for x86-64 Windows (long of 32
// bits), where -pedantic-errors refuses the overflows as well. GCC's
// -pedantic-errors also refuses shifts into the sign bit (`1 << 31`,
// `-1 << 31`, `3 << 30`), which its default accepts with these values and
// headers use.
const OVERFLOW = Symbol('overflow');
const ARITHMETIC = [
  ['2147483647 @+ 1', OVERFLOW],
  ['0x7fffffff @+ 1', OVERFLOW],
  ['2147483647 @* 2', OVERFLOW],
  ['65535 @* 65537', OVERFLOW],
  ['46341 @* 46341', OVERFLOW],
  ['-2147483647 @- 2', OVERFLOW],
  ['(-2147483647 - 1) @/ -1', OVERFLOW],
  ['(-2147483647 - 1) @% -1', OVERFLOW],
  ['@-(-2147483647 - 1)', OVERFLOW],
  ['(unsigned short)65535 @* 65535', OVERFLOW],
  ['9223372036854775807LL @+ 1', OVERFLOW],
  ['-9223372036854775807LL @- 2', OVERFLOW],
  ['(-9223372036854775807LL - 1) @/ -1', OVERFLOW],
  ['(-9223372036854775807LL - 1) @* -1', OVERFLOW],
  ['9223372036854775807 @+ 1u', OVERFLOW],
  ['4611686018427387904LL @* 2', OVERFLOW],
  ['2 @<< 31', OVERFLOW],
  ['3 @<< 31', OVERFLOW],
  ['-2 @<< 31', OVERFLOW],
  ['2LL @<< 63', OVERFLOW],
  ['(1 ? 2147483647 : 0) @+ 1', OVERFLOW],
  ['9223372036854775807L @+ 1', OVERFLOW],
  ['2147483647 @+ 1L', 2147483648n, OVERFLOW],
  ['2147483647L @+ 1', 2147483648n, OVERFLOW],
  ['4294967295u + 1', 0n],
  ['-1u', 4294967295n],
  ['0u - 1', 4294967295n],
  ['~0u', 4294967295n],
  ['0x80000000', 2147483648n],
  ['0x80000000 + 0x80000000', 0n],
  ['2147483648 + 2147483648', 4294967296n],
  ['0xffffffffL + 1', 4294967296n, 0n],
  ['4294967295UL + 1', 4294967296n, 0n],
  ['18446744073709551615ULL + 1', 0n],
  ['65535u * 65537u', 4294967295n],
  ['65535 * 65537u', 4294967295n],
  ['-1L < 1U', 1n, 0n],
  ['2147483647 + 1LL', 2147483648n],
  ['-2147483647 - 1', -2147483648n],
  ['-2147483648', -2147483648n],
  ['-2147483648 / -1', 2147483648n],
  ['(-2147483647 - 1) / -1LL', 2147483648n],
  ['(-9223372036854775807LL - 1)', -9223372036854775808n],
  ['(-9223372036854775807LL - 1) / 1', -9223372036854775808n],
  ['(-2147483647 - 1) % 2', 0n],
  ['-7 % -2', -1n],
  ['1u << 31', 2147483648n],
  ['1 << 31', -2147483648n],
  ['-1 << 31', -2147483648n],
  ['3 << 30', -1073741824n],
  ['(unsigned char)255 << 24', -16777216n],
  ['1LL << 63', -9223372036854775808n],
  ['1 << 30 << 1', -2147483648n],
  ['-1 >> 1', -1n],
  ['1 ? -1 : 0u', 4294967295n],
  ['0 ? 1 : -1', -1n],
  ['0 ? 1u : -1LL', -1n],
  ['1 ? 2 : 2147483647 + 1', 2n],
  ['0 && 2147483647 + 1', 0n],
  ['1 || 2147483647 + 1', 1n],
  ['(int)4294967295u', -1n],
  ['(int)2147483648 + 0', -2147483648n],
  ['sizeof(int) * -1', 18446744073709551612n],
  ['-sizeof(int)', 18446744073709551612n],
  ['~2147483647', -2147483648n],
  ['(short)-1 * 65536', -65536n],
];

describe('signed overflow in a constant expression is a SyntaxError; unsigned arithmetic wraps', () => {
  for (const [marked, linux, win32 = linux] of ARITHMETIC) {
    for (const [platform, expected] of [['linux-x64', linux], ['win32-x64', win32]]) {
      test(`${marked.replace('@', '')} (${platform})`, () => {
        const source = `#define X ${marked.replace('@', '')}`;
        if (expected !== OVERFLOW) {
          assert.equal(BigInt(parse(source, scopeFor(platform)).lookupConstant('X')), expected);
          return;
        }
        const column = '#define X '.length + marked.indexOf('@') + 1;
        assert.throws(() => parse(source, scopeFor(platform)), (error) => {
          assert.equal(error.constructor, SyntaxError);
          assert.match(error.message, new RegExp(`^integer overflow in a constant expression: .* \\(1:${column}\\)$`));
          return true;
        });
      });
    }
  }

  test('the message says what overflowed and in which type', () => {
    assert.throws(() => parse('enum { E = 1, F = 2147483647 + E };', scopeFor()), {
      name: 'SyntaxError',
      message: "integer overflow in a constant expression: 2147483647 + 1 is 2147483648, which does not fit in 'int' (1:30)",
    });
    assert.throws(() => parse('#define MIN (-9223372036854775807LL - 1)\n#define Q (MIN / -1)', scopeFor()), {
      name: 'SyntaxError',
      message: "integer overflow in a constant expression: -9223372036854775808 / -1 is 9223372036854775808, which does not fit in 'long long' (2:16)",
    });
  });

  test('an overflow is refused in array lengths and enumerators too, where it made wrong types', () => {
    assert.throws(() => parse('typedef char big[2147483647 * 3];', scopeFor()), /^SyntaxError: integer overflow .* \(1:29\)$/);
    assert.throws(() => parse('enum { A = 2147483647, B };', scopeFor()), {
      name: 'SyntaxError',
      message: "integer overflow in enumerator 'B': 2147483647 + 1 does not fit in 'int' (1:24)",
    });
    assert.throws(() => fromObject({ enum: 'e', members: [['A', 2147483647], 'B'] }, scopeFor()),
      { name: 'TypeError', message: "fromObject (enum e).members.B: integer overflow in enumerator 'B': 2147483647 + 1 does not fit in 'int'" });
    const scope = parse('enum u { A = 0xfffffffe, B };', scopeFor());
    assert.equal(scope.lookupConstant('B'), 4294967295, 'an unsigned enumerator counts on');
  });
});

describe('sizes beyond 2^53 - 1 bytes are refused', () => {
  const MAX = Number.MAX_SAFE_INTEGER;
  const half = 2 ** 52;
  const TOO_LARGE = `is too large: more than ${MAX} bytes`;
  test('a struct, a union padded past the limit, and arrays', () => {
    assertRefused(`struct big { char a[${half}]; char b[${half + 1}]; };`, `'struct big' ${TOO_LARGE}`, 'struct big '.length);
    assertRefused(`union u { char a[${MAX}]; int i; };`, `'union u' ${TOO_LARGE}`, 'union u '.length);
    assertRefused(`typedef int t[${half}];`, `an array of ${half} 'int' ${TOO_LARGE}`, 'typedef int t['.length);
    assertRefused(`typedef char t[2][${half}];`, `an array of 2 'char[${half}]' ${TOO_LARGE}`, 'typedef char t['.length);
  });

  test('a struct declared earlier stays incomplete when its body is too large', () => {
    const scope = parse('struct big; struct big *get(void);', scopeFor());
    assert.throws(() => parse(`struct big { char a[${half}]; char b[${half + 1}]; };`, scope), SyntaxError);
    const big = scope.lookupTag('big');
    assert.equal(big.complete, false);
    assert.equal(big.size, undefined);
    assert.equal(parse('struct big { char c; };', scope).lookupTag('big').size, 1, 'it may still be completed');
  });

  test('sizes up to the limit are kept exactly', () => {
    const scope = parse(`struct edge { char a[${MAX - 1}]; char b; }; typedef char most[${MAX}];`, scopeFor());
    assert.equal(scope.lookupTag('edge').size, MAX);
    assert.equal(scope.lookupTypedef('most').size, MAX);
  });

  test('the object form refuses them as well', () => {
    assert.throws(() => fromObject({ struct: 'big', fields: { a: { array: 'char', length: half }, b: { array: 'char', length: half + 1 } } }, scopeFor()),
      { name: 'TypeError', message: `fromObject (struct big): 'struct big' ${TOO_LARGE}` });
    assert.throws(() => fromObject({ array: 'int', length: half }, scopeFor()),
      { name: 'TypeError', message: `fromObject (array int): an array of ${half} 'int' ${TOO_LARGE}` });
  });
});
