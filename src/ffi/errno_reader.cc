/*
 * Wraps the errno macro in a function whose address can be taken.
 */
#include <cerrno>

#include "ffi/ffi.h"

namespace FFI {

int __ffi_errno() { return errno; }

}  // namespace FFI
