'use strict';
// The vantrel side of every row, written as a good front end would: the
// cif, function address, return slot and argument array are prepared once,
// and each call writes its arguments into a preallocated Buffer through
// typed-array views, makes the call and reads the return slot.
const path = require('node:path');
const bindings = require('../../lib/bindings');
const pelmor = require('../../pelmor');

const { FFI_TYPES, StaticFunctions } = bindings;
const POINTER = pelmor.pointerSize;
const buildDir = process.env.VANTREL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');

// A zeroed Buffer of its own ArrayBuffer (never a slice of the pool), so
// typed arrays over `.buffer` start at its first byte.
function alloc(size) {
  const buffer = Buffer.alloc(Math.max(size, 8));
  if (buffer.byteOffset !== 0) throw new Error('expected an unpooled Buffer');
  return buffer;
}

// An array of the given addresses (BigInt) as a Buffer.
function addressArray(addresses) {
  const array = alloc(addresses.length * POINTER);
  addresses.forEach((address, i) => array.writeBigUInt64LE(address, i * POINTER));
  return array;
}

function prepCif(rtype, argTypes) {
  const cif = alloc(bindings.FFI_CIF_SIZE);
  const atypes = addressArray(argTypes.map((type) => pelmor.address(type)));
  const status = bindings.ffi_prep_cif(cif, argTypes.length, rtype, atypes, bindings.FFI_DEFAULT_ABI);
  if (status !== bindings.FFI_OK) throw new Error(`ffi_prep_cif: status ${status}`);
  return { cif, keep: [atypes, rtype, ...argTypes] };
}

// ffi_type of struct { int32_t; double }; libffi fills in size and alignment.
function pairType() {
  const elements = addressArray([pelmor.address(FFI_TYPES.int32), pelmor.address(FFI_TYPES.double), 0n]);
  const type = alloc(bindings.FFI_TYPE_SIZE);
  type.writeUInt16LE(13, POINTER + 2); // FFI_TYPE_STRUCT
  type.writeBigUInt64LE(pelmor.address(elements), POINTER + 8);
  return { type, elements };
}

// What the set-up's calls point into: their cifs' type arrays, their
// argument slots and the strings they pass are known to native code by
// address only, so they are kept here for good (a few small Buffers), or
// the collector could free them before the call reads them.
const setUpKept = [];

// One-off calls for set-up (dlopen, dlsym); not on any measured path.
// `argAddresses` point into memory the caller keeps.
function callOnce(rtype, argTypes, fn, argAddresses) {
  const { cif, keep } = prepCif(rtype, argTypes);
  const rvalue = alloc(16);
  const slots = argAddresses.map((address) => {
    const slot = alloc(8);
    slot.writeBigUInt64LE(address, 0);
    return slot;
  });
  const avalue = addressArray(slots.map((slot) => pelmor.address(slot)));
  setUpKept.push(keep, slots);
  bindings.ffi_call(cif, fn, rvalue, avalue);
  return rvalue.readBigUInt64LE(0);
}

function openLibrary(file) {
  const name = pelmor.allocCString(file);
  setUpKept.push(name);
  const handle = callOnce(FFI_TYPES.pointer, [FFI_TYPES.pointer, FFI_TYPES.int32],
    StaticFunctions.dlopen, [pelmor.address(name), BigInt(bindings.RTLD_NOW)]);
  if (handle === 0n) throw new Error(`dlopen(${file}) failed`);
  return (symbol) => {
    const symbolName = pelmor.allocCString(symbol);
    setUpKept.push(symbolName);
    const address = callOnce(FFI_TYPES.pointer, [FFI_TYPES.pointer, FFI_TYPES.pointer],
      StaticFunctions.dlsym, [handle, pelmor.address(symbolName)]);
    if (address === 0n) throw new Error(`dlsym(${symbol}) failed`);
    return pelmor.view(address, 0);
  };
}

// Argument storage at fixed offsets, with views of every width over it.
class ArgumentBlock {
  constructor(offsets) {
    this.buffer = alloc(Math.max(...offsets) + 8);
    const base = pelmor.address(this.buffer);
    this.avalue = addressArray(offsets.map((offset) => base + BigInt(offset)));
    const memory = this.buffer.buffer;
    this.i32 = new Int32Array(memory);
    this.f64 = new Float64Array(memory);
    this.f32 = new Float32Array(memory);
    this.i64 = new BigInt64Array(memory);
    this.u64 = new BigUint64Array(memory);
    this.u8 = new Uint8Array(memory);
  }
}

// The bench library's symbols and the cifs of the calls both set-ups make.
function callSignatures() {
  const T = FFI_TYPES;
  const pair = pairType();
  return {
    symbol: openLibrary(path.join(buildDir, 'libvantrel_bench.so')),
    pair,
    cifs: {
      add: prepCif(T.int32, [T.int32, T.int32]),
      six: prepCif(T.double, [T.int32, T.double, T.int64, T.float, T.pointer, T.uint8]),
      pair: prepCif(pair.type, [T.int32, T.double]),
      strlen: prepCif(T.uint64, [T.pointer]),
    },
  };
}

function setUp() {
  const { symbol, pair, cifs: calls } = callSignatures();
  const T = FFI_TYPES;
  const cifs = {
    ...calls,
    short: prepCif(T.int32, [T.int32]),
    callN: prepCif(T.int64, [T.pointer, T.int32]),
    callback: prepCif(T.int32, []),
    intCallback: prepCif(T.int32, [T.int32]),
  };
  const fns = {
    add: symbol('bench_add'),
    six: symbol('bench_six'),
    pair: symbol('bench_make_pair'),
    short: symbol('bench_short'),
    callN: symbol('bench_call_n'),
    threadCallN: symbol('bench_thread_call_n'),
    callIntN: symbol('bench_call_n_int'),
    threadCallIntN: symbol('bench_thread_call_n_int'),
    strlen: openLibrary(process.platform === 'win32' ? 'msvcrt.dll' : 'libc.so.6')('strlen'),
  };
  const { ffi_call, ffi_call_async } = bindings;

  const rvalue = alloc(16);
  const r32 = new Int32Array(rvalue.buffer);
  const r64 = new Float64Array(rvalue.buffer);

  const addArgs = new ArgumentBlock([0, 8]);
  const add = (a, b) => {
    addArgs.i32[0] = a;
    addArgs.i32[2] = b;
    ffi_call(cifs.add.cif, fns.add, rvalue, addArgs.avalue);
    return r32[0];
  };

  // int at 0, double at 8, int64 at 16, float at 24, pointer at 32, uint8 at 40
  const sixArgs = new ArgumentBlock([0, 8, 16, 24, 32, 40]);
  const six = (a, b, c, d, p, e) => {
    sixArgs.i32[0] = a;
    sixArgs.f64[1] = b;
    sixArgs.i64[2] = c;
    sixArgs.f32[6] = d;
    sixArgs.u64[4] = p;
    sixArgs.u8[40] = e;
    ffi_call(cifs.six.cif, fns.six, rvalue, sixArgs.avalue);
    return r64[0];
  };

  const pairArgs = new ArgumentBlock([0, 8]);
  const makePair = (i, d) => {
    pairArgs.i32[0] = i;
    pairArgs.f64[1] = d;
    ffi_call(cifs.pair.cif, fns.pair, rvalue, pairArgs.avalue);
    return r32[0] + r64[1];
  };

  // The text goes into a preallocated Buffer, with its NUL.
  const text = alloc(256);
  const strlenArgs = new ArgumentBlock([0]);
  strlenArgs.u64[0] = pelmor.address(text);
  const r64u = new BigUint64Array(rvalue.buffer);
  const strlen = (string) => {
    text[text.utf8Write(string, 0)] = 0;
    ffi_call(cifs.strlen.cif, fns.strlen, rvalue, strlenArgs.avalue);
    return r64u[0];
  };

  // One slot per request in flight: its own argument block and return slot.
  const asyncSlot = () => {
    const args = new ArgumentBlock([0]);
    const result = alloc(8);
    const result32 = new Int32Array(result.buffer);
    return (x, done) => {
      args.i32[0] = x;
      ffi_call_async(cifs.short.cif, fns.short, result, args.avalue, (error) => done(error, result32[0]));
    };
  };

  // The closure of the callback rows: int32_t (*)(void), answering 7.
  const answer = bindings.Callback(cifs.callback.cif, 8, 0, () => {}, (ret) => {
    ret.writeInt32LE(7, 0);
  });
  // `native(closure, n)` called with a closure Buffer: on this thread, and
  // on the pool (where the native function runs its thread, so that the
  // loop thread is free to answer). Both resolve with the int64 sum.
  const loops = (closure, native) => {
    const args = new ArgumentBlock([0, 8]);
    args.u64[0] = pelmor.address(closure);
    const result = alloc(8);
    const sum = new BigInt64Array(result.buffer);
    return {
      keep: [closure, args, result],
      here: (n) => {
        args.i32[2] = n;
        ffi_call(cifs.callN.cif, native.here, result, args.avalue);
        return sum[0];
      },
      onThread: (n) => new Promise((resolve, reject) => {
        args.i32[2] = n;
        ffi_call_async(cifs.callN.cif, native.onThread, result, args.avalue, (error) => {
          if (error !== null) reject(new Error(error));
          else resolve(sum[0]);
        });
      }),
    };
  };
  const noArgs = loops(answer, { here: fns.callN, onThread: fns.threadCallN });
  const callN = (n) => Number(noArgs.here(n));
  const threadCallN = async (n) => Number(await noArgs.onThread(n));

  // int32_t (*)(int32_t) answering x + 1: its argument read through the
  // argument-pointer array, its result written as the int it is.
  const increment = bindings.Callback(cifs.intCallback.cif, 8, 1, () => {}, (ret, args) => {
    ret.writeInt32LE(pelmor.readPointer(args, 0, 4).readInt32LE(0) + 1, 0);
  });
  const intArg = loops(increment, { here: fns.callIntN, onThread: fns.threadCallIntN });

  return {
    add, six, makePair, strlen, asyncSlot, callN, threadCallN, callIntN: intArg.here, threadCallIntN: intArg.onThread,
    keep: [cifs, fns, pair, noArgs.keep, intArg.keep, addArgs, sixArgs, pairArgs, strlenArgs, text],
    pointerArgument: pelmor.address(sixArgs.buffer),
  };
}

// The same calls bound once through the fast object, written by hand as
// the front end would write them, with no checks: what the native side
// costs, apart from the front end's own encoding. A peer of the peers table.
function setUpBound() {
  const fast = bindings[Symbol.for('vantrel.fast')];
  const { symbol, pair, cifs } = callSignatures();
  const libc = openLibrary('libc.so.6');
  const rvalue = alloc(16);
  const r32 = new Int32Array(rvalue.buffer);
  const r64 = new Float64Array(rvalue.buffer);
  const ru64 = new BigUint64Array(rvalue.buffer);
  const bind = (cif, fn, args) => fast.bind(cif.cif, fn, rvalue, args.avalue);

  const addArgs = new ArgumentBlock([0, 8]);
  const addCall = bind(cifs.add, symbol('bench_add'), addArgs);
  const sixArgs = new ArgumentBlock([0, 8, 16, 24, 32, 40]);
  const sixCall = bind(cifs.six, symbol('bench_six'), sixArgs);
  const pairArgs = new ArgumentBlock([0, 8]);
  const pairCall = bind(cifs.pair, symbol('bench_make_pair'), pairArgs);
  // strlen: the text encoded into a buffer of the call's own each time.
  const text = alloc(256);
  const strlenArgs = new ArgumentBlock([0]);
  strlenArgs.u64[0] = pelmor.address(text);
  const strlenCall = bind(cifs.strlen, libc('strlen'), strlenArgs);
  // The address of the last pointer argument, as a front end caches it.
  let lastPointer = null;
  let lastAddress = 0n;
  return {
    add(a, b) {
      addArgs.i32[0] = a;
      addArgs.i32[2] = b;
      addCall();
      return r32[0];
    },
    six(a, b, c, d, p, e) {
      sixArgs.i32[0] = a;
      sixArgs.f64[1] = b;
      sixArgs.i64[2] = c;
      sixArgs.f32[6] = d;
      if (p !== lastPointer) {
        lastPointer = p;
        lastAddress = pelmor.address(p);
      }
      sixArgs.u64[4] = lastAddress;
      sixArgs.u8[40] = e;
      sixCall();
      return r64[0];
    },
    strlen(s) {
      text[text.utf8Write(s, 0)] = 0;
      strlenCall();
      return ru64[0];
    },
    makePair(i, d) {
      pairArgs.i32[0] = i;
      pairArgs.f64[1] = d;
      pairCall();
      return { i: r32[0], d: r64[1] };
    },
    keep: [cifs, pair, addArgs, sixArgs, pairArgs, strlenArgs, text],
  };
}

module.exports = { setUp, setUpBound, openLibrary };
