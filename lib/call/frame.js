'use strict';
// Argument storage for one call at a time: the result slot, one slot per
// argument and a scratch area for short strings, in one Buffer, with the
// argument-pointer array aimed at the slots once (and again before each
// call that passes structs: see reaim). A function has one frame
// for its outermost call and one more per level of nesting (a callback that
// calls the function again), so an inner call never overwrites the outer
// call's arguments or result. A frame is the codec's context for its
// arguments: strings go to its scratch area, or to Buffers it keeps until
// the call returns. Before each call the caller frees the scratch area
// (scratchAt = scratchStart, spillAt = 0), and after it drops the
// temporaries. Text too long for the scratch area goes to the spill, a
// Buffer the storage keeps and grows to the next power of two when a call's
// text needs more, so that once warm a call with long strings allocates
// nothing; a spill outgrown during a call is a temporary until it returns.
// A
// JavaScript function given for a function pointer becomes a closure that
// the frame keeps as a temporary, so it lives until the call returns.
// A call on the pool gets ArgumentStorage of its own, without an invoker.
//
// A string for a `const char *` parameter of a synchronous call skips all
// of that: the frame's native call takes it as an argument and encodes it,
// checks and all, straight into storage the binding keeps, in the same
// native call that makes the call (the fast object's `text`). Such a
// parameter's writer leaves the slot to the native side when the value is
// a string (writeUnlessString) and writes anything else as usual.
//
// Reading an argument may run JavaScript (a getter, a Proxy trap) after an
// earlier argument's address was taken, and that JavaScript may detach the
// earlier memory, release a callback, close a library or drop the last
// reference to memory that only a getter returned. Storage that tracks
// therefore keeps whatever a written pointer refers to (held) until the
// call returns, and confirmHeld(), run after the last argument is written
// and before the call, refuses one that went meanwhile. A signature in
// which no JavaScript can run after an address is taken (see
// needsTracking) keeps nothing: its arguments stay referenced by the call.
//
// A Callback given for a function pointer is held by the call until it is
// done (useCallback, endUses): a release() meanwhile waits for it, so that
// the native function, or threads it waits for, may go on calling it.
const { addressOfView, lengthOfMemory, typedArrayLength } = require('../memory/address');
const { encodeText } = require('../memory/strings');
const { textTarget } = require('../memory/codec');
const { wideViews } = require('../memory/context');
const { createInvoker } = require('../ffi/invoke');
const { createClosure } = require('../callback/closure');
const { fast } = require('../ffi/fast-object');

// Node's own UTF-8 writer where it has one (it skips the encoding lookup).
const utf8Write = Buffer.prototype.utf8Write
  ?? function write(string, offset) { return this.write(string, offset, 'utf8'); };

const SCRATCH = 256;
const SHORT_TEXT = 32;
// The largest spill kept between calls; longer text gets a Buffer per call.
const SPILL_KEPT = 1 << 20;

// A held typed array's length entry: TYPED_ARRAY - its byte length, so that
// confirmHeld reads its length again without first asking what it is.
const TYPED_ARRAY = -3;

const isAggregate = (type) => type.kind === 'struct' || type.kind === 'union' || type.kind === 'array';

// Whether writing a value of `type` may take an address of memory.
function takesAddress(type) {
  switch (type.kind) {
    case 'pointer': return true;
    case 'array': return takesAddress(type.element);
    case 'struct': case 'union': return type.fields.some((field) => takesAddress(field.type));
    default: return false;
  }
}

// Whether a value of `type` may be (or hold) a function pointer.
function takesFunction(type) {
  switch (type.kind) {
    case 'pointer': return type.target?.kind === 'function';
    case 'array': return takesFunction(type.element);
    case 'struct': case 'union': return type.fields.some((field) => takesFunction(field.type));
    default: return false;
  }
}

// Whether a call hands its native code a function it may call back: a
// function pointer among the arguments, in an aggregate passed by value,
// or in one an argument points to (a handler record, a table of functions).
// Such calls are bound with `callbacks`, which saves the closures they call
// a handle scope each; any other call may still call closures (one kept
// from an earlier call), which then open their own.
function passesFunctions(type) {
  if (takesFunction(type)) return true;
  const target = type.kind === 'pointer' ? type.target : undefined;
  return (target?.kind === 'struct' || target?.kind === 'union') && target.complete === true
    && target.fields.some((field) => takesFunction(field.type));
}

// Whether JavaScript can run after an address is taken and before the
// call: numbers, bools and enums take primitives only and run none, so
// JavaScript runs only in writing pointers and aggregates (ordinary
// property reads, which a getter or Proxy sees), and an aggregate can run
// it after one of its own members' addresses.
function needsTracking(params) {
  let taken = false;
  for (const type of params) {
    if (taken && (type.kind === 'pointer' || isAggregate(type))) return true;
    if (isAggregate(type) && takesAddress(type)) return true;
    if (type.kind === 'pointer') taken = true;
  }
  return false;
}

// Whether the native call encodes strings given for a parameter of `type`:
// a `const char *` (UTF-8; wider text is encoded here).
const encodedNatively = (type) => type.kind === 'pointer' && textTarget(type)?.bits === 8;

// A parameter writer for a frame whose native call takes the strings given
// for the parameter: a string is left to it, anything else is written.
function writeUnlessString(write) {
  return (dv, offset, value, where, context) => {
    if (typeof value !== 'string') write(dv, offset, value, where, context);
  };
}

// The frame for a signature: the call storage the fast object lays out
// for its cif (the result slot at 0, then one slot per argument), with the
// scratch area after it; `text`, the parameters whose strings the native
// call encodes.
function planFrame(cif, params) {
  const layout = fast.storageLayout(cif);
  const scratch = layout.size;
  const aggregates = params.some((type) => type.kind === 'struct' || type.kind === 'union');
  return {
    resultSize: layout.resultSize,
    slots: layout.arguments,
    scratch,
    total: scratch + SCRATCH,
    aggregates,
    tracking: needsTracking(params),
    functions: params.some(takesFunction),
    callbacks: params.some(passesFunctions),
    text: params.flatMap((type, i) => (encodedNatively(type) ? [i] : [])),
  };
}

// Why `owner`, which a written Pointer refers to, can no longer be called
// or read: a Callback's record ({ holder, closure }) after release(), a
// library's state after close(); undefined while it still can.
function endOf(owner) {
  if (owner.closure === null) return 'the callback was released';
  if (owner.closed === true) return 'the library it belongs to was closed';
  return undefined;
}

// A call that held the Callback record `state` is done with it.
function endUse(state) {
  if (--state.running === 0 && state.unload !== null) state.unload();
}

class ArgumentStorage {
  // `tracks`: keep what written pointers refer to, and confirm it before
  // the call (see the top of this file).
  constructor(plan, resolve, tracks = plan.tracking) {
    this.storage = Buffer.alloc(plan.total);
    this.dataView = new DataView(this.storage.buffer, this.storage.byteOffset, plan.total);
    const { signed64, unsigned64 } = wideViews(this.storage);
    this.signed64 = signed64;
    this.unsigned64 = unsigned64;
    this.resolve = resolve;
    // The state of the library whose function this storage calls, which
    // function Pointers among its results carry (memory/symbols.js).
    this.library = undefined;
    this.base = addressOfView(this.storage);
    this.scratchStart = plan.scratch;
    this.scratchEnd = plan.total;
    this.scratchAt = plan.scratch;
    this.spill = null;
    this.spillAddress = 0n;
    this.spillAt = 0;
    this.temporaries = null;
    // Three entries per pointer written: what it refers to, the length of
    // that JavaScript memory then (-1 for a record that can end,
    // TYPED_ARRAY - length for a typed array) and its label; the first
    // heldCount entries are this call's.
    this.held = tracks ? [] : null;
    this.heldCount = 0;
    // The Callback records this call holds (useCallback), the first
    // usesCount of them.
    this.uses = [];
    this.usesCount = 0;
    const avalue = Buffer.alloc(Math.max(1, plan.slots.length) * 8);
    plan.slots.forEach((slot, i) => avalue.writeBigUInt64LE(this.base + BigInt(slot), i * 8));
    this.avalue = avalue;
    // libffi may aim an argument pointer at its own copy of a struct it
    // passes in memory (x86-64 does, for structs over 16 bytes), a copy
    // gone when the call returns: with struct or union parameters, reaim()
    // aims the array at the slots again before each call, copying 32-bit
    // words (a loop the compiler inlines costs less than a typed array's
    // set() for the few pointers there are).
    this.avalueWords = new Int32Array(avalue.buffer, avalue.byteOffset, avalue.length / 4);
    this.aimed = plan.aggregates ? this.avalueWords.slice() : null;
    this.result = this.storage.subarray(0, plan.resultSize);
    this.scratchAddress = this.base + BigInt(plan.scratch);
  }

  reaim() {
    const { aimed } = this;
    if (aimed === null) return;
    const words = this.avalueWords;
    for (let i = 0; i < aimed.length; i++) words[i] = aimed[i];
  }

  // Short ASCII text is copied by a plain loop, which costs less than a
  // call into Node's encoder; anything else goes to the encoder.
  writeUtf8(string, at) {
    const bytes = this.storage;
    const length = string.length;
    if (length <= SHORT_TEXT) {
      let i = 0;
      for (; i < length; i++) {
        const code = string.charCodeAt(i);
        if (code >= 0x80) break;
        bytes[at + i] = code;
      }
      if (i === length) return length;
    }
    return utf8Write.call(bytes, string, at);
  }

  // A Pointer's owner (a Callback's or a library's record, memory from
  // alloc, JavaScript memory given to addressOf), or the memory of an
  // object from alloc or view. Memory from alloc is checked as JavaScript
  // memory passed itself: its ArrayBuffer is the user's to detach too,
  // through its typed view or Pointer.bytes. An owner that had already
  // ended when written (a data Pointer of a library closed before the call)
  // did not end while later arguments were read: what its codec accepted
  // stands, so it is not kept.
  hold(offset, owner, where) {
    if (this.held === null || owner === undefined) return;
    if (ArrayBuffer.isView(owner)) this.keep(owner, lengthOfMemory(owner), where);
    else if (endOf(owner) === undefined) this.keep(owner, -1, where);
  }

  // JavaScript memory (a view or an ArrayBuffer) written as a pointer.
  holdMemory(offset, memory, where) {
    if (this.held !== null) this.keep(memory, lengthOfMemory(memory), where);
  }

  // A typed array (a Buffer among them) written as a pointer.
  holdTypedArray(offset, view, where) {
    if (this.held !== null) this.keep(view, TYPED_ARRAY - typedArrayLength(view), where);
  }

  keep(owner, length, where) {
    const held = this.held;
    const n = this.heldCount;
    held[n] = owner;
    held[n + 1] = length;
    held[n + 2] = where;
    this.heldCount = n + 3;
  }

  // After the call (or its refusal): what it held may go.
  releaseHeld() {
    const held = this.held;
    for (let i = 0; i < this.heldCount; i += 3) held[i] = undefined;
    this.heldCount = 0;
  }

  // Refuses the call when JavaScript memory a written pointer refers to was
  // detached or resized, or a callback or library it refers to ended, while
  // later arguments were read.
  confirmHeld() {
    const held = this.held;
    for (let i = 0; i < this.heldCount; i += 3) {
      const length = held[i + 1];
      if (length <= TYPED_ARRAY) {
        if (typedArrayLength(held[i]) === TYPED_ARRAY - length) continue;
        throw new TypeError(`${held[i + 2]}: its memory was detached or resized while later arguments were read`);
      }
      const end = length === -1
        ? endOf(held[i])
        : lengthOfMemory(held[i]) !== length ? 'its memory was detached or resized' : undefined;
      if (end !== undefined) throw new TypeError(`${held[i + 2]}: ${end} while later arguments were read`);
    }
  }

  // A Callback's record (callback/callback.js), written for a function
  // pointer: held until endUses(), after the call.
  useCallback(state) {
    state.running++;
    this.uses[this.usesCount++] = state;
  }

  // The call is done with the Callbacks it was given: the last call that
  // held one released meanwhile ends its release.
  endUses() {
    const uses = this.uses;
    const count = this.usesCount;
    this.usesCount = 0;
    for (let i = 0; i < count; i++) {
      endUse(uses[i]);
      uses[i] = undefined;
    }
  }

  // The Callback records held so far, which a call on the pool keeps until
  // it settles, and this storage no longer: null if none.
  takeUses() {
    if (this.usesCount === 0) return null;
    const uses = this.uses.slice(0, this.usesCount);
    this.uses.fill(undefined, 0, this.usesCount);
    this.usesCount = 0;
    return uses;
  }

  // Short ASCII text without NUL (which needs no other check) copied into
  // the scratch area: its address, or undefined for any other text, which
  // then goes through the codec's checks and text().
  shortText(string) {
    const length = string.length;
    const at = this.scratchAt;
    if (length > SHORT_TEXT || at + length + 1 > this.scratchEnd) return undefined;
    const bytes = this.storage;
    for (let i = 0; i < length; i++) {
      const code = string.charCodeAt(i);
      if (code >= 0x80 || code === 0) return undefined;
      bytes[at + i] = code;
    }
    bytes[at + length] = 0;
    this.scratchAt = at + length + 1;
    return this.addressAt(at);
  }

  // The address of storage offset `at`; the scratch area's start, where
  // most calls' one string goes, is made once.
  addressAt(at) {
    return at === this.scratchStart ? this.scratchAddress : this.base + BigInt(at);
  }

  // The codec has checked that `string` holds no NUL.
  text(offset, string, unitBits) {
    if (unitBits !== 8) return this.ownText(string, unitBits);
    const most = string.length * 3 + 1; // UTF-8 bytes at the most, NUL included
    if (most <= this.scratchEnd - this.scratchAt) {
      const at = this.scratchAt;
      const written = this.writeUtf8(string, at);
      this.storage[at + written] = 0;
      this.scratchAt = at + written + 1;
      return this.addressAt(at);
    }
    if (most > SPILL_KEPT) return this.ownText(string, unitBits);
    if (this.spill === null || most > this.spill.length - this.spillAt) this.growSpill(most);
    const at = this.spillAt;
    const spill = this.spill;
    const written = utf8Write.call(spill, string, at);
    spill[at + written] = 0;
    this.spillAt = at + written + 1;
    return at === 0 ? this.spillAddress : this.spillAddress + BigInt(at);
  }

  // A spill with room for `bytes` more; text already in the old one stays
  // where it is until the call returns.
  growSpill(bytes) {
    if (this.spill !== null && this.spillAt !== 0) (this.temporaries ??= []).push(this.spill);
    let size = 512;
    while (size < bytes) size *= 2;
    this.spill = Buffer.allocUnsafeSlow(size);
    this.spillAddress = addressOfView(this.spill);
    this.spillAt = 0;
  }

  // `string` encoded into a Buffer of its own, kept until the call returns.
  ownText(string, unitBits) {
    const encoded = encodeText(string, unitBits);
    (this.temporaries ??= []).push(encoded);
    return addressOfView(encoded);
  }

  // An array of strings given for a `char **`, kept until the call returns.
  keepList(offset, list) {
    (this.temporaries ??= []).push(list);
  }

  // A closure of function type `type` running `fn`, for this call only.
  callback(offset, type, fn, where) {
    const closure = createClosure(type, { fn }, `${where}: callback`, this.resolve);
    (this.temporaries ??= []).push(closure.buffer);
    return closure.address;
  }
}

// A frame's `call` takes the values of the plan's text parameters, in
// order (with one, `callLong` is the call for a long string: invoke.js); with struct or union parameters, reaim() must come before it.
// `labels` name every parameter in messages, `name` the function. With `textResult` the call
// returns the result as the string it points to (a `const char *`).
class Frame extends ArgumentStorage {
  constructor(plan, { cif, fn, errno, resolve, library, labels, textResult, name }) {
    super(plan, resolve);
    this.library = library;
    const text = plan.text.map((index) => ({ index, label: labels[index] }));
    const invoker = createInvoker({
      cif, fn, result: this.result, avalue: this.avalue, errno, text, textResult,
      callbacks: plan.callbacks, name,
    });
    this.call = invoker.call;
    this.callLong = invoker.callLong;
    this.lastErrno = invoker.lastErrno;
    this.lastError = invoker.lastError;
  }
}

module.exports = {
  planFrame, Frame, ArgumentStorage, endUse, writeUnlessString,
};
