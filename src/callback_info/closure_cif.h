// A closure's own copy of its call interface.
#ifndef VANTREL_SRC_CALLBACK_INFO_CLOSURE_CIF_H_
#define VANTREL_SRC_CALLBACK_INFO_CLOSURE_CIF_H_

#include <ffi.h>

#include <deque>
#include <memory>
#include <vector>

namespace FFI {

// A prepared ffi_cif copied with every type record it points into, apart
// from libffi's own built-in descriptors (which live as long as libffi).
// libffi reads the cif of a closure on every call, and the caller's cif
// lives in JavaScript memory that goes with its environment; the copy lets
// a closure that outlives its environment still be called (to get zeros).
//
// Made on the loop thread, then only read (by libffi, from any thread)
// until its closure is freed.
class ClosureCif {
 public:
  // Copies `source`, which ffi_prep_cif has filled in. Null pointers in it
  // stay null (libffi refuses such a cif when the closure is prepared).
  explicit ClosureCif(const ffi_cif& source);
  ClosureCif(const ClosureCif&) = delete;
  ClosureCif& operator=(const ClosureCif&) = delete;

  ffi_cif* get() { return &cif_; }

 private:
  ffi_type* CopyType(ffi_type* source);

  ffi_cif cif_;
  std::vector<ffi_type*> arg_types_;
  // Stable addresses: deques only grow at the back.
  std::deque<ffi_type> types_;
  std::deque<std::vector<ffi_type*>> elements_;
  // Copies made so far, by source, so a type used twice is copied once.
  std::vector<std::pair<ffi_type*, ffi_type*>> copied_;
};

}  // namespace FFI

#endif  // VANTREL_SRC_CALLBACK_INFO_CLOSURE_CIF_H_
