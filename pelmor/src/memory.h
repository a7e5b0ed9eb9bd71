// The raw-memory functions of pelmor's JavaScript side.
#ifndef PELMOR_SRC_MEMORY_H_
#define PELMOR_SRC_MEMORY_H_

#include <napi.h>

namespace pelmor {

// Adds address, view, readPointer, writePointer and readCString to `target`.
void AddMemoryFunctions(Napi::Env env, Napi::Object target);

}  // namespace pelmor

#endif  // PELMOR_SRC_MEMORY_H_
