// What the call functions tell JavaScript when a native function throws.
#ifndef VANTREL_SRC_FFI_NATIVE_EXCEPTIONS_H_
#define VANTREL_SRC_FFI_NATIVE_EXCEPTIONS_H_

#if defined(__GLIBCXX__)
#include <cxxabi.h>
// glibc ends a thread (pthread_exit, cancellation) by unwinding it with this
// exception; it must go on, or glibc aborts the process.
#define VANTREL_RETHROW_FORCED_UNWIND \
  catch (abi::__forced_unwind&) {     \
    throw;                            \
  }
#else
#define VANTREL_RETHROW_FORCED_UNWIND
#endif

#include <napi.h>

#include <exception>

namespace FFI {

// The message for an exception that is not a std::exception.
constexpr const char* kNonStandardException =
    "native call threw a non-standard exception";

// Runs a native call on the loop thread. A C++ exception leaving it (a C++
// native function may throw) must not unwind through Node-API: it becomes
// a Napi::Error with its message.
template <typename NativeCall>
void RunNativeCall(Napi::Env env, NativeCall&& call) {
  try {
    call();
  } catch (const Napi::Error&) {
    throw;
  }
  VANTREL_RETHROW_FORCED_UNWIND
  catch (const std::exception& error) {
    throw Napi::Error::New(env, error.what());
  }
  catch (...) {
    throw Napi::Error::New(env, kNonStandardException);
  }
}

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_NATIVE_EXCEPTIONS_H_
