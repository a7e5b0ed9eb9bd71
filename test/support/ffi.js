'use strict';
// A small typed layer over the raw bindings for the tests: call interfaces
// from type names, argument and result marshalling, and the fixture library.
const path = require('node:path');
const pelmor = require('../../pelmor');
const bindings = require('../../lib/bindings');

const buildDir = process.env.VANTREL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const { FFI_TYPES, StaticFunctions } = bindings;
const POINTER_SIZE = pelmor.pointerSize;

// How each built-in type is stored in memory.
const TYPES = {
  void: { size: 0 },
  uint8: { size: 1, read: (b, o) => b.readUInt8(o), write: (b, v, o) => b.writeUInt8(v, o) },
  int8: { size: 1, read: (b, o) => b.readInt8(o), write: (b, v, o) => b.writeInt8(v, o) },
  uint16: { size: 2, read: (b, o) => b.readUInt16LE(o), write: (b, v, o) => b.writeUInt16LE(v, o) },
  int16: { size: 2, read: (b, o) => b.readInt16LE(o), write: (b, v, o) => b.writeInt16LE(v, o) },
  uint32: { size: 4, read: (b, o) => b.readUInt32LE(o), write: (b, v, o) => b.writeUInt32LE(v, o) },
  int32: { size: 4, read: (b, o) => b.readInt32LE(o), write: (b, v, o) => b.writeInt32LE(v, o) },
  uint64: { size: 8, read: (b, o) => b.readBigUInt64LE(o), write: (b, v, o) => b.writeBigUInt64LE(BigInt(v), o) },
  int64: { size: 8, read: (b, o) => b.readBigInt64LE(o), write: (b, v, o) => b.writeBigInt64LE(BigInt(v), o) },
  float: { size: 4, read: (b, o) => b.readFloatLE(o), write: (b, v, o) => b.writeFloatLE(v, o) },
  double: { size: 8, read: (b, o) => b.readDoubleLE(o), write: (b, v, o) => b.writeDoubleLE(v, o) },
  pointer: {
    size: POINTER_SIZE,
    read: (b, o) => pelmor.readPointer(b, o),
    write: (b, v, o) => pelmor.writePointer(b, o, v),
  },
};
TYPES.int = TYPES.int32;
TYPES.uint = TYPES.uint32;

// The ffi_type Buffer for a type name, or a struct type made by structType.
function typeBuffer(type) {
  return typeof type === 'string' ? FFI_TYPES[type] : type.ffiType;
}

// The array holds raw addresses only: the Buffers behind them stay
// reachable for as long as the array is, or the collector may free them.
const pointedTo = new WeakMap();

// A pointer array holding the addresses of the given Buffers.
function pointerArray(buffers) {
  const array = Buffer.alloc(Math.max(1, buffers.length) * POINTER_SIZE);
  buffers.forEach((b, i) => pelmor.writePointer(array, i * POINTER_SIZE, b));
  pointedTo.set(array, buffers);
  return array;
}

// Prepares an ffi_cif; the result keeps every Buffer the cif points into.
function prepCif(rtype, argTypes, { variadicFixed, abi = bindings.FFI_DEFAULT_ABI } = {}) {
  const cif = Buffer.alloc(bindings.FFI_CIF_SIZE);
  const atypes = pointerArray(argTypes.map(typeBuffer));
  const rtypeBuffer = typeBuffer(rtype);
  const status = variadicFixed === undefined
    ? bindings.ffi_prep_cif(cif, argTypes.length, rtypeBuffer, atypes, abi)
    : bindings.ffi_prep_cif_var(cif, variadicFixed, argTypes.length, rtypeBuffer, atypes, abi);
  if (status !== bindings.FFI_OK) throw new Error(`ffi_prep_cif failed with status ${status}`);
  return { cif, atypes, rtype: rtypeBuffer, rtypeName: rtype, argTypes };
}

// A cif whose prepared record stays referenced for the life of the process
// (a cif points into its type Buffers), for tests that pass cifs around raw.
const keptCifs = [];
function cifFor(rtype, argTypes) {
  keptCifs.push(prepCif(rtype, argTypes));
  return keptCifs.at(-1).cif;
}

function sizeOf(type) {
  return typeof type === 'string' ? TYPES[type].size : type.size;
}

// Argument storage and the avalue array for one call.
function marshal(argTypes, values) {
  const storage = argTypes.map((type, i) => {
    if (typeof type !== 'string') return values[i]; // a struct: the caller's Buffer
    const buffer = Buffer.alloc(Math.max(8, TYPES[type].size));
    TYPES[type].write(buffer, values[i], 0);
    return buffer;
  });
  return { storage, avalue: pointerArray(storage) };
}

function readResult(rtype, rvalue) {
  if (typeof rtype !== 'string') return rvalue;
  return rtype === 'void' ? undefined : TYPES[rtype].read(rvalue, 0);
}

function resultBuffer(rtype) {
  return Buffer.alloc(Math.max(bindings.FFI_ARG_SIZE, sizeOf(rtype) || 0, 16));
}

// Keeps `values` reachable up to the point of the call: memory that native
// code reads must outlive it. A bare `void value` statement keeps nothing
// under a runtime whose transpiler drops expressions without effects (Bun
// drops them from every file it loads).
let lastKept;
function keepUntilHere(...values) {
  lastKept = values;
}

// A callable for the native function at `fn` (an address Buffer).
function func(fn, rtype, argTypes, options) {
  const prepared = prepCif(rtype, argTypes, options);
  const call = (...values) => {
    const { storage, avalue } = marshal(argTypes, values);
    const rvalue = resultBuffer(rtype);
    bindings.ffi_call(prepared.cif, fn, rvalue, avalue);
    keepUntilHere(storage);
    return readResult(rtype, rvalue);
  };
  call.async = (...values) => new Promise((resolve, reject) => {
    const { storage, avalue } = marshal(argTypes, values);
    const rvalue = resultBuffer(rtype);
    bindings.ffi_call_async(prepared.cif, fn, rvalue, avalue, (error) => {
      keepUntilHere(storage, avalue); // the pool thread reads both until completion
      if (error !== null) reject(new Error(error));
      else resolve(readResult(rtype, rvalue));
    });
  });
  call.prepared = prepared;
  return call;
}

const dlopen = func(StaticFunctions.dlopen, 'pointer', ['pointer', 'int32']);
const dlsym = func(StaticFunctions.dlsym, 'pointer', ['pointer', 'pointer']);
const dlclose = func(StaticFunctions.dlclose, 'int32', ['pointer']);
const dlerror = func(StaticFunctions.dlerror, 'pointer', []);
const errno = func(StaticFunctions._errno, 'int32', []);

function lastError() {
  return pelmor.readCString(dlerror());
}

function fixturePath() {
  const name = process.platform === 'win32' ? 'vantrel_fixture.dll'
    : process.platform === 'darwin' ? 'libvantrel_fixture.dylib' : 'libvantrel_fixture.so';
  return path.join(buildDir, name);
}

// A library opened by path (or the process itself for null), with symbol lookup.
function open(file) {
  const handle = dlopen(file === null ? null : pelmor.allocCString(file), bindings.RTLD_NOW);
  if (pelmor.isNull(handle)) throw new Error(`dlopen(${file}) failed: ${lastError()}`);
  const lookup = (name) => {
    const address = dlsym(handle, pelmor.allocCString(name));
    if (pelmor.isNull(address)) throw new Error(`dlsym(${name}) failed: ${lastError()}`);
    return address;
  };
  return {
    handle,
    symbol: lookup,
    func: (name, rtype, argTypes, options) => func(lookup(name), rtype, argTypes, options),
  };
}

// The C runtime's library, for tests that call its functions (strlen,
// snprintf, ...). On Windows it is msvcrt.dll, which every Windows has and
// whose names some functions carry with an underscore (_snprintf).
const libcName = process.platform === 'win32' ? 'msvcrt.dll'
  : process.platform === 'darwin' ? 'libSystem.B.dylib' : 'libc.so.6';
let libcLibrary;
function libc() {
  libcLibrary ??= open(libcName);
  return libcLibrary;
}

let fixtureLibrary;
function fixture() {
  fixtureLibrary ??= open(fixturePath());
  return fixtureLibrary;
}

// An FFI_TYPE_STRUCT ffi_type over the given member types; libffi fills in
// size and alignment when a cif using it is prepared.
function structType(members) {
  const elements = pointerArray([...members.map(typeBuffer), pelmor.NULL]);
  const ffiType = Buffer.alloc(bindings.FFI_TYPE_SIZE);
  // ffi_type: size_t size; unsigned short alignment; unsigned short type; ffi_type **elements
  ffiType.writeUInt16LE(13, POINTER_SIZE + 2); // FFI_TYPE_STRUCT
  pelmor.writePointer(ffiType, POINTER_SIZE + 8, elements);
  return {
    ffiType,
    elements,
    get size() { return Number(ffiType.readBigUInt64LE(0)); },
  };
}

// A closure for the given signature: returns { pointer, prepared }.
function callback(rtype, argTypes, fn, onError = () => {}) {
  const prepared = prepCif(rtype, argTypes);
  // A record's slot is its own size (the caller's memory when returned in
  // memory); a scalar's at least an ffi_arg.
  const resultSize = rtype?.elements !== undefined ? rtype.size
    : Math.max(sizeOf(rtype) || 0, rtype === 'void' ? 0 : bindings.FFI_ARG_SIZE);
  const pointer = bindings.Callback(prepared.cif, resultSize, argTypes.length, onError, (ret, args) => {
    const values = argTypes.map((type, i) => {
      const slot = pelmor.readPointer(args, i * POINTER_SIZE, Math.max(8, sizeOf(type)));
      return typeof type === 'string' ? TYPES[type].read(slot, 0) : slot;
    });
    const result = fn(...values);
    if (rtype !== 'void' && typeof rtype === 'string') TYPES[rtype].write(ret, result, 0);
  });
  return { pointer, prepared };
}

module.exports = {
  bindings, pelmor, buildDir, POINTER_SIZE, TYPES,
  keepUntilHere, sizeOf, prepCif, cifFor, marshal, pointerArray, func, structType, callback,
  dlopen, dlsym, dlclose, dlerror, errno, lastError, open, fixture, fixturePath, libcName, libc,
};
