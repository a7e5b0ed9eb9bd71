// Compiled with `tsc --noEmit` (test/types/tsc.test.js): uses of the front
// end that must type-check, and misuses (@ts-expect-error) that must not.
import { declare, Pointer, Callback, bindings } from 'vantrel';
import type { ArrayMemory, CType, Declarations, DeclaredFunction, Library, Memory } from 'vantrel';
import rawBindings = require('vantrel/bindings');

const c: Declarations = declare(`
  struct point { int x; int y; };
  size_t strlen(const char *s);
  int snprintf(char *buf, size_t size, const char *format, ...);
`);
const more: Declarations = c.declare([{ function: 'abs', result: 'int', params: ['int'] }]);
const records: Declarations = c.declare([
  { struct: 'flags', align: 8, fields: [['mode', 'unsigned', 3], { type: 'int', bits: 0 }, { name: 'n', type: 'int', align: 4 },
    { name: null, type: { union: null, fields: { u: 'int', f: { type: 'float', align: 8 } } } }] },
]);

const libc = c.open(null, { lazy: true, errno: ['strlen'] });
const length: unknown = libc.strlen('hello');
const fn: DeclaredFunction = libc.strlen;
const errno: number | undefined = fn.errno;
const format = libc.snprintf.variadic?.('int', 'double');
libc.close();
const closed: boolean = libc.closed;

interface Libc { strlen(s: string): bigint }
const typed: Library<Libc> = c.open<Libc>('libc.so.6');
const n: bigint = typed.strlen('x');
typed[Symbol.dispose]();

const point: Memory = c.alloc('struct point');
const points: ArrayMemory = c.alloc('struct point', 4);
const count: number = points.length;
points.set(0, { x: 1, y: 2 });
const address: Pointer = c.addressOf(points);
const copied: unknown = c.toObject(points);
const asJson: unknown[] = points.toJSON();
void asJson;
void copied;
const next: Pointer | null = address.offset(8);
const asInt: Pointer = address.cast('int');
const value: unknown = asInt.read();
asInt.write(5, 'int');
const text: string = asInt.cast('char').readString();
const same: boolean = address.equals(next);
const bits: bigint = address.address;
const type: CType = c.type('struct point');
const size: number = c.sizeof(type) + c.alignof('int') + c.offsetof('struct point', 'y');
const constant: number | bigint | string | undefined = c.constants.ANSWER;
const tolerant = declare('int f(void);', { skip: true });
const firstSkipped: string | null = tolerant.skipped.length ? tolerant.skipped[0].name : null;
const raw = new Pointer(1234n, type);
const version: string = bindings.version + rawBindings.version;
rawBindings.ffi_call(new Uint8Array(8), bindings.StaticFunctions._errno, new Uint8Array(8), new Uint8Array(8));

// Callbacks and the Promise form.
const compare: Callback = c.callback('int (*)(const void *, const void *)', (a: Pointer, b: Pointer) => 0);
const isPointer: Pointer = compare;
const signature: string = compare.target.name + String(compare.released);
compare.release();
compare[Symbol.dispose]();
const pending: Promise<any> = libc.strlen.async('hello');
const typedPending: Promise<bigint> = typed.strlen.async('x');
const poolErrno: number | undefined = typed.strlen.async.errno;
const fnPointer: import('vantrel').FunctionPointerLike = compare;

// Function pointers from C, and optional symbols.
const called: unknown = compare.fn(null, null);
const calledLater: Promise<any> = compare.fn.async(null, null);
const pointerErrno: number = compare.fn.errno + compare.fn.async.errno;
const pointerFn: import('vantrel').PointerFunction = raw.fn;
const present: boolean = libc.has('strlen');
// @ts-expect-error: a Pointer's function is read, not replaced
raw.fn = pointerFn;
// @ts-expect-error: has takes a name
libc.has(1);

// Memory typed by the caller or by a scalar type name; variadic needs no `!`.
interface Timeval { tv_sec: bigint; tv_usec: bigint }
const tv = c.alloc<Timeval>('struct timeval');
const seconds: bigint = tv.tv_sec;
const viewed = c.view<Timeval>(address, 'struct timeval');
const usec: bigint = viewed.tv_usec;
const exponent = c.alloc('int');
const exponentValue: number = exponent.value;
const wide: bigint = c.alloc('int64_t').value;
const slot: Pointer | string | null = c.alloc('char *').value;
const bytes = c.alloc('unsigned char', 16);
const typedBytes: ArrayLike<number> = bytes.typed;
const name: string = c.alloc('char', 8).text;
const printed = libc.snprintf.variadic('int')(null, 0, '%d', 1);
const raw8: Uint8Array = c.addressOf(new Uint8Array(8)).bytes(8);
const fromBuffer: Pointer = c.addressOf(new ArrayBuffer(8));
const strings: unknown[] = fromBuffer.readArray(2);
const argv: import('vantrel').PointerLike = ['sh', '-c', 'true', null];

const numbers: Declarations<number> = declare('size_t strlen(const char *s);', { bigint: false });
const narrow: number = numbers.alloc('uint64_t').value;
const narrowToo: number = numbers.declare('int abs(int);').alloc('int64_t', 2).get(0);
const wideAgain: bigint = numbers.declare('int abs(int);', { bigint: true }).alloc('int64_t').value;
// @ts-expect-error: a { bigint: false } set reads 64-bit integers as numbers
const notWide: bigint = numbers.alloc('int64_t').value;
// @ts-expect-error: bigint is a boolean
declare('int abs(int);', { bigint: 'no' });
// @ts-expect-error: a scalar's memory holds a number
const notText: string = exponent.value;
// @ts-expect-error: the caller's type says what fields there are
void tv.tv_nsec;
// @ts-expect-error: a callback needs a function
c.callback('int (*)(int)', 42);
// @ts-expect-error: Callbacks come from declarations
new Callback();
// @ts-expect-error: the Promise form takes the function's parameters
typed.strlen.async(1);
// @ts-expect-error: the pool thread's errno is read, not written
typed.strlen.async.errno = 1;
// @ts-expect-error: it settles with the function's result type
const wrongResult: Promise<string> = typed.strlen.async('x');

// @ts-expect-error: a number is not a declaration
declare(42);
// @ts-expect-error a bit-field's width is a number
c.declare([{ struct: 'bad', fields: [['a', 'int', '3']] }]);
// @ts-expect-error: alloc takes a type
c.alloc(42);
// @ts-expect-error: open takes a path or null
c.open(undefined);
// @ts-expect-error: no such option
c.open(null, { deepbind: true });
// @ts-expect-error: addresses are bigint or number
new Pointer('0x10');
// @ts-expect-error: the typed library has only what its interface says
typed.strlen(1);

export {
  narrow, narrowToo, wideAgain, notWide,
  seconds, usec, exponentValue, wide, slot, typedBytes, name, printed, raw8, strings, argv,
  isPointer, signature, pending, typedPending, fnPointer, wrongResult,
  more, length, errno, format, closed, n, point, count, next, value, text, same, bits, size, constant, raw, version,
};
