'use strict';
// Pointers and memory-backed objects: allocation, field and element access,
// views over native memory, C strings, sizes, and the memory kept alive by
// what is written into it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer } = require('../../lib');
const { fixturePath } = require('../support/ffi');
const { gc } = require('../support/memory');

const c = declare(`
  struct point { int x; int y; };
  struct shape { char kind; struct point corners[2]; double area; const char *label; struct point *next; };
  union slot { int64_t i; double d; unsigned char bytes[8]; };
  enum mode { MODE_OFF, MODE_ON = 3 };
  struct holder { enum mode mode; bool on; void *data; };
  size_t echo_strlen(const char *s);
  void *echo_pointer(void *value);
`);
const lib = c.open(fixturePath());

test('alloc gives zeroed memory with field, nested and element access', () => {
  const s = c.alloc('struct shape');
  assert.deepEqual([s.kind, s.area, s.label, s.next], [0, 0, null, null]);
  s.kind = 65;
  s.corners.set(1, { x: 3, y: 4 });
  s.corners.get(0).y = -7;
  s.area = 1.5;
  assert.deepEqual(c.addressOf(s).read(), {
    kind: 65, corners: [{ x: 0, y: -7 }, { x: 3, y: 4 }], area: 1.5, label: null, next: null,
  });
  const points = c.alloc('struct point', 3);
  assert.equal(points.length, 3);
  points.get(2).x = 9;
  assert.deepEqual([...points].map((p) => p.x), [0, 0, 9]);
  const empty = c.alloc('int', 0);
  // [call, error]
  const OUT_OF_RANGE = [
    [() => points.get(3), { name: 'RangeError', message: 'get: index 3 is outside 0 to 2' }],
    [() => points.set(-1, { x: 0, y: 0 }), { name: 'RangeError', message: 'set: index -1 is outside 0 to 2' }],
    [() => empty.get(0), { name: 'RangeError', message: 'get: index 0: the array is empty' }],
    [() => empty.set(0, 1), { name: 'RangeError', message: 'set: index 0: the array is empty' }],
    [() => points.get(1.5), { name: 'TypeError', message: 'get: index must be an integer' }],
  ];
  for (const [call, error] of OUT_OF_RANGE) assert.throws(call, error);
  assert.deepEqual([empty.length, [...empty]], [0, []]);
  assert.throws(() => { s.corners.get(0).x = 1.5; }, { name: 'RangeError', message: /struct point\.x: 1\.5 is not an integer/ });
  const h = c.alloc('struct holder');
  h.mode = c.constants.MODE_ON;
  h.on = true;
  assert.deepEqual([h.mode, h.on], [3, true]);
});

test('a field named __proto__ reads back as a property of its own', () => {
  const d = declare('struct odd { int __proto__; int b; };');
  const m = d.alloc('struct odd');
  m.__proto__ = 5;
  m.b = 7;
  const copy = d.addressOf(m).read('struct odd');
  assert.deepEqual(Object.entries(copy), [['__proto__', 5], ['b', 7]]);
  assert.equal(Object.getPrototypeOf(copy), Object.prototype);
});

test('a union shows every member over the same bytes', () => {
  const u = c.alloc('union slot');
  u.d = 1;
  assert.equal(u.i, 0x3ff0000000000000n);
  assert.deepEqual([...u.bytes], [0, 0, 0, 0, 0, 0, 0xf0, 0x3f]);
});

test('Pointer: null, equality, offsets, casts, reads and writes as any type', () => {
  const points = c.alloc('struct point', 2);
  const first = c.addressOf(points);
  assert.equal(first.target, c.type('struct point'));
  const second = first.offset(c.sizeof('struct point'));
  assert.ok(!second.equals(first));
  assert.ok(second.offset(-8).equals(first));
  assert.equal(first.equals(null), false);
  assert.equal(first.offset(-Number(first.address)), null);
  second.write({ x: 5, y: 6 });
  assert.deepEqual(points.get(1), points.get(1));
  assert.equal(points.get(1).y, 6);
  const y = second.cast('int').offset(4);
  assert.equal(y.read(), 6);
  y.write(255, 'unsigned char');
  assert.throws(() => y.write(-1, 'unsigned char'), { name: 'RangeError', message: /Pointer.write: -1 is out of range/ });
  assert.equal(points.get(1).y, 255);
  assert.equal(y.read('int'), 255);
  assert.equal(new Pointer(first.address).read(c.type('int')), 0);
  assert.throws(() => new Pointer(first.address).read('int'), /needs declarations; pass a type object/);
  assert.throws(() => new Pointer(first.address).read(), /a void pointer needs a type/);
  assert.throws(() => new Pointer(0n), { name: 'RangeError' });
  assert.throws(() => new Pointer('1'), { name: 'TypeError' });
  assert.throws(() => first.read('nonsense_t'), { name: 'TypeError', message: /^Pointer.read: type "nonsense_t": unknown type name/ });
});

test('views over native memory, and C strings read at a pointer', () => {
  const text = Buffer.from('héllo\0tail');
  const p = lib.echo_pointer(text).cast('char');
  assert.equal(p.readString(), 'héllo');
  assert.equal(p.readString(2), 'h\u00c3'.slice(0, 1) + Buffer.from([0xc3]).toString('utf8'));
  const bytes = c.view(p, 'unsigned char', 3);
  assert.deepEqual([...bytes], [0x68, 0xc3, 0xa9]);
  bytes.set(0, 0x48);
  assert.equal(text.toString('utf8', 0, 1), 'H');
  const wide = Buffer.from('wide\0', 'utf16le');
  assert.equal(lib.echo_pointer(wide).cast('char16_t').readString(), 'wide');
  assert.throws(() => lib.echo_pointer(wide).readString(), /must point to char, char16_t or wchar_t/);
  assert.throws(() => c.view(lib.echo_pointer(wide)), /a void pointer needs a type/);
});

test('sizeof, alignof and offsetof follow the declared layout', () => {
  const cases = [
    ['struct point', 8, 4],
    ['struct shape', 48, 8],
    ['union slot', 8, 8],
    ['enum mode', 4, 4],
    ['char[5]', 5, 1],
    ['wchar_t', process.platform === 'win32' ? 2 : 4, process.platform === 'win32' ? 2 : 4],
    ['long', process.platform === 'win32' ? 4 : 8, process.platform === 'win32' ? 4 : 8],
  ];
  for (const [type, size, align] of cases) {
    assert.deepEqual([c.sizeof(type), c.alignof(type)], [size, align], type);
  }
  assert.equal(c.offsetof('struct shape', 'corners'), 4);
  assert.equal(c.offsetof('struct shape', 'area'), 24);
  assert.equal(c.offsetof('struct shape', 'label'), 32);
  assert.throws(() => c.offsetof('struct shape', 'nope'), /struct shape has no field "nope"/);
  assert.throws(() => c.sizeof('void'), /void has no size/);
});

test('strings and pointers written into memory stay alive with it', () => {
  const shapes = Array.from({ length: 200 }, (_, i) => {
    const s = c.alloc('struct shape');
    const label = `label number ${i} kept by its struct, long enough to have memory of its own`;
    if (i % 2) {
      s.label = label;
    } else { // the same through a Pointer to the struct
      c.addressOf(s).write({ kind: 0, corners: [{ x: 0, y: 0 }, { x: 0, y: 0 }], area: 0, label, next: null });
    }
    s.next = c.addressOf(c.alloc('struct point'));
    s.next.write({ x: i, y: 2 });
    return s;
  });
  // Were the labels or points freed, these would take their memory.
  gc();
  const reuse = Array.from({ length: 400 }, () => Buffer.alloc(80, 0x58));
  shapes.forEach((s, i) => {
    assert.equal(s.label, `label number ${i} kept by its struct, long enough to have memory of its own`);
    assert.deepEqual(s.next.read(), { x: i, y: 2 });
  });
  assert.equal(lib.echo_strlen(c.addressOf(shapes[0]).read().label), 72n);
  assert.equal(reuse.length, 400);
});

test('memory is collected when nothing refers to it', async () => {
  let registry;
  const collected = new Promise((resolve) => {
    registry = new FinalizationRegistry(resolve);
    (() => { registry.register(c.alloc('struct shape', 1000), 'gone'); })();
  });
  for (let i = 0; i < 20; i++) {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.equal(await collected, 'gone');
});

// [what, memory made and filled, its content as toObject copies it]
const CONTENTS = [
  ['a struct with nested arrays and a string', () => {
    const s = c.alloc('struct shape');
    s.kind = 66;
    s.corners.get(1).y = 5;
    s.label = 'box';
    return s;
  }, { kind: 66, corners: [{ x: 0, y: 0 }, { x: 0, y: 5 }], area: 0, label: 'box', next: null }],
  ['an array of structs', () => {
    const points = c.alloc('struct point', 2);
    points.set(0, { x: 1, y: -2 });
    return points;
  }, [{ x: 1, y: -2 }, { x: 0, y: 0 }]],
  ['a nested array field', () => {
    const s = c.alloc('struct shape');
    s.corners.get(0).x = 7;
    return s.corners;
  }, [{ x: 7, y: 0 }, { x: 0, y: 0 }]],
  ['a scalar', () => {
    const d = c.alloc('double');
    d.value = 2.5;
    return d;
  }, 2.5],
  ['a view of memory at a pointer', () => {
    const points = c.alloc('struct point', 2);
    points.get(1).x = 4;
    return c.view(c.addressOf(points).offset(8));
  }, { x: 4, y: 0 }],
];

test('toObject copies what memory holds; JSON.stringify gives the same; spreads are not memory', () => {
  for (const [what, make, expected] of CONTENTS) {
    const memory = make();
    const copy = c.toObject(memory);
    assert.deepEqual(copy, expected, what);
    assert.equal(JSON.stringify(memory), JSON.stringify(expected), `${what}: JSON`);
    assert.equal(JSON.stringify({ inside: memory }), JSON.stringify({ inside: expected }), `${what}: JSON inside`);
    if (typeof expected !== 'object') continue;
    assert.ok([Object.prototype, Array.prototype].includes(Object.getPrototypeOf(copy)), `${what}: plain`);
    c.addressOf(memory).write(0xff, 'unsigned char'); // the copy is detached: writing memory leaves it alone
    assert.deepEqual(copy, expected, `${what}: detached`);
    assert.notDeepEqual(c.toObject(memory), expected, `${what}: read afresh`);
    const spread = Array.isArray(expected) ? [...memory] : { ...memory };
    if (!Array.isArray(expected)) assert.deepEqual(Object.keys(spread), [], `${what}: a spread copies no record`);
    assert.throws(() => c.addressOf(spread), { name: 'TypeError', message: /^addressOf: expected memory from alloc or view/ });
  }
  const u = c.alloc('union slot');
  assert.deepEqual(c.toObject(u), { i: 0n, d: 0, bytes: [0, 0, 0, 0, 0, 0, 0, 0] });
  assert.throws(() => JSON.stringify(u), { name: 'TypeError', message: /BigInt/ });
  const named = declare('struct odd { int toJSON; int b; };').alloc('struct odd');
  named.toJSON = 3;
  assert.deepEqual(c.toObject(named), { toJSON: 3, b: 0 });
  assert.throws(() => lib.echo_pointer({ ...c.alloc('struct point') }), { name: 'TypeError' });
  for (const bad of [{}, null, 3, new Pointer(8n)]) {
    assert.throws(() => c.toObject(bad), { name: 'TypeError', message: 'toObject: expected memory from alloc or view' });
  }
});

test('empty JavaScript memory passes as an address, never as NULL; an empty view keeps its own', () => {
  const backing = Buffer.alloc(16);
  const base = lib.echo_pointer(backing).address;
  // [what, empty memory, its address relative to `backing` (undefined: no memory of its own)]
  const EMPTY = [
    ['an empty subarray inside a Buffer', backing.subarray(4, 4), 4n],
    ['an empty subarray at its end', backing.subarray(16), 16n],
    ['an empty DataView inside it', new DataView(backing.buffer, backing.byteOffset + 8, 0), 8n],
    ['an empty TypedArray over its ArrayBuffer', new Float64Array(backing.buffer, backing.byteOffset + 8, 0), 8n],
    ['Buffer.alloc(0)', Buffer.alloc(0), undefined],
    ['new ArrayBuffer(0)', new ArrayBuffer(0), undefined],
    ['new Uint8Array(0)', new Uint8Array(0), undefined],
    ['an empty DataView of an empty ArrayBuffer', new DataView(new ArrayBuffer(0)), undefined],
  ];
  const elsewhere = new Set();
  for (const [what, memory, offset] of EMPTY) {
    const passed = lib.echo_pointer(memory);
    assert.ok(passed instanceof Pointer, `${what}: not NULL`);
    if (offset !== undefined) assert.equal(passed.address - base, offset, what);
    else elsewhere.add(passed.address);
    const s = c.alloc('struct holder');
    s.data = memory;
    assert.ok(s.data.equals(passed), `${what}: written into memory`);
  }
  assert.equal(elsewhere.size, 1, 'memory without bytes passes one address');
  assert.equal(lib.echo_pointer(null), null);
});

test('memory and Callbacks refuse to be cloned for another thread where Node can say so; a Pointer\'s address crosses', () => {
  const { cloneRefused } = require('../../lib/memory/uncloneable');
  const callbacks = declare('typedef int (*unary_fn)(int);');
  // [what, a thread-bound object]
  const BOUND = [
    ['a struct from alloc', () => c.alloc('struct shape')],
    ['an array from alloc', () => c.alloc('int', 2)],
    ['a scalar from alloc', () => c.alloc('double')],
    ['a nested array field\'s view', () => c.alloc('struct shape').corners],
    ['a nested struct\'s view', () => c.alloc('struct shape').corners.get(0)],
    ['a view at a pointer', () => c.view(c.addressOf(c.alloc('struct point')))],
    ['a Callback', () => callbacks.callback('unary_fn', (x) => x)],
  ];
  const { port1, port2 } = new MessageChannel();
  try {
    for (const [what, make] of BOUND) {
      const value = make();
      for (const send of [(v) => structuredClone(v), (v) => port1.postMessage(v)]) {
        for (const message of [value, { inside: [value] }]) {
          if (cloneRefused) assert.throws(() => send(message), { name: 'DataCloneError' }, what);
          else if (message === value) assert.deepEqual(structuredClone(message), {}, what);
        }
      }
      value.release?.();
    }
  } finally {
    port1.close();
    port2.close();
  }
  const pointer = c.addressOf(c.alloc('struct point'));
  const arrived = structuredClone({ address: pointer.address });
  assert.ok(new Pointer(arrived.address, pointer.target).equals(pointer));
});
