// Identity of an environment's loop thread, per platform.
#ifndef VANTREL_SRC_FFI_LOOP_THREAD_H_
#define VANTREL_SRC_FFI_LOOP_THREAD_H_

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#else
#include "ffi/threads.h"
#endif

namespace FFI {

#ifdef _WIN32
using loop_thread_id = uint32_t;
inline loop_thread_id current_thread_id() {
  return static_cast<loop_thread_id>(GetCurrentThreadId());
}
// Thread ids are plain integers here, so == is enough. Windows may reuse one after its thread
// ends, so a match alone does not prove the loop still exists.
inline bool is_current_thread(loop_thread_id id) {
  return static_cast<loop_thread_id>(GetCurrentThreadId()) == id;
}
#else
using loop_thread_id = uv_thread_t;
inline loop_thread_id current_thread_id() { return threads::self(); }
// POSIX does not promise that thread handles compare with ==.
inline bool is_current_thread(loop_thread_id id) {
  return threads::equal(threads::self(), id);
}
#endif

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_LOOP_THREAD_H_
