// How much of a return slot libffi writes for a call interface.
#ifndef VANTREL_SRC_FFI_RETURN_SLOT_H_
#define VANTREL_SRC_FFI_RETURN_SLOT_H_

#include <ffi.h>

#include <cstddef>

namespace FFI {

// The bytes libffi stores into (or, for a closure, reads back from) the
// return slot of a call through `cif`.
inline size_t ReturnSlotWidth(const ffi_cif* cif) {
  const ffi_type* type = cif->rtype;
  switch (type->type) {
    case FFI_TYPE_VOID:
      return 0;
    case FFI_TYPE_UINT8:
    case FFI_TYPE_SINT8:
    case FFI_TYPE_UINT16:
    case FFI_TYPE_SINT16:
    case FFI_TYPE_UINT32:
    case FFI_TYPE_SINT32:
    case FFI_TYPE_INT:
      return sizeof(ffi_arg);  // narrow integers come back as a whole ffi_arg
    default:
      return type->size;
  }
}

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_RETURN_SLOT_H_
