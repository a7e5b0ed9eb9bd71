#include "windows_loader/windows_loader.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace FFI {

namespace {

// The Windows error code of the latest failure not yet reported; 0 for none.
std::atomic<uint32_t> last_error{0};

// Holds "Win32 error 4294967295" (22 characters) with room to spare.
constexpr size_t kErrorBufferSize = 64;
static_assert(sizeof "Win32 error 4294967295" <= kErrorBufferSize,
              "the text of the largest code fits");
thread_local char error_buffer[kErrorBufferSize];

void RecordLastError() {
  last_error.store(static_cast<uint32_t>(GetLastError()));
}

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using WideName = std::unique_ptr<wchar_t[], FreeDeleter>;

// Converts UTF-8 to a new UTF-16 string, or records the failure and gives
// null. Invalid UTF-8 is not rejected here: it goes on to the loader.
WideName ToWide(const char* utf8) {
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (units == 0) {
    RecordLastError();
    return nullptr;
  }
  WideName wide(static_cast<wchar_t*>(std::malloc(units * sizeof(wchar_t))));
  if (!wide) {
    SetLastError(ERROR_OUTOFMEMORY);
    RecordLastError();
    return nullptr;
  }
  if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.get(), units) != units) {
    RecordLastError();
    return nullptr;
  }
  return wide;
}

// Suppresses the loader's critical-error dialog for one load and restores
// the process's error mode to what it was before.
class QuietErrorMode {
 public:
  QuietErrorMode() : saved_(GetErrorMode()) {
    SetErrorMode(saved_ | SEM_FAILCRITICALERRORS);
  }
  ~QuietErrorMode() { SetErrorMode(saved_); }
  QuietErrorMode(const QuietErrorMode&) = delete;
  QuietErrorMode& operator=(const QuietErrorMode&) = delete;

 private:
  UINT saved_;
};

HMODULE ExecutableModule() { return GetModuleHandleA(nullptr); }

}  // namespace

void* dlopen(const char* file, int /* mode */) {
  if (file == nullptr) return ExecutableModule();
  WideName wide = ToWide(file);
  if (!wide) return nullptr;
  QuietErrorMode quiet;
  HMODULE module = LoadLibraryW(wide.get());
  // Before anything else can overwrite the thread's last error.
  if (module == nullptr) RecordLastError();
  return module;
}

int dlclose(void* handle) {
  if (handle == ExecutableModule()) return 0;
  if (!FreeLibrary(static_cast<HMODULE>(handle))) {
    RecordLastError();
    return 1;
  }
  return 0;
}

void* dlsym(void* handle, const char* symbol) {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), symbol);
  if (address == nullptr) RecordLastError();
  return reinterpret_cast<void*>(address);
}

char* dlerror() {
  // exchange: of two threads racing here, only one reports the failure.
  const uint32_t code = last_error.exchange(0);
  if (code == 0) return nullptr;
  std::snprintf(error_buffer, sizeof error_buffer, "Win32 error %lu",
                static_cast<unsigned long>(code));
  return error_buffer;
}

}  // namespace FFI
