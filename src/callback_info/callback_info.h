// Closures: C-callable function pointers that run JavaScript functions.
#ifndef VANTREL_SRC_CALLBACK_INFO_CALLBACK_INFO_H_
#define VANTREL_SRC_CALLBACK_INFO_CALLBACK_INFO_H_

#include <ffi.h>
#include <napi.h>
#include <uv.h>

#include <cstddef>
#include <cstdint>

#include "callback_info/closure_entry.h"

namespace FFI {

struct InstanceData;

// One per closure, in memory from ffi_closure_alloc, so libffi's closure
// comes first. Written on the loop thread while the closure is made, then
// only read (from any thread calling it) until closure_pointer_cb releases
// it, apart from the two fields guarded by the environment's mutex. The
// references are touched on the loop thread only.
//
// Owner: the ArrayBuffer behind the closure Buffer, through its finalizer.
// Its memory goes back to libffi when the program releases it (the Buffer
// is collected while the environment lives) and no foreign thread is inside
// it: at once, or when the last such thread leaves (that thread frees it,
// and then returns only through libffi's own code). A closure still alive
// when its environment ends is kept instead, with its environment's record,
// for the life of the process: native code may still hold it, and calling
// it then returns a zeroed result (InstanceData says how its record stays
// usable).
//
// The same allocation holds, after the record, the closure's own copy of
// its cif (ClosureCif), which libffi reads on every call: the caller's cif
// may go with its environment; then, for our own entry, one location per
// argument (entry_locations) and, for a fast closure, one storage offset
// per argument (entry_storage_offsets).
struct callback_info {
  ffi_closure closure;
  void* code_address;
  Napi::FunctionReference error_function;
  Napi::FunctionReference js_function;
  int32_t arg_count;
  uint64_t result_size;
  InstanceData* instance_data;
  // Foreign threads between queueing a call and leaving the closure.
  // Guarded by instance_data->mutex.
  uint32_t foreign_calls = 0;
  // The finalizer has run; the last foreign thread frees the memory.
  // Guarded by instance_data->mutex.
  bool released = false;
  // A fast closure (the fast object's closure()): before its function runs,
  // without arguments, the arguments are copied into this storage, and the
  // result is read from its start afterwards (StorageSlot layout). Null for
  // closures made by Callback. Loop thread only, like the references.
  unsigned char* argument_storage = nullptr;
  // Keeps the storage Buffer alive.
  Napi::Reference<Napi::Value> storage;
  // A closure called through our own entry (closure_entry.h): its slot
  // (then also code_address); else null.
  void* entry_slot = nullptr;
  // Where its arguments are for our entry, in the closure's allocation
  // after the cif copy; PlanEntry writes them (libffi's entry ignores them).
  uint16_t* entry_locations = nullptr;
  // A fast closure taking our entry: the storage offset of each argument's
  // slot, after entry_locations in the same allocation, so the entry copies
  // each argument straight from where it is (fast_dispatch.h); else null.
  uint32_t* entry_storage_offsets = nullptr;
  // A fast closure's function as read under the shared handle scope
  // numbered `frame_generation` (call_frame.h), valid while that scope is
  // open; 0 while never read so. Loop thread only.
  napi_value frame_function = nullptr;
  uint64_t frame_generation = 0;
  // A fast closure's calls whose function is running on the loop thread:
  // more than one when the function, or a getter its result's writer
  // reads, made native code call the closure again (fast_dispatch.cc).
  // Loop thread only.
  uint32_t loop_calls = 0;
};

// What a new closure holds besides its cif.
struct ClosureSettings {
  int32_t result_size = 0;
  int32_t arg_count = 0;
  Napi::Function error_function;
  Napi::Function js_function;
  // A fast closure's argument storage (a Buffer) and its data; else empty.
  Napi::Value storage;
  unsigned char* storage_data = nullptr;
};

// Allocates and prepares a closure over `cif` and returns its 8-byte
// Buffer, whose finalizer releases it. Throws as Callback does. Loop thread.
Napi::Value MakeClosure(Napi::Env env, InstanceData& data, ffi_cif* cif,
                        const ClosureSettings& settings);

// Finalizer of a closure Buffer's ArrayBuffer: drops both references, then
// returns the memory to libffi (deferred while foreign threads are inside
// this closure; never, once its environment is ending). Loop thread.
void closure_pointer_cb(Napi::Env env, char* code_address,
                        callback_info* record);

// Destroys a released record and returns its memory to libffi. Any thread.
void FreeClosureMemory(callback_info* record);

class CallbackInfo {
 public:
  CallbackInfo() = delete;

  // Creates the Callback function and, once per environment, the
  // cross-thread set-up (loop thread, watcher, mutex). Loop thread.
  static Napi::Function Initialize(Napi::Env env);
  // Callback(cif, result_size, arg_count, error_function, js_function).
  static Napi::Value Callback(const Napi::CallbackInfo& info);

  // libffi's closure target; runs on whatever thread native code calls from.
  static void Invoke(ffi_cif* cif, void* return_value, void** arguments,
                     void* user_data);
  // Runs the JavaScript function of `record`. Loop thread only.
  static void DispatchToV8(callback_info* record, void* return_value,
                           void** arguments, bool from_watcher);
  // The watcher's callback: drains the queued foreign invocations.
  static void WatcherCallback(uv_async_t* handle);
  // The function InstanceData::foreign_runner calls, its data the
  // environment's InstanceData: runs the fast closure's foreign call set
  // there (dispatch.cc). Loop thread only.
  static napi_value ForeignRunner(napi_env env, napi_callback_info info);
};

}  // namespace FFI

#endif  // VANTREL_SRC_CALLBACK_INFO_CALLBACK_INFO_H_
