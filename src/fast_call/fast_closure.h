// Closures for callbacks on the JavaScript thread without Buffers or a
// receiver per call.
//
//   closure(cif, storage, fn, onError) -> closure Buffer (as Callback's)
//
// `storage` is laid out as storageLayout(cif) gives (fast_call/layouts.h).
// Each call copies the arguments into it at the layout's offsets and calls
// fn() with no arguments; fn writes the result at offset 0, a value of the
// result type (a narrow integer in its own width: it is widened to a whole
// ffi_arg natively, as libffi's closures must return it). A call
// from another thread takes the core's foreign path (queued for the loop
// thread, which then does the same). What fn returns is ignored; a throw
// from fn surfaces from the call that led to the callback on the loop
// thread, and is reported as uncaught from any other. onError is called
// when the function has been collected before a foreign call reaches it;
// release behaves as for Callback.
#ifndef VANTREL_SRC_FAST_CALL_FAST_CLOSURE_H_
#define VANTREL_SRC_FAST_CALL_FAST_CLOSURE_H_

#include <napi.h>

namespace FFI {

Napi::Value FastClosure(const Napi::CallbackInfo& info);

}  // namespace FFI

#endif  // VANTREL_SRC_FAST_CALL_FAST_CLOSURE_H_
