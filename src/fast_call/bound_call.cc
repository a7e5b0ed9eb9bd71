#include "fast_call/bound_call.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

namespace FFI {

namespace {

// Read before anything else runs on this thread: on Windows, reading errno
// itself may go through runtime code that touches the last-error value.
inline void Capture(CapturedErrno* captured) {
#ifdef _WIN32
  captured->last_error = static_cast<uint32_t>(GetLastError());
#endif
  captured->error_number = errno;
}

}  // namespace

void BoundCall::Invoke(void* result, void** arguments,
                       CapturedErrno* captured) const {
  if (plan_caller != nullptr) {
    plan_caller(plan, fn, result, arguments);
  } else {
    ffi_call(cif, fn, result, arguments);
  }
  if (captured != nullptr) Capture(captured);
}

std::string LibraryClosedMessage(const BoundCall& call) {
  return call.name + ": its library has been closed";
}

}  // namespace FFI
