'use strict';
// Call interfaces: an ffi_cif prepared once per signature, holding every
// Buffer libffi's record points into.
const bindings = require('../bindings');
const { fast } = require('./fast-object');
const { ffiTypeOf, preparedSize } = require('./ffi-types');

// `fixed` is the number of fixed parameters of a variadic signature, or
// undefined for a plain one.
function prepareCif(result, params, where, fixed) {
  const rtype = ffiTypeOf(result, `${where}: result`);
  const atypeRecords = params.map((type, i) => ffiTypeOf(type, `${where}: parameter ${i + 1}`));
  const abi = [result, ...params].some(holdsLongDouble) ? fast.longDoubleAbi : bindings.FFI_DEFAULT_ABI;
  // The cif Buffer holds its argument-type array; the records stay ours.
  const cif = fast.cif(rtype.buffer, atypeRecords.map((record) => record.buffer), abi, fixed);
  if (typeof cif === 'number') {
    throw new Error(`${where}: libffi cannot prepare this signature (status ${cif})`);
  }
  checkLayouts([result, ...params], [rtype, ...atypeRecords], where);
  return { cif, keep: [rtype, atypeRecords] };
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
