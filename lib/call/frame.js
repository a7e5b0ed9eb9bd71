'use strict';
// Argument storage for one call at a time: the result slot, one slot per
// argument and a scratch area for short strings, in one Buffer, with the
// argument-pointer array aimed at the slots once. A function has one frame
// for its outermost call and one more per level of nesting (a callback that
// calls the function again), so an inner call never overwrites the outer
// call's arguments or result. A frame is the codec's context for its
// arguments: strings go to its scratch area, or to Buffers it keeps until
// the call returns.
const bindings = require('../bindings');
const { addressOfView } = require('../memory/address');
const { encodeText } = require('../memory/strings');
const { createInvoker } = require('./invoke');

const SCRATCH = 256;
const align = (n, to) => Math.ceil(n / to) * to;

// Offsets of the slots in a frame for this signature.
function planFrame(result, params) {
  // libffi writes a whole ffi_arg for narrow integer results.
  const resultSize = Math.max(16, bindings.FFI_ARG_SIZE, result.size ?? 0);
  let offset = align(resultSize, 16);
  const slots = params.map((type) => {
    offset = align(offset, Math.max(8, type.align));
    const slot = offset;
    offset += Math.max(8, type.size);
    return slot;
  });
  const scratch = align(offset, 16);
  return { resultSize, slots, scratch, total: scratch + SCRATCH };
}

class Frame {
  constructor(plan, { cif, fn, errno, resolve }) {
    this.storage = Buffer.alloc(plan.total);
    this.dataView = new DataView(this.storage.buffer, this.storage.byteOffset, plan.total);
    this.resolve = resolve;
    this.base = addressOfView(this.storage);
    this.scratchStart = plan.scratch;
    this.scratchEnd = plan.total;
    this.scratchAt = plan.scratch;
    this.temporaries = null;
    const avalue = Buffer.alloc(Math.max(1, plan.slots.length) * 8);
    plan.slots.forEach((slot, i) => avalue.writeBigUInt64LE(this.base + BigInt(slot), i * 8));
    this.avalue = avalue;
    const result = this.storage.subarray(0, plan.resultSize);
    this.invoker = createInvoker({ cif, fn, result, avalue, errno });
  }

  // Before the arguments are written: the scratch area is free again.
  begin() {
    this.scratchAt = this.scratchStart;
    this.temporaries = null;
  }

  // The caller's arguments stay referenced for the whole synchronous call.
  hold() {}

  text(offset, string, unitBits) {
    if (unitBits === 8 && string.length * 3 + 1 <= this.scratchEnd - this.scratchAt) {
      const at = this.scratchAt;
      const written = this.storage.utf8Write(string, at);
      this.storage[at + written] = 0;
      this.scratchAt = at + written + 1;
      return this.base + BigInt(at);
    }
    const encoded = encodeText(string, unitBits);
    (this.temporaries ??= []).push(encoded);
    return addressOfView(encoded);
  }

  // After the call: strings made for it may go.
  end() {
    this.temporaries = null;
  }
}

module.exports = { planFrame, Frame };
