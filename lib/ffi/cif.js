'use strict';
// Call interfaces: an ffi_cif prepared once per signature, holding every
// Buffer libffi's record points into.
const pelmor = require('../../pelmor');
const bindings = require('../bindings');
const { ffiTypeOf, preparedSize } = require('./ffi-types');
const { fast } = require('./fast-object');

const POINTER_SIZE = pelmor.pointerSize;

// `fixed` is the number of fixed parameters of a variadic signature, or
// undefined for a plain one.
function prepareCif(result, params, where, fixed) {
  const rtype = ffiTypeOf(result, `${where}: result`);
  const atypeRecords = params.map((type, i) => ffiTypeOf(type, `${where}: parameter ${i + 1}`));
  const atypes = Buffer.alloc(Math.max(1, params.length) * POINTER_SIZE);
  atypeRecords.forEach((record, i) => pelmor.writePointer(atypes, i * POINTER_SIZE, record.buffer));
  const cif = Buffer.alloc(bindings.FFI_CIF_SIZE);
  const abi = [result, ...params].some(holdsLongDouble) ? fast.longDoubleAbi : bindings.FFI_DEFAULT_ABI;
  const status = fixed === undefined
    ? bindings.ffi_prep_cif(cif, params.length, rtype.buffer, atypes, abi)
    : bindings.ffi_prep_cif_var(cif, fixed, params.length, rtype.buffer, atypes, abi);
  if (status !== bindings.FFI_OK) {
    throw new Error(`${where}: libffi cannot prepare this signature (status ${status})`);
  }
  checkLayouts([result, ...params], [rtype, ...atypeRecords], where);
  return { cif, keep: [rtype, atypes, atypeRecords] };
}

// Whether a value of `type` is or holds a long double (x87's or binary128),
// which on Windows x64 takes libffi's GNU convention (see fast_object.cc).
function holdsLongDouble(type) {
  if (type.kind === 'float') return type.bits > 64;
  if (type.kind === 'struct' || type.kind === 'union') return type.fields.some((f) => holdsLongDouble(f.type));
  if (type.kind === 'array') return holdsLongDouble(type.element);
  return false;
}

// libffi lays out struct records itself; where that differs from the
// declared layout, the call would read or write the wrong bytes.
function checkLayouts(types, records, where) {
  types.forEach((type, i) => {
    if (type.kind !== 'struct' && type.kind !== 'union') return;
    const size = preparedSize(records[i]);
    if (size !== type.size) {
      throw new TypeError(`${where}: libffi lays out ${type.name} in ${size} bytes, not ${type.size}`);
    }
  });
}

module.exports = { prepareCif };
