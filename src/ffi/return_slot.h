// How much of a return slot libffi writes for a call interface, and what a
// closure stores there.
#ifndef VANTREL_SRC_FFI_RETURN_SLOT_H_
#define VANTREL_SRC_FFI_RETURN_SLOT_H_

#include <ffi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace FFI {

// Whether a libffi type code is an integer narrower than 64 bits (which a
// return slot holds as a whole ffi_arg).
inline bool IsNarrowInteger(unsigned short kind) {
  switch (kind) {
    case FFI_TYPE_UINT8:
    case FFI_TYPE_SINT8:
    case FFI_TYPE_UINT16:
    case FFI_TYPE_SINT16:
    case FFI_TYPE_UINT32:
    case FFI_TYPE_SINT32:
    case FFI_TYPE_INT:
      return true;
    default:
      return false;
  }
}

// Whether a libffi type code is an integer of any width.
inline bool IsInteger(unsigned short kind) {
  return IsNarrowInteger(kind) || kind == FFI_TYPE_UINT64 ||
         kind == FFI_TYPE_SINT64;
}

// The bytes libffi stores into (or, for a closure, reads back from) the
// return slot of a call through `cif`.
inline size_t ReturnSlotWidth(const ffi_cif* cif) {
  const ffi_type* type = cif->rtype;
  if (type->type == FFI_TYPE_VOID) return 0;
  // Narrow integers come back as a whole ffi_arg.
  return IsNarrowInteger(type->type) ? sizeof(ffi_arg) : type->size;
}

namespace internal {

template <typename Narrow, typename Wide>
void Widen(void* slot, const void* value) {
  Narrow narrow;
  std::memcpy(&narrow, value, sizeof narrow);
  Wide wide = static_cast<Wide>(narrow);
  std::memcpy(slot, &wide, sizeof wide);
}

}  // namespace internal

// Stores a closure's result, a value of the cif's result type at `value`,
// into libffi's return slot: integers narrower than an ffi_arg fill a whole
// one, sign- or zero-extended, as a C function returning them leaves its
// register; anything else is copied as it is.
inline void StoreClosureResult(const ffi_cif* cif, void* slot,
                               const void* value) {
  switch (cif->rtype->type) {
    case FFI_TYPE_VOID:
      return;
    case FFI_TYPE_UINT8:
      return internal::Widen<uint8_t, ffi_arg>(slot, value);
    case FFI_TYPE_SINT8:
      return internal::Widen<int8_t, ffi_sarg>(slot, value);
    case FFI_TYPE_UINT16:
      return internal::Widen<uint16_t, ffi_arg>(slot, value);
    case FFI_TYPE_SINT16:
      return internal::Widen<int16_t, ffi_sarg>(slot, value);
    case FFI_TYPE_UINT32:
      return internal::Widen<uint32_t, ffi_arg>(slot, value);
    case FFI_TYPE_SINT32:
    case FFI_TYPE_INT:
      return internal::Widen<int32_t, ffi_sarg>(slot, value);
    default:
      std::memcpy(slot, value, cif->rtype->size);
  }
}

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_RETURN_SLOT_H_
