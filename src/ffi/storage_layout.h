// Call storage laid out in 16-byte slots: the layout of a bound
// asynchronous request and of a fast closure's argument storage.
#ifndef VANTREL_SRC_FFI_STORAGE_LAYOUT_H_
#define VANTREL_SRC_FFI_STORAGE_LAYOUT_H_

#include <ffi.h>

#include <algorithm>
#include <cstddef>

#include "ffi/return_slot.h"

namespace FFI {

// The bytes a value of `bytes` takes: a multiple of 16, enough for the
// alignment of every scalar and structure.
inline size_t StorageSlot(size_t bytes) {
  constexpr size_t kAlignment = 16;
  return (std::max<size_t>(bytes, 1) + kAlignment - 1) / kAlignment *
         kAlignment;
}

// The slot of the result of `cif`: room for what libffi writes there.
inline size_t ResultSlot(const ffi_cif& cif) {
  return StorageSlot(std::max(ReturnSlotWidth(&cif), sizeof(ffi_arg)));
}

// A fast closure's storage for `cif`: the result slot at 0, then one slot
// per argument. Calls visit(index, offset, size) for each argument and
// returns the size of the whole storage.
template <typename Visit>
size_t ForEachClosureArgument(const ffi_cif& cif, Visit&& visit) {
  size_t offset = ResultSlot(cif);
  for (unsigned i = 0; i < cif.nargs; ++i) {
    size_t size = cif.arg_types[i]->size;
    visit(i, offset, size);
    offset += StorageSlot(size);
  }
  return offset;
}

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_STORAGE_LAYOUT_H_
