'use strict';
// The front end used against its grain: arguments that change the world
// while they are read, JavaScript memory that is gone or too small, text
// that has no UTF-8 form, type names and type objects that are not types,
// and options of the wrong kind. Each is refused with a TypeError or
// RangeError that names the function and the parameter, and nothing
// native runs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer } = require('../../lib');
const { fixturePath } = require('../support/ffi');
const { transfer } = require('../support/memory');

const c = declare(`
  struct echo_small { int32_t a; int32_t b; };
  struct labelled { const char *label; char name[8]; };
  union echo_number { int64_t i; double d; };
  struct echo_large { int64_t a; int64_t b; int64_t c; double d; };
  struct echo_nested { struct echo_small inner; double values[3]; char tag[4]; };
  struct echo_small echo_small_next(struct echo_small s);
  struct echo_large echo_large_next(struct echo_large l);
  struct echo_nested echo_nested_next(struct echo_nested n);
  union echo_number echo_number_negate(union echo_number n, int is_double);
  size_t echo_strlen(const char *s);
  void *echo_pointer(void *value);
  double echo_sum_doubles(int count, ...);
  struct held_pair { int x; int y; };
  int held_apply(int (*fn)(int), int value, struct held_pair pair);
`);
const lib = c.open(fixturePath());

// An ArrayBuffer whose memory was moved to another one.
function detach(buffer) {
  transfer(buffer);
  return buffer;
}

test('a library closed by an argument\'s getter is not called', () => {
  const cases = [
    ['a struct field', (l) => l.echo_small_next({ a: 1, get b() { l.close(); return 2; } })],
    ['a union member', (l) => l.echo_number_negate({ get i() { l.close(); return 1n; } }, 0)],
  ];
  for (const [label, call] of cases) {
    const own = c.open(fixturePath());
    assert.throws(() => call(own), { name: 'Error', message: /is closed$/ }, label);
  }
});

test('a library closed by an argument\'s getter is not called on the pool either', async () => {
  const own = c.open(fixturePath());
  const { echo_small_next: next } = own;
  await assert.rejects(next.async({ a: 1, get b() { own.close(); return 2; } }), { name: 'Error', message: /is closed$/ });
});

test('JavaScript memory whose ArrayBuffer was detached is not a pointer', () => {
  const used = new Uint8Array(64);
  lib.echo_pointer(used); // its address is known before the transfer
  const cases = [
    ['an ArrayBuffer', detach(new ArrayBuffer(16))],
    ['a Uint8Array', (() => { const v = new Uint8Array(16); detach(v.buffer); return v; })()],
    ['a Float64Array whose address was taken', (() => { const v = new Float64Array(4); lib.echo_pointer(v); detach(v.buffer); return v; })()],
    ['a DataView', (() => { const v = new DataView(new ArrayBuffer(8)); detach(v.buffer); return v; })()],
    ['a Uint8Array passed before', (detach(used.buffer), used)],
  ];
  for (const [label, value] of cases) {
    assert.throws(() => lib.echo_pointer(value), {
      name: 'TypeError', message: /^echo_pointer: parameter 1 \(value\): .*detached/,
    }, label);
  }
  // Empty but attached memory still passes.
  assert.doesNotThrow(() => lib.echo_pointer(new Uint8Array(0)));
});

test('Proxies the engine refuses to read, or that only wrap a Pointer, are named by the argument they stand for', () => {
  const revoked = () => {
    const { proxy, revoke } = Proxy.revocable({}, {});
    revoke();
    return proxy;
  };
  const values = [
    ['a revoked Proxy', revoked, /got a revoked Proxy$/],
    ['a Proxy of a Pointer', () => new Proxy(new Pointer(8n), {}), /got a Proxy$/],
  ];
  // [label, pass(value), the name its error starts with, whether every
  // value's error ends by describing it (a Proxy of a Pointer makes a struct
  // whose fields are missing instead)]
  const places = [
    ['a pointer parameter', (v) => lib.echo_pointer(v), /^echo_pointer: parameter 1 \(value\): expected/, true],
    ['a text parameter', (v) => lib.echo_strlen(v), /^echo_strlen: parameter 1 \(s\): expected/, true],
    ['a function-pointer parameter', (v) => lib.held_apply(v, 0, { x: 0, y: 0 }), /^held_apply: parameter 1 \(fn\): expected/, true],
    ['a struct parameter', (v) => lib.echo_small_next(v), /^echo_small_next: parameter 1 \(s\): /, false],
    ['a union parameter', (v) => lib.echo_number_negate(v, 0), /^echo_number_negate: parameter 1 \(n\): /, false],
    ['a pointer field', (v) => { c.alloc('struct labelled').label = v; }, /^struct labelled\.label: expected/, true],
    ['an array field', (v) => { c.alloc('struct echo_nested').values = v; }, /^struct echo_nested\.values: expected/, true],
    ['a Pointer\'s write', (v) => c.addressOf(c.alloc('void *')).write(v), /^Pointer\.write: expected/, true],
  ];
  for (const [valueLabel, make, described] of values) {
    for (const [placeLabel, pass, named, describes] of places) {
      const label = `${valueLabel} as ${placeLabel}`;
      assert.throws(() => pass(make()), { name: 'TypeError', message: named }, label);
      if (describes || valueLabel === 'a revoked Proxy') {
        assert.throws(() => pass(make()), { message: described }, label);
      }
    }
  }
});

test('a pointer into JavaScript memory reads and writes only inside that memory', () => {
  const small = c.alloc('struct echo_small'); // 8 bytes
  const p = c.addressOf(small);
  const cases = [
    ['a read past the end', () => p.offset(8).read('int'), 'Pointer.read'],
    ['a read that straddles the end', () => p.offset(6).read('int'), 'Pointer.read'],
    ['a read before the start', () => p.offset(-4).read('int'), 'Pointer.read'],
    ['a write past the end', () => p.offset(4).write(1n, 'int64_t'), 'Pointer.write'],
    ['a view longer than the memory', () => c.view(p, 'int', 3), 'view'],
    ['a view of the next struct', () => c.view(p.offset(8)), 'view'],
  ];
  for (const [label, act, where] of cases) {
    assert.throws(act, { name: 'RangeError', message: new RegExp(`^${where}: .*outside`) }, label);
  }
  for (const bytes of [-(p.address + 1n), 2n ** 64n, -(2n ** 64n)]) {
    assert.throws(() => p.offset(bytes), { name: 'RangeError', message: /^Pointer\.offset: bytes: .* leaves the 64-bit address space/ }, String(bytes));
  }
  assert.equal(p.offset(-p.address), null);
  // The last bytes inside still work.
  p.offset(4).write(-3, 'int');
  assert.equal(small.b, -3);
  assert.equal(c.view(p.offset(4), 'int').value, -3);
});
test('text that UTF-8 cannot carry is refused, not replaced', () => {
  const record = c.alloc('struct labelled');
  const lone = ['a\ud800b', 'tail \udfff', '\udc00\ud800', 'x'.repeat(40) + '\ud83d'];
  for (const text of lone) {
    assert.throws(() => lib.echo_strlen(text),
      { name: 'TypeError', message: /^echo_strlen: parameter 1 \(s\): .*lone surrogate/ }, JSON.stringify(text));
    assert.throws(() => { record.label = text; },
      { name: 'TypeError', message: /^struct labelled\.label: .*lone surrogate/ }, JSON.stringify(text));
    assert.throws(() => { record.name = text.slice(-3); },
      { name: 'TypeError', message: /^struct labelled\.name: .*lone surrogate/ }, JSON.stringify(text));
  }
  // A surrogate pair is one character of four bytes.
  assert.equal(lib.echo_strlen('a\u{1F600}b'), 6n);
});

test('type names and counts that make no type name the function and parameter', () => {
  const p = c.addressOf(c.alloc('int'));
  const cases = [
    ['alloc', () => c.alloc('no_such_type'), TypeError, /^alloc: type "no_such_type": unknown type name/],
    ['alloc', () => c.alloc(undefined), TypeError, /^alloc: type: expected a type name or a type object/],
    ['alloc', () => c.alloc('int', 2 ** 50), RangeError, /^alloc: (count: 1125899906842624 of int|int\[1125899906842624\] \(4503599627370496 bytes\) could not be allocated)/],
    ['alloc', () => c.alloc('char[4]', 2 ** 40), RangeError, /^alloc: (count: |char\[1099511627776\]\[4\] \(4398046511104 bytes\) could not be allocated)/],
    ['sizeof', () => c.sizeof('int int'), TypeError, /^sizeof: type "int int": /],
    ['alignof', () => c.alignof('struct'), TypeError, /^alignof: type "struct": /],
    ['offsetof', () => c.offsetof('no_such_type', 'a'), TypeError, /^offsetof: type "no_such_type": /],
    ['view', () => c.view(p, 'in t'), TypeError, /^view: type "in t": /],
    ['type', () => c.type('unsigned float'), TypeError, /^type: type "unsigned float": /],
    ['Pointer.cast', () => p.cast('no_such_type'), TypeError, /^Pointer\.cast: type "no_such_type": /],
    ['Pointer.read', () => p.read('int['), TypeError, /^Pointer\.read: type "int\[": /],
    ['variadic', () => lib.echo_sum_doubles.variadic('double', 'no_such_type'), TypeError,
      /^echo_sum_doubles\.variadic: type 2 "no_such_type": /],
    ['variadic', () => lib.echo_sum_doubles.variadic('struct echo_small'), TypeError,
      /^echo_sum_doubles\.variadic: type 1: a variadic argument cannot be of type struct echo_small/],
  ];
  for (const [label, act, name, message] of cases) {
    assert.throws(act, { name: name.name, message }, label);
  }
});

test('objects that only look like type objects are not types', () => {
  const fakes = [
    { kind: 'int' },
    { kind: 'int', name: 'int128', bits: 128, signed: true, size: 16, align: 16 },
    { ...c.type('int') },
    Object.create(c.type('struct echo_small')),
  ];
  for (const fake of fakes) {
    const cases = [
      ['alloc', () => c.alloc(fake)],
      ['sizeof', () => c.sizeof(fake)],
      ['Pointer', () => new Pointer(16, fake)],
      ['Pointer.read', () => c.addressOf(c.alloc('int')).read(fake)],
      ['echo_sum_doubles.variadic', () => lib.echo_sum_doubles.variadic(fake)],
    ];
    for (const [where, act] of cases) {
      assert.throws(act, { name: 'TypeError', message: new RegExp(`^${where.replace('.', '\\.')}: .*not a type`) },
        `${where} ${JSON.stringify(fake)}`);
    }
  }
});
test('memory-backed objects take no properties besides their fields', () => {
  const cases = [
    ['a struct', c.alloc('struct echo_small'), 'c'],
    ['a misspelt field', c.alloc('struct echo_small'), 'A'],
    ['an array element by index', c.alloc('int', 2), '0'],
    ['a value', c.alloc('int'), 'val'],
  ];
  for (const [label, memory, key] of cases) {
    assert.throws(() => { memory[key] = 1; }, TypeError, label);
    assert.equal(Object.hasOwn(memory, key), false, label);
  }
  const record = c.alloc('struct echo_small');
  record.b = 5;
  assert.equal(record.b, 5);
});

test('open refuses options of the wrong kind and errno lists of undeclared functions', () => {
  const cases = [
    [{ lazy: 1 }, /^open: lazy must be a boolean/],
    [{ global: 'yes' }, /^open: global must be a boolean/],
    [{ deepBind: 0 }, /^open: deepBind must be a boolean/],
    [{ errno: ['echo_strlen', 'echo_strln'] }, /^open: errno names echo_strln, which is not declared/],
  ];
  for (const [options, message] of cases) {
    assert.throws(() => c.open(fixturePath(), options), { name: 'TypeError', message }, JSON.stringify(options));
  }
});

test('a struct argument\'s unknown fields are its own keys; inherited ones are not fields', () => {
  const withProto = Object.assign(Object.create({ tag: 'not a field' }), { a: 1, b: 2 });
  assert.deepEqual(lib.echo_small_next(withProto), { a: 2, b: 4 });
  const fields = Object.create({ a: 3, b: 4 }); // read like any property
  assert.deepEqual(lib.echo_small_next(fields), { a: 4, b: 8 });
  // Only enumerable string keys count, a Proxy's as its traps list them.
  const hidden = Object.defineProperty({ a: 1, b: 2 }, 'c', { value: 3, enumerable: false });
  assert.deepEqual(lib.echo_small_next(hidden), { a: 2, b: 4 });
  assert.deepEqual(lib.echo_small_next({ a: 1, b: 2, [Symbol('c')]: 3 }), { a: 2, b: 4 });
  for (const value of [{ a: 1, b: 2, c: 3 }, new Proxy({ a: 1, b: 2, c: 3 }, {}), Object.assign(Object.create({ a: 0 }), { b: 2, c: 3 })]) {
    assert.throws(() => lib.echo_small_next(value),
      { name: 'TypeError', message: 'echo_small_next: parameter 1 (s): struct echo_small has no field "c"' });
  }
});

test('a C string read in JavaScript memory ends inside that memory', () => {
  const d = declare('struct tagged { char tag[4]; int after; };');
  const narrow = d.alloc('char', 4);
  'ABCD'.split('').forEach((ch, i) => narrow.set(i, ch.charCodeAt(0))); // no NUL
  const wide = d.alloc('char16_t', 2);
  wide.set(0, 0x41);
  wide.set(1, 0x42);
  const cases = [
    ['no NUL before the end', () => d.addressOf(narrow).readString(), /no NUL in the 4 bytes/],
    ['a length past the end', () => d.addressOf(narrow).readString(5), /5 characters lie outside the 4 bytes/],
    ['from the middle, past the end', () => d.addressOf(narrow).offset(2).readString(3), /outside the 2 bytes/],
    ['wide, no NUL', () => d.addressOf(wide).readString(), /no NUL in the 4 bytes/],
    ['wide, a length past the end', () => d.addressOf(wide).readString(3), /3 characters lie outside/],
  ];
  for (const [label, act, message] of cases) {
    assert.throws(act, { name: 'RangeError', message }, label);
  }
  assert.equal(d.addressOf(narrow).readString(4), 'ABCD');
  assert.equal(d.addressOf(narrow).offset(1).readString(3), 'BCD');
  assert.equal(d.addressOf(wide).readString(2), 'AB');
  narrow.set(2, 0);
  assert.equal(d.addressOf(narrow).readString(), 'AB');
});

test('object-form descriptions refuse keys their kind does not take, and objects shaped like types', () => {
  const cases = [
    [{ struct: 'p1', fields: { c: 'char', i: 'int' }, pakced: true }, /\(struct p1\): a struct description has no key 'pakced'/],
    [{ union: 'u1', fields: { i: 'int' }, field: {} }, /\(union u1\): a union description has no key 'field'/],
    [{ enum: 'e1', members: ['A'], base: 'char' }, /\(enum e1\): an enum description has no key 'base'/],
    [{ function: 'f1', result: 'int', parameters: ['int'] }, /\(function f1\): a function description has no key 'parameters'/],
    [{ array: 'int', length: 2, count: 3 }, /an array description has no key 'count'/],
    [{ struct: 'p2', fields: { c: { kind: 'int' } } }, /\(struct p2\)\.fields\.c: expected one of the keys/],
  ];
  for (const [description, message] of cases) {
    assert.throws(() => declare(description), { name: 'TypeError', message }, JSON.stringify(description));
  }
  assert.equal(declare({ struct: 'p3', fields: { c: 'char', i: 'int' }, packed: true }).sizeof('struct p3'), 5);
  // Only the type objects themselves are types: not a copy of one, nor a Proxy of one.
  const int = declare('').type('int');
  for (const [what, like] of [['a copy', { ...int }], ['a Proxy', new Proxy(int, {})]]) {
    assert.throws(() => declare({ struct: 'p4', fields: { c: like } }), { name: 'TypeError', message: /\(struct p4\)\.fields\.c: expected one of the keys/ }, what);
  }
  assert.equal(declare({ struct: 'p4', fields: { c: int } }).sizeof('struct p4'), 4);
});

test('a struct passed in memory arrives intact on every call, not only the first', () => {
  const large = (i) => ({ a: BigInt(i), b: BigInt(10 * i), c: BigInt(-i), d: i / 2 });
  const nested = (i) => ({ inner: { a: i, b: -i }, values: [i, i + 0.5, -i], tag: [65 + i, 66, 67, 0] });
  const cases = [
    ['echo_large_next', 'struct echo_large', large, (i) => ({ a: BigInt(i) + 1n, b: BigInt(10 * i) - 1n, c: BigInt(-2 * i), d: i / 4 })],
    ['echo_nested_next', 'struct echo_nested', nested, (i) => ({ inner: { a: i + 1, b: -2 * i }, values: [i, i + 1.5, 2 - i], tag: [88, 66, 67, 0] })],
    ['echo_small_next', 'struct echo_small', (i) => ({ a: i, b: i * 3 }), (i) => ({ a: i + 1, b: i * 6 })],
  ];
  for (const [name, type, make, expected] of cases) {
    for (let i = 1; i <= 4; i++) {
      assert.deepEqual(lib[name](make(i)), expected(i), `${name}, call ${i}`);
    }
    // Memory-backed arguments take the same way.
    const memory = c.alloc(type);
    c.addressOf(memory).write(make(7));
    assert.deepEqual(lib[name](memory), expected(7), `${name}, from memory`);
    assert.deepEqual(lib[name](memory), expected(7), `${name}, from memory again`);
  }
});

test('a struct passed in memory arrives intact on every call on the pool', async () => {
  for (let i = 1; i <= 3; i++) {
    assert.deepEqual(await lib.echo_large_next.async({ a: BigInt(i), b: 2n, c: 3n, d: 8 }),
      { a: BigInt(i) + 1n, b: 1n, c: 6n, d: 4 }, `call ${i}`);
  }
});

test('a memory-backed array stands wherever an array value does', () => {
  const d = declare('struct grid { int cells[2][3]; double weights[3]; };');
  const source = d.alloc('struct grid');
  source.cells.get(1).set(2, 7);
  source.weights.set(0, 0.5);
  const target = d.alloc('struct grid');
  const cases = [
    ['a whole array field', () => { target.cells = source.cells; }, () => target.cells.get(1).get(2), 7],
    ['a row of a nested array', () => { target.cells.set(0, source.cells.get(1)); }, () => target.cells.get(0).get(2), 7],
    ['an alloc\'d array', () => { const w = d.alloc('double', 3); w.set(2, 1.25); target.weights = w; }, () => target.weights.get(2), 1.25],
    ['itself', () => { target.cells = target.cells; }, () => target.cells.get(1).get(2), 7],
    ['inside a plain object', () => { d.addressOf(target).write({ cells: source.cells, weights: [1, 2, 3] }); }, () => target.weights.get(2), 3],
  ];
  for (const [label, assign, read, expected] of cases) {
    assign();
    assert.equal(read(), expected, label);
  }
  assert.throws(() => { target.weights = d.alloc('float', 3); },
    { name: 'TypeError', message: /^struct grid\.weights: expected double\[3\], got/ });
});

test('a callback is refused where a function of the same spelling but other layouts is expected', () => {
  const ours = declare(`
    struct config { int32_t size; };
    typedef int32_t (*config_fn)(struct config *config);
    struct node { struct node *next; int32_t value; };
    typedef int32_t (*node_fn)(struct node *node);
    int32_t cbk_apply(int32_t (*fn)(int32_t), int32_t x);
  `);
  const holder = ours.alloc('struct { config_fn on_config; node_fn on_node; }');
  const cases = [
    ['a struct of another layout', 'on_config', 'struct config { double size; }; typedef int32_t (*config_fn)(struct config *);', 'config_fn', false],
    ['a struct of the same layout', 'on_config', 'struct config { int32_t size; }; typedef int32_t (*config_fn)(struct config *);', 'config_fn', true],
    ['a self-referring struct of the same layout', 'on_node', 'struct node { struct node *next; int32_t value; }; typedef int32_t (*node_fn)(struct node *);', 'node_fn', true],
    ['a self-referring struct of another layout', 'on_node', 'struct node { struct node *next; int64_t value; }; typedef int32_t (*node_fn)(struct node *);', 'node_fn', false],
  ];
  for (const [label, field, source, type, accepted] of cases) {
    const callback = declare(source).callback(type, () => 0);
    try {
      if (accepted) holder[field] = callback;
      else assert.throws(() => { holder[field] = callback; }, { name: 'TypeError', message: /expected a function of type/ }, label);
    } finally {
      callback.release();
    }
  }
});

test('close() while its calls are under way unloads the library once they have returned', async (t) => {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-close-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // A copy of its own, so that closing it really unloads it.
  const own = (name) => {
    const file = path.join(dir, `${name}${path.extname(fixturePath())}`);
    fs.copyFileSync(fixturePath(), file);
    return declare(`
      int32_t cbk_slow_double(int32_t ms, int32_t value);
      int32_t cbk_apply(int32_t (*fn)(int32_t), int32_t x);
    `).open(file);
  };
  const cases = [
    ['a Promise-form call on the pool', async (l) => {
      const pending = l.cbk_slow_double.async(50, 21);
      l.close();
      return pending;
    }, 42],
    ['a callback that closes it', async (l) => l.cbk_apply((x) => { l.close(); return x + 1; }, 4), 5],
    ['a nested call\'s callback that closes it', async (l) => l.cbk_apply((x) => l.cbk_apply((y) => { l.close(); return y * 2; }, x), 4), 8],
  ];
  for (const [label, act, expected] of cases) {
    const l = own(label.replace(/\W+/g, '-'));
    assert.equal(await act(l), expected, label);
    assert.equal(l.closed, true, label);
    assert.throws(() => l.cbk_apply((x) => x, 1), { message: /is closed$/ }, label);
  }
});

test('memory that native code owns takes no JavaScript strings, and its pointers reach past the view', () => {
  const backing = Buffer.alloc(64); // kept here; to the front end, native memory
  const native = lib.echo_pointer(backing).cast('struct labelled');
  const view = c.view(native);
  const cases = [
    ['a field of a view', () => { view.label = 'freed too soon'; }],
    ['a Pointer write of the struct', () => native.write({ label: 'freed too soon', name: 'x' })],
    ['a Pointer write of the pointer', () => native.cast('const char *').write('freed too soon')],
    ['a pointer from the view', () => c.addressOf(view).write({ label: 'freed too soon', name: 'x' })],
  ];
  for (const [label, act] of cases) {
    assert.throws(act, { name: 'TypeError', message: /cannot hold a JavaScript string\), got a string$/ }, label);
  }
  // A character array is copied into the memory, and a Pointer or null is fine.
  view.name = 'abc';
  view.label = null;
  assert.equal(backing.toString('latin1', 8, 11), 'abc');
  // Native memory has no bounds the front end knows: a pointer taken from a
  // view reaches the bytes after it.
  backing.writeInt32LE(-9, 40);
  assert.equal(c.addressOf(view).offset(40).read('int'), -9);
  // JavaScript memory keeps its strings.
  const owned = c.alloc('struct labelled');
  owned.label = 'kept';
  assert.equal(owned.label, 'kept');
});
