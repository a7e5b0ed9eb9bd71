'use strict';
// Calls through declared functions: structs and unions by value, strings of
// each width, out-parameters, errno, variadic extras, and calls made while
// the same function is still running.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const c = declare(`
  struct echo_small { int32_t a; int32_t b; };
  struct echo_mixed { int32_t i; double d; };
  struct echo_floats { float x; float y; };
  struct echo_large { int64_t a; int64_t b; int64_t c; double d; };
  struct echo_nested { struct echo_small inner; double values[3]; char tag[4]; };
  union echo_number { int64_t i; double d; };

  struct echo_small echo_small_next(struct echo_small s);
  struct echo_mixed echo_mixed_make(int i, double d);
  double echo_mixed_sum(struct echo_mixed m);
  struct echo_floats echo_floats_swap(struct echo_floats f);
  struct echo_large echo_large_next(struct echo_large l);
  struct echo_nested echo_nested_next(struct echo_nested n);
  double echo_nested_store(struct echo_nested n, struct echo_nested *out);
  union echo_number echo_number_negate(union echo_number n, int is_double);
  double echo_six(int a, double b, int64_t c, float d, void *e, uint8_t f);

  size_t echo_strlen(const char *s);
  size_t echo_wcslen(const wchar_t *s);
  size_t echo_char16_len(const char16_t *s);
  unsigned echo_wchar_at(const wchar_t *s, int i);
  const char *echo_text(int which);
  const wchar_t *echo_wide_text(void);
  char *echo_fill_text(char *buf, size_t size, int n);
  int echo_split(const char *s, const char **out);

  int echo_fail_with(int code);
  double echo_sum_doubles(int count, ...);
  long long echo_sum_llongs(int count, ...);
  double echo_promoted(int count, ...);

  typedef void (*hook)(void);
  size_t echo_strlen_around(const char *s, hook during);
  struct echo_large echo_large_around(struct echo_large l, hook during);
`);
const lib = c.open(fixturePath(), { errno: ['echo_fail_with'] });

test('structs and unions travel by value in and out, in registers and in memory', () => {
  const nested = { inner: { a: 1, b: 2 }, values: [0.5, 1.5, 2.5], tag: [65, 66, 67, 0] };
  const cases = [
    ['echo_small_next', [{ a: -1, b: 21 }], { a: 0, b: 42 }],
    ['echo_mixed_make', [7, -0.25], { i: 7, d: -0.25 }],
    ['echo_mixed_sum', [{ i: 3, d: 0.5 }], 3.5],
    ['echo_floats_swap', [{ x: 1.5, y: -2 }], { x: -2, y: 1.5 }],
    ['echo_large_next', [{ a: 1n, b: 2, c: -(2n ** 62n), d: 9 }], { a: 2n, b: 1n, c: -(2n ** 63n), d: 4.5 }],
    ['echo_nested_next', [nested], { inner: { a: 2, b: 4 }, values: [0.5, 2.5, 4.5], tag: [88, 66, 67, 0] }],
    ['echo_number_negate', [{ i: 5n }, 0], { i: -5n, d: new Float64Array(new BigInt64Array([-5n]).buffer)[0] }],
    ['echo_number_negate', [{ d: 1.25 }, 1], { i: new BigInt64Array(new Float64Array([-1.25]).buffer)[0], d: -1.25 }],
    ['echo_six', [1, 2.5, 3n, 0.5, Buffer.alloc(1), 4], 12],
  ];
  for (const [fn, args, expected] of cases) assert.deepEqual(lib[fn](...args), expected, fn);
});

test('a struct argument checks its fields: missing, unknown and wrong ones name the path', () => {
  const cases = [
    [{ a: 1 }, /echo_small_next: parameter 1 \(s\): field "b" of struct echo_small is missing/],
    [{ a: 1, b: 2, c: 3 }, /parameter 1 \(s\): struct echo_small has no field "c"/],
    [{ a: 1, c: 3 }, /parameter 1 \(s\): struct echo_small has no field "c"/],
    [{ b: 2, a: 1, c: 3 }, /parameter 1 \(s\): struct echo_small has no field "c"/],
    [{ a: 1, b: 2 ** 40 }, /parameter 1 \(s\)\.b: 1099511627776 is out of range for int32_t/],
    [null, /expected an object for struct echo_small, got null/],
    [[1, 2], /expected an object for struct echo_small, got an array/],
  ];
  for (const [value, message] of cases) {
    assert.throws(() => lib.echo_small_next(value), message);
  }
  assert.deepEqual(lib.echo_small_next({ b: 2, a: 1 }), lib.echo_small_next({ a: 1, b: 2 }));
  // The same record type under another parameter names that one.
  assert.throws(() => lib.echo_nested_next({ inner: { a: 1, b: 2 ** 40 }, values: [1, 2, 3], tag: 'abc' }),
    /parameter 1 \(n\)\.inner\.b: 1099511627776 is out of range/);
  assert.throws(() => lib.echo_small_next({ a: 1, b: 2 ** 40 }), /parameter 1 \(s\)\.b: 1099511627776/);
  assert.throws(() => lib.echo_number_negate({ i: 1n, d: 2 }, 0), /takes an object with exactly one of its members \(i, d\)/);
  assert.throws(() => lib.echo_nested_next({ inner: { a: 1, b: 2 }, values: [1, 2], tag: 'abc' }),
    /parameter 1 \(n\)\.values: expected an array of 3 elements for double ?\[3\]/);
});

test('memory from alloc works as struct argument, out-parameter and copy source', () => {
  const n = c.alloc('struct echo_nested');
  n.inner.a = 5;
  n.values.set(2, 4);
  n.tag = 'ok';
  const out = c.alloc('struct echo_nested');
  assert.equal(lib.echo_nested_store(n, out), 4);
  assert.equal(out.inner.a, 5);
  assert.deepEqual([...out.values], [0, 0, 4]);
  assert.equal(c.addressOf(out.tag).readString(), 'ok');
  assert.deepEqual(lib.echo_small_next(out.inner), { a: 6, b: 0 });
});

test('strings: UTF-8, UTF-16 and wchar_t in; const char * out as text, char * out as a pointer', () => {
  assert.equal(lib.echo_strlen('grüß'), 6n);
  assert.equal(lib.echo_strlen(''), 0n);
  assert.equal(lib.echo_strlen(null), 2n ** 64n - 1n);
  assert.equal(lib.echo_strlen('x'.repeat(5000)), 5000n); // beyond the scratch area
  assert.equal(lib.echo_wcslen('wide 中𝄞'), BigInt(c.sizeof('wchar_t') === 2 ? 8 : 7));
  assert.equal(lib.echo_wchar_at('a𝄞', 1), c.sizeof('wchar_t') === 2 ? 0xd834 : 0x1d11e);
  assert.equal(lib.echo_char16_len('ab𝄞'), 4n);
  assert.equal(lib.echo_text(0), null);
  assert.equal(lib.echo_text(1), 'fixture');
  assert.equal(lib.echo_text(2), 'grüß');
  assert.equal(lib.echo_wide_text(), 'wide é中');
  const buf = c.alloc('char', 8);
  const result = lib.echo_fill_text(buf, 8, 7);
  assert.ok(result instanceof Pointer);
  assert.ok(result.equals(c.addressOf(buf)));
  assert.equal(result.readString(), 'n=7');
  assert.throws(() => lib.echo_strlen('a\0b'), /echo_strlen: parameter 1 \(s\): expected a string without NUL characters/);
  assert.throws(() => lib.echo_fill_text('text', 8, 1), /echo_fill_text: parameter 1 \(buf\): expected a pointer/);
});

test('lone surrogates: UTF-16 units carry them, UTF-32 refuses them; UTF-32 units that are no character read as U+FFFD', () => {
  const wide = c.sizeof('wchar_t') * 8;
  // [text, char16_t units it passes as]
  const LONE = [['a\ud800b', [0x61, 0xd800, 0x62]], ['\udfff', [0xdfff]], ['\udc00\ud800', [0xdc00, 0xd800]]];
  for (const [text, units] of LONE) {
    assert.equal(lib.echo_char16_len(text), BigInt(units.length), JSON.stringify(text));
    if (wide === 16) {
      assert.deepEqual(units.map((_, i) => lib.echo_wchar_at(text, i)), units, JSON.stringify(text));
    } else {
      assert.throws(() => lib.echo_wcslen(text), {
        name: 'TypeError',
        message: 'echo_wcslen: parameter 1 (s): expected a string without lone surrogates (UTF-32 has no form for them), got a string',
      }, JSON.stringify(text));
    }
  }
  if (wide === 16) return; // the rest is about UTF-32 units
  // [units in memory, the text they read as]
  const UNITS = [
    [[0x61, 0x110000, 0x62], 'a\ufffdb'],
    [[0xffffffff], '\ufffd'],
    [[0xd800, 0xdc00], '\ufffd\ufffd'],
    [[0x1d11e, 0x10ffff], '\u{1d11e}\u{10ffff}'],
  ];
  for (const [units, text] of UNITS) {
    const memory = c.alloc('uint32_t', units.length + 1);
    units.forEach((unit, i) => memory.set(i, unit));
    const at = c.addressOf(memory).cast('wchar_t');
    assert.equal(at.readString(), text, units.join());
    assert.equal(at.readString(units.length), text, `${units.join()} by length`);
  }
});

test('several strings of one call each arrive whole, short ASCII ones and others alike', () => {
  const libc = declare('int strcmp(const char *a, const char *b);').open(process.platform === 'win32' ? 'msvcrt.dll' : null);
  const sign = (a, b) => Math.sign(libc.strcmp(a, b));
  const short = 'x'.repeat(32);
  const cases = [
    // [a, b, strcmp's sign]
    ['abc', 'abc', 0],
    ['abc', 'abd', -1],
    ['', 'a', -1],
    [short, short, 0], // the longest copied by the frame itself, twice
    [short, `${short}x`, -1], // one byte more goes to the encoder
    ['grüß', 'grüß', 0],
    ['gruss', 'grüß', -1],
    ['é', 'e', 1],
    ['x'.repeat(300), 'x'.repeat(300), 0], // beyond the scratch area
    [short, 'x'.repeat(300), -1],
    // The second outgrows the first's room beyond the scratch area, which
    // must keep the first for the call; then both fit again, in one room.
    ['x'.repeat(300), `${'x'.repeat(70000)}y`, -1],
    [`${'é'.repeat(30000)}a`, `${'é'.repeat(30000)}b`, -1],
    ['x'.repeat(2 << 20), 'x'.repeat(2 << 20), 0], // each in a Buffer of its own
  ];
  for (const [a, b, expected] of cases) {
    assert.equal(sign(a, b), expected, `${a.slice(0, 8)} ${b.slice(0, 8)}`);
    assert.equal(sign(b, a), 0 - expected || 0, `${b.slice(0, 8)} ${a.slice(0, 8)}`);
  }
  assert.throws(() => libc.strcmp('ok', 'a\0b'), /strcmp: parameter 2 \(b\): expected a string without NUL characters/);
});

test('const char * strings: both forms take the same and refuse the same, naming the first bad argument', async () => {
  const text = declare(`
    struct text_large { long long a; long long b; long long c; double d; };
    size_t text_copy_two(const char *a, const char *b, char *out, size_t size);
    size_t text_tagged(struct text_large l, const char *s);
  `).open(fixturePath());
  const out = Buffer.alloc(1024);
  const rope = ['ab'.repeat(30), 'é'.repeat(9), '\u{1d11e}'].reduce((all, part) => all + part, '');
  for (const [a, b] of [['', 'é'], ['grüß', 'x'.repeat(500)], [rope, '\ufffd'], ['a', null]]) {
    const copied = Buffer.concat([Buffer.from(a), Buffer.from([0, 1]), Buffer.from(b ?? 'slot'), Buffer.from([0])]);
    const second = b ?? Buffer.from('slot\0');
    for (const form of [(...args) => text.text_copy_two(...args), (...args) => text.text_copy_two.async(...args)]) {
      out.fill(0);
      assert.equal(await form(a, second, out, out.length), BigInt(copied.length - 3));
      assert.ok(out.subarray(0, copied.length).equals(copied), `${a.slice(0, 8)} ${b}`);
    }
  }
  const where = (n, name) => `text_copy_two: parameter ${n} (${name})`;
  const NUL = 'expected a string without NUL characters, got a string';
  const LONE = 'expected a string without lone surrogates (UTF-8 has no form for them), got a string';
  const BAD = [
    [['a\0', 'b', out, 8], `${where(1, 'a')}: ${NUL}`],
    [['a', `${'é'.repeat(400)}\ud800`, out, 8], `${where(2, 'b')}: ${LONE}`],
    // Later arguments are bad too: the first is named.
    [['a\0', 'b', 'no memory', 8], `${where(1, 'a')}: ${NUL}`],
    [['a', '\udc00', 5, 'many'], `${where(2, 'b')}: ${LONE}`],
    [['a', 'b\0', out, 'many'], `${where(2, 'b')}: ${NUL}`],
    [['a', 'b', 5, 8], `${where(3, 'out')}: expected a pointer, a Buffer, a TypedArray, an ArrayBuffer, memory or null, got number 5`],
    [[7, 'b\0', out, 8], `${where(1, 'a')}: expected a string, a pointer or null, got number 7`],
  ];
  for (const [args, message] of BAD) {
    assert.throws(() => text.text_copy_two(...args), { name: 'TypeError', message }, message);
    await assert.rejects(text.text_copy_two.async(...args), { name: 'TypeError', message }, `async: ${message}`);
  }
  // Beside a structure passed by value, which goes through ffi_call.
  assert.equal(text.text_tagged({ a: 5n, b: 0n, c: 0n, d: 0 }, 'abc'), 8n);
  assert.equal(text.text_tagged({ a: 1n, b: 0n, c: 0n, d: 0 }, 'é'.repeat(1000)), 2001n);
});

test('a const char * string refused is named ahead of what JavaScript run by a later argument breaks, in both forms', async () => {
  const source = `
    struct text_large { long long a; long long b; long long c; double d; };
    size_t text_copy_two(const char *a, const char *b, char *out, size_t size);
    size_t text_tagged(struct text_large l, const char *s);
  `;
  const NUL = 'expected a string without NUL characters, got a string';
  const LONE = 'expected a string without lone surrogates (UTF-8 has no form for them), got a string';
  // Memory whose record, read while the argument is written, runs `run`.
  const trapped = (d, run) => new Proxy(d.alloc('char', 8), { get(target, key) { run(); return Reflect.get(target, key); } });
  const detachable = () => {
    const bytes = new ArrayBuffer(64);
    return { view: new Uint8Array(bytes), detach: () => structuredClone(bytes, { transfer: [bytes] }) };
  };
  // [what, (declarations, library) => [function name, arguments], message]
  const CASES = [
    ['a later argument closes the library', (d, lib) => ['text_copy_two', ['a\0', 'b', trapped(d, () => lib.close()), 8]],
      `text_copy_two: parameter 1 (a): ${NUL}`],
    ['a later argument closes the library, the second string bad', (d, lib) => ['text_copy_two',
      ['a', '\ud800', trapped(d, () => lib.close()), 8]], `text_copy_two: parameter 2 (b): ${LONE}`],
    ['a later argument detaches an earlier one\'s memory', (d) => {
      const { view, detach } = detachable();
      return ['text_copy_two', [view, 'b\0', trapped(d, detach), 8]];
    }, `text_copy_two: parameter 2 (b): ${NUL}`],
    ['an earlier argument closes the library, the string last', (d, lib) => ['text_tagged', [{
      get a() { lib.close(); return 1n; }, b: 0n, c: 0n, d: 0,
    }, 'a\0']], `text_tagged: parameter 2 (s): ${NUL}`],
  ];
  for (const [what, make, message] of CASES) {
    for (const form of ['sync', 'async']) {
      const d = declare(source);
      const lib = d.open(fixturePath());
      const [name, args] = make(d, lib);
      const call = () => (form === 'sync' ? lib[name](...args) : lib[name].async(...args));
      await assert.rejects(async () => call(), { name: 'TypeError', message }, `${what} (${form})`);
    }
  }
});

// A process whose memory is bounded, so that the text of a call of 32
// strings of 48 Mi characters each (up to three bytes a character) cannot
// be allocated: by ulimit -v, or where the sanitizer's runtime runs (which
// cannot start within an address-space bound) by its allocator's largest
// allocation. Linux and Node only: elsewhere the bound is not enforced, and
// the child is started as Node's -e starts it.
const sanitized = /libasan/.test(process.env.LD_PRELOAD ?? '');
const boundedSkip = (process.versions.bun !== undefined || process.versions.deno !== undefined) ? 'runs a Node child'
  : process.platform !== 'linux' && 'the address-space bound is enforced on Linux only';

test('const char * text too large to allocate is a RangeError naming the call, not the end of the process', { skip: boundedSkip }, () => {
  const code = `
    const { declare } = require('./lib');
    const { snprintf } = declare('int snprintf(char *s, size_t n, const char *format, ...);').open(t.libcName);
    const count = 32;
    const form = snprintf.variadic(...Array(count).fill('const char *'));
    const text = 'x'.repeat(48 << 20);
    console.log('ready');
    try {
      console.log(JSON.stringify({ called: form(null, 0, '%s'.repeat(count), ...Array(count).fill(text)) }));
    } catch (error) {
      console.log(JSON.stringify({ name: error.name, message: error.message }));
    }
    // Text that fits is taken again afterwards.
    console.log(JSON.stringify({ called: form(null, 0, '%s'.repeat(count), ...Array(count).fill('ab')) }));
    // The Promise form encodes in JavaScript, a Buffer a string, and names
    // the argument too when the memory for them runs out.
    const more = 'x'.repeat(100 << 20);
    form.async(null, 0, '%s'.repeat(count), ...Array(count).fill(more)).then(
      (called) => console.log(JSON.stringify({ called })),
      (error) => console.log(JSON.stringify({ name: error.name, message: error.message })));
  `;
  const { childNodeCommand } = require('../support/child');
  const node = [...childNodeCommand(), '-e', `const t = require(${JSON.stringify(require.resolve('../support/ffi'))});\n${code}`];
  const [command, ...args] = sanitized ? node : ['sh', '-c', 'ulimit -v 3145728 && exec "$@"', 'sh', ...node];
  const env = sanitized ? { ...process.env, ASAN_OPTIONS: `${process.env.ASAN_OPTIONS}:max_allocation_size_mb=3072` } : process.env;
  const child = require('node:child_process').spawnSync(command, args, {
    cwd: require('node:path').join(__dirname, '..', '..'), encoding: 'utf8', env,
  });
  const lines = child.stdout.split('\n').filter(Boolean);
  assert.equal(lines[0], 'ready', `the child could not start within the bound: ${child.stderr}`);
  assert.deepEqual({ status: child.status, signal: child.signal }, { status: 0, signal: null }, child.stderr);
  const refused = JSON.parse(lines[1]);
  assert.equal(refused.name, 'RangeError', lines[1]);
  assert.match(refused.message, /^snprintf\(\.\.\., [^)]*\): parameter 4: 33 strings, the longest of 50331648 characters: their UTF-8 could not be allocated/);
  assert.deepEqual(JSON.parse(lines[2]), { called: 64 });
  // (The sanitizer's bound is on one allocation, which no Buffer of the
  // Promise form reaches.)
  if (!sanitized) {
    const refusedAsync = JSON.parse(lines[3]);
    assert.equal(refusedAsync.name, 'RangeError', lines[3]);
    assert.match(refusedAsync.message,
      /^snprintf\(\.\.\., [^)]*\)(\.async)?: parameter \d+: a string of 104857600 characters: its UTF-8 could not be allocated/);
  }
});

test('out-parameters through memory: a const char ** gets a pointer into the argument', () => {
  const out = c.alloc('const char *');
  const text = c.alloc('char', 16);
  text.set(0, 0);
  const source = Buffer.from('left right\0');
  assert.equal(lib.echo_split(source, out), 4);
  assert.equal(out.value, 'right');
  assert.equal(lib.echo_split('nospace', out), -1);
  assert.equal(out.value, null);
});

test('errno is read right after a call of a function opened to capture it', () => {
  assert.equal(lib.echo_fail_with(34), -1);
  assert.equal(lib.echo_fail_with.errno, 34);
  assert.equal(lib.echo_fail_with(2), -1);
  assert.equal(lib.echo_fail_with.errno, 2);
  assert.equal(lib.echo_strlen.errno, undefined);
});

test('Windows: GetLastError is read right after the call too', { skip: process.platform !== 'win32' && 'Windows only' }, () => {
  const w = declare('int echo_fail_with_last_error(unsigned code);').open(fixturePath(), { errno: true });
  assert.equal(w.echo_fail_with_last_error(1234), -1);
  assert.equal(w.echo_fail_with_last_error.lastError, 1234);
});

test('variadic extras carry their types, are promoted and get one cached cif per list', () => {
  const doubles = lib.echo_sum_doubles.variadic('double', 'double', 'double');
  assert.equal(doubles(3, 0.5, 1, 2.25), 3.75);
  assert.equal(lib.echo_sum_doubles.variadic('double', 'double', 'double'), doubles);
  // Lists that differ only in how they split or spell their names.
  const float = lib.echo_sum_doubles.variadic('float');
  assert.equal(lib.echo_sum_doubles.variadic('double'), float);
  assert.equal(lib.echo_sum_doubles.variadic(c.type('float')), float);
  assert.equal(float(1, 0.5), 0.5);
  assert.notEqual(lib.echo_sum_doubles.variadic('double', 'double'), doubles);
  assert.equal(lib.echo_sum_doubles.variadic('double', 'double')(2, 0.5, 1), 1.5);
  assert.throws(() => lib.echo_sum_doubles.variadic('double\0double'), TypeError);
  assert.equal(lib.echo_sum_llongs.variadic('long long', 'long long')(2, 2n ** 40n, -1), 2n ** 40n - 1n);
  assert.equal(lib.echo_sum_doubles(0), 0);
  // float is passed as double and char as int, as C promotes them.
  assert.equal(lib.echo_promoted.variadic('int', 'float', 'char')(1, 10, 0.5, 100), 111.5);
  assert.throws(() => lib.echo_sum_doubles(1, 2.5), /echo_sum_doubles: expected 1 argument, got 2; pass extra arguments through echo_sum_doubles.variadic/);
  assert.throws(() => doubles(3, 1, 2, 'x'), /parameter 4: expected a Number for double/);
  assert.throws(() => lib.echo_sum_doubles.variadic('struct echo_small'), /cannot be of type struct echo_small/);
});

test('a call made while the same function runs keeps the outer call\'s arguments and result', () => {
  let inner;
  const during = () => { inner = lib.echo_strlen_around('a much longer inner string', null); };
  assert.equal(lib.echo_strlen_around('outer', during), 5n);
  assert.equal(inner, 26n);
  let innerLarge;
  const duringLarge = () => {
    innerLarge = lib.echo_large_around({ a: 100n, b: 100n, c: 100n, d: 100 }, null);
  };
  assert.deepEqual(lib.echo_large_around({ a: 1n, b: 1n, c: 1n, d: 1 }, duringLarge),
    { a: 2n, b: 0n, c: 2n, d: 0.5 });
  assert.deepEqual(innerLarge, { a: 101n, b: 99n, c: 200n, d: 50 });
});

test('a signature libffi cannot describe is refused when the function is bound', () => {
  const packed = declare(`
    struct __attribute__((packed)) tight { char c; int i; };
    int echo_int(struct tight t);
  `).open(fixturePath());
  assert.throws(() => packed.echo_int, /echo_int: parameter 1: packed struct tight cannot be passed or returned by value/);
});
