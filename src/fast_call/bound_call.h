// A declared function bound once to its call interface and call storage.
#ifndef VANTREL_SRC_FAST_CALL_BOUND_CALL_H_
#define VANTREL_SRC_FAST_CALL_BOUND_CALL_H_

#include <ffi.h>
#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fast_call/register_call.h"
#include "fast_call/text_arguments.h"
#include "ffi/storage_layout.h"

namespace FFI {

struct InstanceData;

// errno, and on Windows GetLastError(), as read right after a native call.
// This is also the layout of the errno Buffer a bound function writes.
struct CapturedErrno {
  int32_t error_number = 0;
  uint32_t last_error = 0;
};

// Made on the loop thread by bind or bindAsync and not changed afterwards.
// Read by the loop thread (synchronous calls, completions) and by pool
// threads (Invoke, on a request's own storage).
//
// Owner: shared by the JavaScript function that bind or bindAsync returns
// (released by its finalizer) and by every request of it still pending, so
// the Buffers it keeps stay alive until the last of them is done. It is
// freed on the loop thread.
struct BoundCall {
  std::string name;  // for error messages
  // The environment's record.
  InstanceData* data = nullptr;
  // Made with `callbacks`: each synchronous call marks its native call
  // with a frame, so the closures it calls share handle scopes
  // (call_frame.h).
  bool framed = false;
  ffi_cif* cif = nullptr;
  void (*fn)() = nullptr;
  void* rvalue = nullptr;
  void** avalue = nullptr;
  // Where a CapturedErrno is stored after every call, when asked for (any
  // alignment); else null.
  void* errno_slot = nullptr;
  // While its first byte is 0 the function's library is closed; null when
  // the binding was made without one.
  const volatile uint8_t* open_flag = nullptr;
  size_t result_width = 0;  // what libffi writes into the return slot
  RegisterPlan plan;
  // The call through registers of `plan` (PlanCallerOf(plan)); null when
  // calls go through ffi_call.
  PlanCaller plan_caller = nullptr;
  // The arguments the bound function takes as strings (bind's `text`);
  // null when none. Used by synchronous calls alone, on the loop thread:
  // its storage is the one part of the record that calls change.
  std::unique_ptr<TextArguments> text;
  // bind's `textResult`: the bound function returns the UTF-8 text its
  // pointer result points to, copied into a string (null for NULL),
  // instead of undefined. Synchronous calls alone.
  bool text_result = false;
  // Where a request of bindAsync copies its result and arguments (its
  // argument-pointer array follows them).
  StorageLayout layout;
  // The Buffers behind the addresses above, and any the caller asked to
  // keep (the type records the cif points into).
  std::vector<Napi::Reference<Napi::Value>> kept;

  bool library_open() const { return open_flag == nullptr || *open_flag != 0; }

  // Calls the function with the given return slot and argument array and
  // stores errno into `captured` right after, when it is not null. Any
  // thread; throws whatever the native function throws.
  void Invoke(void* result, void** arguments, CapturedErrno* captured) const;

  // Invoke without errno, into the bound return slot from the bound
  // arguments: the synchronous calls' path, inline.
  void InvokeBound() const {
    if (plan_caller != nullptr) {
      plan_caller(plan, fn, rvalue, avalue);
    } else {
      ffi_call(cif, fn, rvalue, avalue);
    }
  }
};

// The message of a call whose library has been closed.
std::string LibraryClosedMessage(const BoundCall& call);

}  // namespace FFI

#endif  // VANTREL_SRC_FAST_CALL_BOUND_CALL_H_
