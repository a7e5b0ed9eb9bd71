// dlopen, dlclose, dlsym and dlerror for Windows, over the Windows loader,
// with the mode and handle constants that go with them.
//
// Threads: the four functions run on any thread and take no lock. The
// pending error code is one atomic value for the whole process: a failure
// on any thread is reported once, by the next dlerror on any thread. The
// text dlerror returns lives in storage of the calling thread, so another
// thread's dlerror never rewrites it under its reader.
#ifndef VANTREL_SRC_WINDOWS_LOADER_WINDOWS_LOADER_H_
#define VANTREL_SRC_WINDOWS_LOADER_WINDOWS_LOADER_H_

namespace FFI {

// dlopen ignores its mode, so every flag is 0; there is no special handle.
constexpr int RTLD_LAZY = 0;
constexpr int RTLD_NOW = 0;
constexpr int RTLD_LOCAL = 0;
constexpr int RTLD_GLOBAL = 0;
constexpr void* RTLD_NEXT = nullptr;
constexpr void* RTLD_DEFAULT = nullptr;

// `file` is UTF-8, or null for the executable's own module. Returns the
// module handle, or null with an error pending.
void* dlopen(const char* file, int mode);
// 0 on success (always for the executable's handle), 1 with an error pending.
int dlclose(void* handle);
// The export's address, or null with an error pending.
void* dlsym(void* handle, const char* symbol);
// "Win32 error <code>" for the pending failure, which it consumes; null when
// none is pending.
char* dlerror();

}  // namespace FFI

#endif  // VANTREL_SRC_WINDOWS_LOADER_WINDOWS_LOADER_H_
