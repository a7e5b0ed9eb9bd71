'use strict';
// libc's qsort with a comparator closure, as a small end-to-end check that a
// bindings object works: preparing cifs, making a closure and calling.
const t = require('./ffi');

const { pelmor } = t;

// Sorts int32 values with libc's qsort and a comparator closure, everything
// through the given bindings object: its ffi_prep_cif, Callback and ffi_call
// (or ffi_call_async, whose pool thread calls the closure from afar).
function sortWith(b, values, { async = false } = {}) {
  const P = pelmor.pointerSize;
  const prep = (rtype, args) => {
    const cif = Buffer.alloc(b.FFI_CIF_SIZE);
    const atypes = Buffer.alloc(P * Math.max(1, args.length));
    args.forEach((name, i) => pelmor.writePointer(atypes, i * P, b.FFI_TYPES[name]));
    const status = b.ffi_prep_cif(cif, args.length, b.FFI_TYPES[rtype], atypes, b.FFI_DEFAULT_ABI);
    if (status !== b.FFI_OK) throw new Error(`ffi_prep_cif: ${status}`);
    return { cif, atypes };
  };
  const compareCif = prep('int32', ['pointer', 'pointer']);
  let calls = 0;
  const comparator = b.Callback(compareCif.cif, b.FFI_ARG_SIZE, 2, (e) => { throw new Error(String(e)); },
    (ret, args) => {
      calls += 1;
      const left = pelmor.readPointer(pelmor.readPointer(args, 0, P), 0, 4).readInt32LE(0);
      const right = pelmor.readPointer(pelmor.readPointer(args, P, P), 0, 4).readInt32LE(0);
      ret.writeBigInt64LE(BigInt(Math.sign(left - right)), 0);
    });
  const qsortCif = prep('void', ['pointer', 'uint64', 'uint64', 'pointer']);
  // The Windows dlsym gives the null handle no meaning: qsort comes from
  // the C runtime's DLL there, through the default handle elsewhere.
  const qsort = process.platform === 'win32' ? t.libc().symbol('qsort')
    : t.dlsym(b.RTLD_DEFAULT, pelmor.allocCString('qsort'));

  const base = Buffer.alloc(4 * values.length);
  values.forEach((v, i) => base.writeInt32LE(v, 4 * i));
  const slots = [Buffer.alloc(P), Buffer.alloc(8), Buffer.alloc(8), Buffer.alloc(P)];
  pelmor.writePointer(slots[0], 0, base);
  slots[1].writeBigUInt64LE(BigInt(values.length), 0);
  slots[2].writeBigUInt64LE(4n, 0);
  pelmor.writePointer(slots[3], 0, comparator);
  const avalue = Buffer.alloc(4 * P);
  slots.forEach((s, i) => pelmor.writePointer(avalue, i * P, s));
  const rvalue = Buffer.alloc(16);
  const read = () => {
    if (values.length > 1 && calls === 0) throw new Error('the comparator never ran');
    return Array.from({ length: values.length }, (_, i) => base.readInt32LE(4 * i));
  };
  if (!async) {
    b.ffi_call(qsortCif.cif, qsort, rvalue, avalue);
    return read();
  }
  return new Promise((resolve, reject) => {
    b.ffi_call_async(qsortCif.cif, qsort, rvalue, avalue, (error) => {
      t.keepUntilHere(compareCif, qsortCif, comparator, slots);
      if (error !== null) reject(new Error(error));
      else resolve(read());
    });
  });
}

module.exports = { sortWith };
