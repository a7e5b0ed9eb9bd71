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
// (scratchAt = scratchStart), and after it drops the temporaries. A
// JavaScript function given for a function pointer becomes a closure that
// the frame keeps as a temporary, so it lives until the call returns.
// A call on the pool gets ArgumentStorage of its own, without an invoker.
const bindings = require('../bindings');
const { addressOfView } = require('../memory/address');
const { encodeText } = require('../memory/strings');
const { wideViews } = require('../memory/context');
const { createInvoker } = require('./invoke');
const { createClosure } = require('../callback/closure');
const { roundUp } = require('../types/layout');

// Node's own UTF-8 writer where it has one (it skips the encoding lookup).
const utf8Write = Buffer.prototype.utf8Write
  ?? function write(string, offset) { return this.write(string, offset, 'utf8'); };

const SCRATCH = 256;
const SHORT_TEXT = 32;

// Offsets of the slots in a frame for this signature.
function planFrame(result, params) {
  // libffi writes a whole ffi_arg for narrow integer results.
  const resultSize = Math.max(16, bindings.FFI_ARG_SIZE, result.size ?? 0);
  let offset = roundUp(resultSize, 16);
  const slots = params.map((type) => {
    offset = roundUp(offset, Math.max(8, type.align));
    const slot = offset;
    offset += Math.max(8, type.size);
    return slot;
  });
  const scratch = roundUp(offset, 16);
  const aggregates = params.some((type) => type.kind === 'struct' || type.kind === 'union');
  return { resultSize, slots, scratch, total: scratch + SCRATCH, aggregates };
}

class ArgumentStorage {
  constructor(plan, resolve) {
    this.storage = Buffer.alloc(plan.total);
    this.dataView = new DataView(this.storage.buffer, this.storage.byteOffset, plan.total);
    const { signed64, unsigned64 } = wideViews(this.storage);
    this.signed64 = signed64;
    this.unsigned64 = unsigned64;
    this.resolve = resolve;
    this.base = addressOfView(this.storage);
    this.scratchStart = plan.scratch;
    this.scratchEnd = plan.total;
    this.scratchAt = plan.scratch;
    this.temporaries = null;
    const avalue = Buffer.alloc(Math.max(1, plan.slots.length) * 8);
    plan.slots.forEach((slot, i) => avalue.writeBigUInt64LE(this.base + BigInt(slot), i * 8));
    this.avalue = avalue;
    // libffi may aim an argument pointer at its own copy of a struct it
    // passes in memory (x86-64 does, for structs over 16 bytes), a copy
    // gone when the call returns: with struct or union parameters, reaim()
    // aims the array at the slots again before each call.
    this.aimed = plan.aggregates ? Buffer.from(avalue) : null;
    this.result = this.storage.subarray(0, plan.resultSize);
    this.scratchAddress = this.base + BigInt(plan.scratch);
  }

  reaim() {
    if (this.aimed !== null) this.avalue.set(this.aimed);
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

  // The caller's arguments stay referenced for the whole synchronous call.
  hold() {}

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
    if (unitBits === 8 && string.length * 3 + 1 <= this.scratchEnd - this.scratchAt) {
      const at = this.scratchAt;
      const written = this.writeUtf8(string, at);
      this.storage[at + written] = 0;
      this.scratchAt = at + written + 1;
      return this.addressAt(at);
    }
    return this.ownText(string, unitBits);
  }

  // `string` encoded into a Buffer of its own, kept until the call returns.
  ownText(string, unitBits) {
    const encoded = encodeText(string, unitBits);
    (this.temporaries ??= []).push(encoded);
    return addressOfView(encoded);
  }

  // A closure of function type `type` running `fn`, for this call only.
  callback(offset, type, fn, where) {
    const closure = createClosure(type, { fn }, `${where}: callback`, this.resolve);
    (this.temporaries ??= []).push(closure.buffer);
    return closure.address;
  }
}

class Frame extends ArgumentStorage {
  constructor(plan, { cif, fn, errno, resolve }) {
    super(plan, resolve);
    const invoker = createInvoker({ cif, fn, result: this.result, avalue: this.avalue, errno });
    const { call } = invoker;
    this.call = plan.aggregates ? () => { this.reaim(); call(); } : call;
    this.lastErrno = invoker.lastErrno;
    this.lastError = invoker.lastError;
  }
}

module.exports = { planFrame, Frame, ArgumentStorage };
