'use strict';
// Functions whose addresses come from C at run time: a table of function
// pointers filled by C, function-pointer results and variables, a function
// pointer handed to a callback, and sqlite3's default VFS, called through
// `pointer.fn` with the signature the Pointer's type gives.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer } = require('../../lib');
const { fixturePath } = require('../support/ffi');
const { tryOpen } = require('../support/optional-library');
const { openSqliteVfs } = require('../support/sqlite-vfs');

const windows = process.platform === 'win32';

const c = declare(`
  typedef int32_t (*vt_binary_fn)(int32_t, int32_t);
  typedef struct {
    vt_binary_fn add;
    double (*scale)(double, double);
    int (*format)(char *buf, size_t size, const char *format, ...);
    int32_t (*fail)(int32_t code);
  } vt_ops;
  const vt_ops *vt_get(void);
  vt_binary_fn vt_multiplier(void);
  int32_t vt_visit(int32_t (*visit)(vt_binary_fn op, int32_t x), int32_t x);
`);

test('a table of function pointers filled by C is called through its fields', async () => {
  const lib = c.open(fixturePath());
  const ops = c.view(lib.vt_get());
  assert.equal(ops.add.fn(2, 3), 5);
  assert.equal(ops.scale.fn(1.5, 4), 6);
  // One caller per address and type, whichever Pointer names it.
  assert.equal(ops.add.fn, ops.add.fn);
  assert.equal(lib.vt_get().read().add.fn, ops.add.fn);
  assert.notEqual(ops.add.fn, ops.add.cast('int32_t (int32_t, int32_t, int32_t)').fn);
  assert.equal(await ops.add.fn.async(20, 22), 42);
  assert.ok(ops.add.fn.pointer.equals(ops.add));
  assert.equal(ops.add.fn.type, ops.add.target);

  const buf = c.alloc('char', 32);
  assert.equal(ops.format.fn.variadic('int', 'const char *')(buf, 32, '%d %s', 7, 'up'), 4);
  assert.equal(c.addressOf(buf).readString(), '7 up');
  assert.throws(() => ops.format.fn(buf, 32, '%d', 7), /^TypeError: function at 0x[0-9a-f]{16}: expected 3 arguments, got 4; pass extra arguments through/);

  // errno is read after every call of such a function, and kept by the
  // function: keep it to read errno after an await (the cache of callers
  // per address holds them weakly).
  const fail = ops.fail.fn;
  assert.equal(fail(13), -1);
  if (!windows) assert.equal(fail.errno, 13);
  assert.equal(await fail.async(2), -1);
  if (!windows) assert.equal(fail.async.errno, 2);

  assert.throws(() => ops.add.fn(2, 'three'), /^TypeError: function at 0x[0-9a-f]{16}: parameter 2: expected/);
  lib.close();
});

test('only a Pointer to a function is callable; NULL is null', () => {
  const lib = c.open(fixturePath());
  const ops = c.alloc('vt_ops');
  assert.equal(ops.add, null);
  assert.throws(() => ops.add.fn(1, 2), TypeError);
  const add = c.view(lib.vt_get()).add;
  const refused = [
    ['an untyped Pointer', new Pointer(add.address), /got an untyped Pointer; cast it to the function type first$/],
    ['a Pointer to data', c.addressOf(ops), /got a Pointer to vt_ops$/],
    ['the address of a function-pointer slot', c.addressOf(ops).cast('vt_binary_fn'),
      /got a Pointer to int32_t \(\*\)\(int32_t, int32_t\), where a function pointer is stored; read it first$/],
  ];
  for (const [what, pointer, message] of refused) {
    assert.throws(() => pointer.fn, (error) => error instanceof TypeError
      && /^Pointer\.fn: expected a Pointer to a function, /.test(error.message) && message.test(error.message), what);
  }
  // An untyped address becomes callable by a cast to the function type.
  assert.equal(new Pointer(add.address).cast(add.target).fn(4, 5), 9);
  lib.close();
});

test('functions read from a library follow its close; a released callback refuses calls', async () => {
  const lib = c.open(fixturePath());
  const table = lib.symbol('vt_table');
  const functions = [
    ['a function-pointer result', lib.vt_multiplier()],
    ['a field of a view of a symbol', c.view(table, 'vt_ops').add],
    ['a field read at a symbol', table.read('vt_ops').add],
    ['a field read through a cast symbol', lib.symbol('vt_table').cast('vt_ops').read().scale],
  ];
  const ones = (pointer) => pointer.target.params.map(() => 1);
  for (const [what, pointer] of functions) assert.equal(typeof pointer.fn(...ones(pointer)), 'number', what);
  const async = functions[0][1].fn.async;
  lib.close();
  for (const [what, pointer] of functions) {
    assert.throws(() => pointer.fn(...ones(pointer)), /^Error: function at 0x[0-9a-f]{16}: library .* is closed$/, what);
    await assert.rejects(pointer.fn.async(...ones(pointer)), /is closed$/, what);
  }
  await assert.rejects(async(2, 3), /is closed$/);

  const triple = c.callback('vt_binary_fn', (a, b) => 3 * a + b);
  assert.equal(triple.fn(2, 1), 7);
  triple.release();
  assert.throws(() => triple.fn(2, 1), /^Error: function at 0x[0-9a-f]{16}: the callback has been released$/);
});

test('a function pointer handed to a callback is called there', () => {
  const lib = c.open(fixturePath());
  const seen = [];
  const result = lib.vt_visit((op, x) => {
    seen.push(op.target.name);
    return op.fn(x, x + 1);
  }, 6);
  assert.equal(result, 42);
  assert.deepEqual(seen, ['int32_t (int32_t, int32_t)']);
  lib.close();
});

// sqlite3's default VFS: its methods are function pointers in a struct.
const sqlite = openSqliteVfs();
const s = sqlite.set;

test("sqlite3's default VFS gives randomness and the time through its function pointers", { skip: sqlite.skip }, () => {
  const vfs = sqlite.lib.sqlite3_vfs_find(null);
  const methods = s.view(vfs);
  const random = s.alloc('char', 32);
  methods.xRandomness.fn(vfs, 32, random);
  assert.ok([...random].some((byte) => byte !== 0), 'xRandomness filled the buffer');
  const day = s.alloc('double');
  assert.equal(methods.xCurrentTime.fn(vfs, day), 0);
  // A Julian day number: the Unix epoch is day 2440587.5.
  const now = Date.now() / 86400000 + 2440587.5;
  assert.ok(Math.abs(day.value - now) < 1 / 24, `${day.value} is within an hour of ${now}`);
});

// Text with a length: a handler's `const char *` argument is decoded up to
// a NUL, which a handler given `len` bytes must not do; a Callback taking
// the same argument as a pointer to untyped memory or bytes receives it as
// a Pointer.
const t = declare(`
  typedef void (*vt_text_handler)(void *user, const char *s, int len);
  int32_t vt_feed_text(vt_text_handler handler, void *user);
`);

test('a Callback taking a data pointer as untyped or bytes gets text with a length as a Pointer', () => {
  const lib = t.open(fixturePath());
  const decoded = [];
  lib.vt_feed_text((user, s, len) => decoded.push([s, len]), null);
  // The default: decoded up to the NUL, past the `len` bytes given.
  assert.deepEqual(decoded, [['helloworld!and more', 5], ['world!and more', 5]]);
  const pieces = [];
  for (const signature of ['void (*)(void *, const void *, int)', 'void (*)(void *, unsigned char *, int)',
    'void (*)(void *, const uint8_t *, int)']) {
    const handler = t.callback(signature, (user, s, len) => pieces.push(s.cast('char').readString(len)));
    assert.equal(lib.vt_feed_text(handler, null), 2, signature);
    handler.release();
  }
  assert.deepEqual(pieces, ['hello', 'world', 'hello', 'world', 'hello', 'world']);
  // Anything else that differs is still another signature, a pointer that
  // claims a layout of the data included.
  const refused = ['void (*)(void *, const int *, int)', 'void (*)(void *, const void *, long long)',
    'void (*)(void *, const void *, int, int)',
    'void (*)(void *, const void *)', 'int (*)(void *, const void *, int)', 'void (*)(void *, double, int)',
    'void (*)(void *, void (*)(void), int)'];
  for (const signature of refused) {
    const handler = t.callback(signature, () => {});
    assert.throws(() => lib.vt_feed_text(handler, null),
      /^TypeError: vt_feed_text: parameter 1 \(handler\): expected a function of type void \(void \*, const char \*, int\), got one of type /,
      signature);
    handler.release();
  }
  lib.close();
});

const x = declare(`
  typedef struct XML_ParserStruct *XML_Parser;
  typedef char XML_Char;
  typedef void (*XML_CharacterDataHandler)(void *userData, const XML_Char *s, int len);
  XML_Parser XML_ParserCreate(const XML_Char *encoding);
  void XML_SetCharacterDataHandler(XML_Parser parser, XML_CharacterDataHandler handler);
  int XML_Parse(XML_Parser parser, const char *s, int len, int isFinal);
  void XML_ParserFree(XML_Parser parser);
`);
const expat = tryOpen(x, windows ? 'libexpat.dll' : 'libexpat.so.1');

test("expat's character data arrives as a Pointer and a length", { skip: expat.skip }, () => {
  const { lib } = expat;
  const parser = lib.XML_ParserCreate(null);
  const text = [];
  const handler = x.callback('void (*)(void *, const void *, int)', (user, s, len) => {
    text.push(s.cast('char').readString(len));
  });
  lib.XML_SetCharacterDataHandler(parser, handler);
  const xml = '<a>héllo<b>x</b>world</a>';
  assert.equal(lib.XML_Parse(parser, xml, Buffer.byteLength(xml), 1), 1);
  assert.deepEqual(text, ['héllo', 'x', 'world']);
  lib.XML_ParserFree(parser);
  handler.release();
});
