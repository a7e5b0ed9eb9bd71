// A closure's own copy of its call interface.
#ifndef VANTREL_SRC_CALLBACK_INFO_CLOSURE_CIF_H_
#define VANTREL_SRC_CALLBACK_INFO_CLOSURE_CIF_H_

#include <ffi.h>

#include <cstddef>
#include <vector>

namespace FFI {

// Copies a prepared ffi_cif with every type record it points into, apart
// from libffi's own built-in descriptors (which live as long as libffi),
// into memory the caller provides: a closure's own allocation, so that the
// closure carries its cif. libffi reads a closure's cif on every call, and
// the caller's cif lives in JavaScript memory that goes with its
// environment; with the copy, a closure that outlives its environment can
// still be called (to get zeros).
//
// Layout of the copy: the ffi_cif, its argument-type array, then each
// copied record (a type used twice is copied once), then their
// null-terminated element arrays. Null pointers in the source stay null
// (libffi refuses such a cif when the closure is prepared).
class ClosureCif {
 public:
  // Finds the records of `source` to copy; `source` must stay unchanged
  // until WriteTo.
  explicit ClosureCif(const ffi_cif& source);

  // Bytes the copy takes; a multiple of alignof(ffi_cif).
  size_t size() const { return size_; }
  // Writes the copy to `memory` (size() bytes, aligned for an ffi_cif) and
  // returns the copied cif.
  ffi_cif* WriteTo(void* memory) const;

 private:
  void Plan(ffi_type* type);
  ffi_type* CopyOf(ffi_type* type, ffi_type* copies) const;

  const ffi_cif& source_;
  // The records to copy, in layout order.
  std::vector<ffi_type*> types_;
  // Element pointers of all copied records, terminators included.
  size_t element_slots_ = 0;
  size_t size_ = 0;
};

}  // namespace FFI

#endif  // VANTREL_SRC_CALLBACK_INFO_CLOSURE_CIF_H_
