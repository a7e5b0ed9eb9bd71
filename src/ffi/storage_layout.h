// Call storage: the one layout of a call's result and argument values, used
// by the front end's argument frames (published by the fast object's
// storageLayout), by a fast closure's argument storage and by a bound
// asynchronous request's own copy of its arguments.
//
//   offset 0                       the result slot: ResultSlot(cif) bytes
//   then, for each argument        a slot of StorageSlot(size) bytes
//
// Every slot starts at a multiple of 16 from the start of the storage, so
// storage that starts 16-aligned holds every scalar and structure aligned.
#ifndef VANTREL_SRC_FFI_STORAGE_LAYOUT_H_
#define VANTREL_SRC_FFI_STORAGE_LAYOUT_H_

#include <ffi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ffi/return_slot.h"

namespace FFI {

// The bytes a value of `bytes` takes: a multiple of 16, enough for the
// alignment of every scalar and structure.
inline size_t StorageSlot(size_t bytes) {
  constexpr size_t kAlignment = 16;
  return (std::max<size_t>(bytes, 1) + kAlignment - 1) / kAlignment *
         kAlignment;
}

// The slot of the result of `cif`: room for what libffi writes there, and
// for a whole ffi_arg always.
inline size_t ResultSlot(const ffi_cif& cif) {
  return StorageSlot(std::max(ReturnSlotWidth(&cif), sizeof(ffi_arg)));
}

// Calls visit(index, offset, size) for each argument slot of the storage
// for `cif`, and returns the size of the whole storage.
template <typename Visit>
size_t ForEachArgumentSlot(const ffi_cif& cif, Visit&& visit) {
  size_t offset = ResultSlot(cif);
  for (unsigned i = 0; i < cif.nargs; ++i) {
    size_t size = cif.arg_types[i]->size;
    visit(i, offset, size);
    offset += StorageSlot(size);
  }
  return offset;
}

// Copies one argument of `size` bytes into its slot: scalars (nearly every
// argument) as one load and store of their width, anything else through
// memcpy.
inline void CopyArgumentToSlot(unsigned char* slot, const void* value,
                               size_t size) {
  switch (size) {
    case 8:
      return static_cast<void>(std::memcpy(slot, value, 8));
    case 4:
      return static_cast<void>(std::memcpy(slot, value, 4));
    case 2:
      return static_cast<void>(std::memcpy(slot, value, 2));
    case 1:
      *slot = *static_cast<const unsigned char*>(value);
      return;
    default:
      std::memcpy(slot, value, size);
  }
}

// The storage for `cif`, laid out once.
struct StorageLayout {
  size_t result_slot = 0;                // bytes of the result slot, at 0
  std::vector<size_t> argument_offsets;  // one per argument
  size_t size = 0;                       // the whole storage, a multiple of 16
};

inline StorageLayout LayOutStorage(const ffi_cif& cif) {
  StorageLayout layout;
  layout.result_slot = ResultSlot(cif);
  layout.argument_offsets.reserve(cif.nargs);
  layout.size = ForEachArgumentSlot(cif, [&](unsigned, size_t offset, size_t) {
    layout.argument_offsets.push_back(offset);
  });
  return layout;
}

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_STORAGE_LAYOUT_H_
