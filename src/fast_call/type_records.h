// libffi's records for the front end: ffi_type records of structures and
// unions, the layout libffi computed for a record, and call interfaces.
// Each record is built natively in a Buffer that holds all of it (an
// ffi_type and its element array, an ffi_cif and its argument-type array),
// so the Buffer alone keeps the record's own memory; the records it points
// to (its elements, a cif's result and argument types) stay the caller's
// to keep for as long as the Buffer is used.
//
//   structType(elements)                  -> record Buffer
//   unionType(size, alignment, floatBits) -> record Buffer
//   typeLayout(record)                    -> { size, alignment }
//   cif(rtype, atypes, abi, fixed?)       -> cif Buffer, or libffi's status
//
// structType: an FFI_TYPE_STRUCT record over `elements`, an array of
// ffi_type records (Buffers at their addresses, such as FFI_TYPES' entries
// or other records), in order; libffi fills in its size and alignment when
// a cif using it is prepared.
//
// unionType: a union given to libffi as a structure of its size in equal
// units, which sets how it travels: `floatBits` 32 or 64 for units of float
// or double (every member is made of that floating type, so it goes in
// vector registers as a C compiler passes it), 0 for integer units of
// `alignment` bytes (1, 2, 4 or 8). `size` is a multiple of the unit.
//
// typeLayout: the size and alignment in a record (0 for a structure no
// prepared cif has used yet).
//
// cif: an ffi_cif over `rtype` and `atypes` (records as above) prepared by
// ffi_prep_cif, or by ffi_prep_cif_var when `fixed` (the number of fixed
// arguments) is given. Returns the Buffer when libffi prepared it, else
// libffi's status, a number.
#ifndef VANTREL_SRC_FAST_CALL_TYPE_RECORDS_H_
#define VANTREL_SRC_FAST_CALL_TYPE_RECORDS_H_

#include <napi.h>

namespace FFI {

Napi::Value StructType(const Napi::CallbackInfo& info);
Napi::Value UnionType(const Napi::CallbackInfo& info);
Napi::Value TypeLayout(const Napi::CallbackInfo& info);
Napi::Value PrepareCif(const Napi::CallbackInfo& info);

}  // namespace FFI

#endif  // VANTREL_SRC_FAST_CALL_TYPE_RECORDS_H_
