'use strict';
// The C runtime, libm, zlib and sqlite3, through the front end only. A
// library the target does not have is skipped with the reason.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const os = require('node:os');
const zlibJs = require('node:zlib');
const { declare, Pointer } = require('../../lib');
const { deepBindSkip } = require('../support/deep-bind');
const { tryOpen } = require('../support/optional-library');

const windows = process.platform === 'win32';
const NAMES = {
  c: windows ? 'msvcrt.dll' : 'libc.so.6',
  m: windows ? 'msvcrt.dll' : 'libm.so.6',
  z: windows ? 'zlib1.dll' : 'libz.so.1',
  sqlite3: windows ? 'sqlite3.dll' : 'libsqlite3.so.0',
};

// msvcrt names its snprintf and open with an underscore.
const snprintf = windows ? '_snprintf' : 'snprintf';
const open = windows ? '_open' : 'open';
const libcDeclarations = declare(`
  struct timeval { long tv_sec; long tv_usec; };
  size_t strlen(const char *s);
  int ${snprintf}(char *buf, size_t size, const char *format, ...);
  long strtol(const char *s, char **end, int base);
  char *getenv(const char *name);
  int ${open}(const char *path, int flags, ...);
  int gettimeofday(struct timeval *tv, void *tz);
  #define ENOENT 2
`);
const libc = libcDeclarations.open(NAMES.c, { errno: [open] });

test('libc: strlen, strtol with its end pointer, getenv', () => {
  assert.equal(libc.strlen('hello'), 5n);
  assert.equal(libc.strlen('grüße'), 7n);
  const end = libcDeclarations.alloc('char *');
  assert.equal(libc.strtol('  -42rest', end, 10), windows ? -42 : -42n);
  assert.equal(end.value.readString(), 'rest');
  assert.equal(libc.strtol('0x1f', null, 16), windows ? 31 : 31n);
  process.env.VANTREL_TEST_VALUE = 'from the environment';
  assert.equal(libc.getenv('VANTREL_TEST_NO_SUCH_NAME'), null);
  const value = libc.getenv('PATH');
  assert.ok(value instanceof Pointer);
  assert.equal(value.readString(), process.env.PATH);
});

test('libc: snprintf with int, double, string and pointer extras', () => {
  const buf = libcDeclarations.alloc('char', 128);
  const format = libc[snprintf].variadic('int', 'double', 'const char *', 'void *', 'long long');
  const written = format(buf, 128, '%d|%.3f|%s|%p|%lld', -7, Math.PI, 'text', null, -(2n ** 40n));
  const text = libcDeclarations.addressOf(buf).readString();
  assert.equal(written, text.length);
  const [int, double, string, pointer, llong] = text.split('|');
  assert.deepEqual([int, double, string, llong], ['-7', '3.142', 'text', String(-(2 ** 40))]);
  assert.match(pointer, /^(\(nil\)|0+|0x0)$/i);
  if (windows) return; // msvcrt's _snprintf neither truncates with a NUL nor counts
  const small = libcDeclarations.alloc('char', 4);
  assert.equal(format(small, 4, '%d|%.3f|%s|%p|%lld', 12345, 0, '', null, 0n), '12345|0.000||(nil)|0'.length);
  assert.equal(libcDeclarations.addressOf(small).readString(), '123');
});

test('libc: open of a missing file gives ENOENT through errno', () => {
  assert.equal(libc[open]('/no/such/file/anywhere', 0), -1);
  assert.equal(libc[open].errno, libcDeclarations.constants.ENOENT);
});

test('libc: a variadic form of open reads errno as open does, in both forms', async () => {
  const { ENOENT } = os.constants.errno;
  // Opened afresh, so that no call of open itself has set its errno yet.
  const fn = libcDeclarations.open(NAMES.c, { errno: [open] })[open];
  const create = fn.variadic('unsigned int');
  const missing = '/no/such/dir/anywhere';
  assert.equal(fn.errno, 0);
  assert.equal(create(missing, 0, 0), -1);
  assert.equal(create.errno, ENOENT);
  assert.equal(fn.errno, ENOENT, 'the function\'s errno after a call of its variadic form');
  // The Promise form: the pool thread's, for the call that settled last.
  assert.equal(fn.async.errno, undefined);
  assert.equal(await create.async(missing, 0, 0), -1);
  assert.equal(create.async.errno, ENOENT);
  assert.equal(fn.async.errno, ENOENT);
  // Without errno, neither form has it.
  const plain = libcDeclarations.open(NAMES.c)[open];
  const plainCreate = plain.variadic('unsigned int');
  assert.equal(plainCreate(missing, 0, 0), -1);
  assert.equal(await plainCreate.async(missing, 0, 0), -1);
  for (const fn of [plain, plainCreate, plain.async, plainCreate.async]) assert.equal(fn.errno, undefined);
});

test('libc: gettimeofday fills a struct timeval', { skip: windows && 'msvcrt has no gettimeofday' }, () => {
  const tv = libcDeclarations.alloc('struct timeval');
  assert.equal(libc.gettimeofday(tv, null), 0);
  const seconds = Number(tv.tv_sec);
  assert.ok(Math.abs(seconds - Date.now() / 1000) < 60, `tv_sec ${seconds}`);
  assert.ok(tv.tv_usec >= 0n && tv.tv_usec < 1000000n);
});

const m = declare(`
  double cos(double x);
  double pow(double x, double y);
  double frexp(double x, int *exp);
`);

test('libm: cos, pow, frexp with its out-parameter', () => {
  const libm = m.open(NAMES.m);
  assert.equal(libm.cos(0), 1);
  assert.ok(Math.abs(libm.cos(Math.PI) + 1) < 1e-15);
  assert.equal(libm.pow(2, 10), 1024);
  const exp = m.alloc('int');
  assert.equal(libm.frexp(48, exp), 0.75);
  assert.equal(exp.value, 6);
  const typed = new Int32Array(1);
  assert.equal(libm.frexp(-0.125, typed), -0.5);
  assert.equal(typed[0], -2);
});

// zlib's own declarations, as zlib.h writes them (z_const and FAR empty).
const z = declare(`
  typedef unsigned char Bytef;
  typedef unsigned int uInt;
  typedef unsigned long uLong;
  typedef uLong uLongf;
  typedef void *voidpf;
  typedef voidpf (*alloc_func)(voidpf opaque, uInt items, uInt size);
  typedef void (*free_func)(voidpf opaque, voidpf address);
  struct internal_state;
  typedef struct z_stream_s {
    const Bytef *next_in; uInt avail_in; uLong total_in;
    Bytef *next_out; uInt avail_out; uLong total_out;
    char *msg;
    struct internal_state *state;
    alloc_func zalloc; free_func zfree; voidpf opaque;
    int data_type; uLong adler; uLong reserved;
  } z_stream;
  typedef z_stream *z_streamp;
  const char *zlibVersion(void);
  uLong crc32(uLong crc, const Bytef *buf, uInt len);
  uLong compressBound(uLong sourceLen);
  int compress(Bytef *dest, uLongf *destLen, const Bytef *source, uLong sourceLen);
  int uncompress(Bytef *dest, uLongf *destLen, const Bytef *source, uLong sourceLen);
  int deflateInit_(z_streamp strm, int level, const char *version, int stream_size);
  int deflate(z_streamp strm, int flush);
  int deflateEnd(z_streamp strm);
  int inflateInit_(z_streamp strm, const char *version, int stream_size);
  int inflate(z_streamp strm, int flush);
  int inflateEnd(z_streamp strm);
  #define Z_OK 0
  #define Z_STREAM_END 1
  #define Z_DATA_ERROR (-3)
  #define Z_NO_FLUSH 0
  #define Z_FINISH 4
  #define Z_DEFAULT_COMPRESSION (-1)
`);
// Node carries a zlib of its own and exports its symbols; deep binding
// keeps the system zlib's internal calls inside the system zlib. Where it
// cannot be had on Linux (under the sanitizer), the zlib tests are skipped:
// a z_stream would cross from one zlib into the other.
const zlib = process.platform === 'linux' && deepBindSkip()
  ? { skip: deepBindSkip() }
  : tryOpen(z, NAMES.z, process.platform === 'linux' ? { deepBind: true } : {});
const K = z.constants;
const ulong = (n) => (z.sizeof('uLong') === 8 ? BigInt(n) : n);

test('zlib: crc32', { skip: zlib.skip }, () => {
  const data = Buffer.from('The quick brown fox jumps over the lazy dog');
  assert.equal(zlib.lib.crc32(0, data, data.length), ulong(0x414fa339));
  assert.equal(zlib.lib.crc32(0, null, 0), ulong(0));
});

test('zlib: compress and uncompress 1 MB round trip', { skip: zlib.skip }, () => {
  const source = Buffer.concat([crypto.randomBytes(1 << 19), Buffer.alloc(1 << 19, 'ab')]);
  const bound = zlib.lib.compressBound(source.length);
  const compressed = Buffer.alloc(Number(bound));
  const length = z.alloc('uLongf');
  length.value = bound;
  assert.equal(zlib.lib.compress(compressed, length, source, source.length), K.Z_OK);
  const packed = compressed.subarray(0, Number(length.value));
  assert.deepEqual(zlibJs.inflateSync(packed), source);
  const restored = Buffer.alloc(source.length);
  length.value = ulong(source.length);
  assert.equal(zlib.lib.uncompress(restored, length, packed, packed.length), K.Z_OK);
  assert.equal(length.value, ulong(source.length));
  assert.ok(restored.equals(source));
});

test('zlib: a deflate and inflate stream through z_stream, opened with deep binding', { skip: zlib.skip }, () => {
  const { lib } = zlib;
  const version = lib.zlibVersion();
  const input = Buffer.from('stream me '.repeat(10000));
  const strm = z.alloc('z_stream');
  assert.equal(lib.deflateInit_(strm, K.Z_DEFAULT_COMPRESSION, version, z.sizeof('z_stream')), K.Z_OK);
  const output = Buffer.alloc(input.length);
  strm.next_in = input;
  strm.avail_in = input.length;
  strm.next_out = output;
  strm.avail_out = output.length;
  assert.equal(lib.deflate(strm, K.Z_FINISH), K.Z_STREAM_END);
  const packedLength = Number(strm.total_out);
  assert.equal(lib.deflateEnd(strm), K.Z_OK);
  assert.deepEqual(zlibJs.inflateSync(output.subarray(0, packedLength)), input);

  const back = z.alloc('z_stream');
  assert.equal(lib.inflateInit_(back, version, z.sizeof('z_stream')), K.Z_OK);
  const restored = Buffer.alloc(input.length);
  Object.assign(back, { next_in: output, avail_in: packedLength, next_out: restored, avail_out: restored.length });
  assert.equal(lib.inflate(back, K.Z_FINISH), K.Z_STREAM_END);
  assert.ok(restored.equals(input));
  assert.equal(lib.inflateEnd(back), K.Z_OK);

  // Bad input: zlib explains itself in z_stream.msg.
  const bad = z.alloc('z_stream');
  assert.equal(lib.inflateInit_(bad, version, z.sizeof('z_stream')), K.Z_OK);
  Object.assign(bad, { next_in: Buffer.from('not zlib data'), avail_in: 13, next_out: restored, avail_out: 64 });
  assert.equal(lib.inflate(bad, K.Z_NO_FLUSH), K.Z_DATA_ERROR);
  assert.equal(bad.msg.readString(), 'incorrect header check');
  assert.equal(lib.inflateEnd(bad), K.Z_OK);
});

const s = declare(`
  typedef struct sqlite3 sqlite3;
  typedef struct sqlite3_stmt sqlite3_stmt;
  typedef long long sqlite3_int64;
  typedef void (*sqlite3_destructor_type)(void *);
  int sqlite3_open(const char *filename, sqlite3 **ppDb);
  int sqlite3_close(sqlite3 *db);
  int sqlite3_prepare_v2(sqlite3 *db, const char *zSql, int nByte, sqlite3_stmt **ppStmt, const char **pzTail);
  int sqlite3_bind_int64(sqlite3_stmt *stmt, int index, sqlite3_int64 value);
  int sqlite3_bind_double(sqlite3_stmt *stmt, int index, double value);
  int sqlite3_bind_text(sqlite3_stmt *stmt, int index, const char *text, int n, sqlite3_destructor_type destructor);
  int sqlite3_bind_blob(sqlite3_stmt *stmt, int index, const void *blob, int n, sqlite3_destructor_type destructor);
  int sqlite3_step(sqlite3_stmt *stmt);
  sqlite3_int64 sqlite3_column_int64(sqlite3_stmt *stmt, int column);
  double sqlite3_column_double(sqlite3_stmt *stmt, int column);
  const unsigned char *sqlite3_column_text(sqlite3_stmt *stmt, int column);
  const void *sqlite3_column_blob(sqlite3_stmt *stmt, int column);
  int sqlite3_column_bytes(sqlite3_stmt *stmt, int column);
  int sqlite3_finalize(sqlite3_stmt *stmt);
  const char *sqlite3_errmsg(sqlite3 *db);
  #define SQLITE_OK 0
  #define SQLITE_ERROR 1
  #define SQLITE_ROW 100
  #define SQLITE_DONE 101
`);
const sqlite = tryOpen(s, NAMES.sqlite3);

test('sqlite3: bind and step int64, double, text and blob, and read them back', { skip: sqlite.skip }, () => {
  const { lib } = sqlite;
  const K = s.constants;
  // SQLITE_TRANSIENT, ((sqlite3_destructor_type)-1): sqlite copies the value.
  // An address made up in JavaScript is a function's only through a cast.
  const TRANSIENT = new Pointer(2n ** 64n - 1n).cast(s.type('sqlite3_destructor_type').target);
  const dbOut = s.alloc('sqlite3 *');
  assert.equal(lib.sqlite3_open(':memory:', dbOut), K.SQLITE_OK);
  const db = dbOut.value;
  const stmtOut = s.alloc('sqlite3_stmt *');
  const run = (sql) => {
    assert.equal(lib.sqlite3_prepare_v2(db, sql, -1, stmtOut, null), K.SQLITE_OK, sql);
    return stmtOut.value;
  };
  let stmt = run('CREATE TABLE t (i INTEGER, d REAL, s TEXT, b BLOB)');
  assert.equal(lib.sqlite3_step(stmt), K.SQLITE_DONE);
  assert.equal(lib.sqlite3_finalize(stmt), K.SQLITE_OK);

  stmt = run('INSERT INTO t VALUES (?, ?, ?, ?)');
  const blob = Buffer.from([0, 1, 2, 255, 0]);
  assert.equal(lib.sqlite3_bind_int64(stmt, 1, -(2n ** 62n)), K.SQLITE_OK);
  assert.equal(lib.sqlite3_bind_double(stmt, 2, 0.125), K.SQLITE_OK);
  assert.equal(lib.sqlite3_bind_text(stmt, 3, 'héllo', -1, TRANSIENT), K.SQLITE_OK);
  assert.equal(lib.sqlite3_bind_blob(stmt, 4, blob, blob.length, TRANSIENT), K.SQLITE_OK);
  assert.equal(lib.sqlite3_step(stmt), K.SQLITE_DONE);
  assert.equal(lib.sqlite3_finalize(stmt), K.SQLITE_OK);

  stmt = run('SELECT i, d, s, b FROM t');
  assert.equal(lib.sqlite3_step(stmt), K.SQLITE_ROW);
  assert.equal(lib.sqlite3_column_int64(stmt, 0), -(2n ** 62n));
  assert.equal(lib.sqlite3_column_double(stmt, 1), 0.125);
  assert.equal(lib.sqlite3_column_text(stmt, 2), 'héllo');
  const bytes = lib.sqlite3_column_bytes(stmt, 3);
  assert.deepEqual([...s.view(lib.sqlite3_column_blob(stmt, 3), 'unsigned char', bytes)], [...blob]);
  assert.equal(lib.sqlite3_step(stmt), K.SQLITE_DONE);
  assert.equal(lib.sqlite3_finalize(stmt), K.SQLITE_OK);

  assert.equal(lib.sqlite3_prepare_v2(db, 'SELEC nonsense', -1, stmtOut, null), K.SQLITE_ERROR);
  assert.match(lib.sqlite3_errmsg(db), /syntax error/);
  assert.equal(lib.sqlite3_close(db), K.SQLITE_OK);
});
