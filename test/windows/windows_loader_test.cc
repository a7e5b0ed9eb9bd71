// The Windows dlopen emulation on its own, without Node: one table of
// cases, one output line per case, exit status 1 if any case fails.
// It finds vantrel_fixture.dll next to itself. Codes are asserted, never
// system message texts (wine's differ from Windows').
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "windows_loader/windows_loader.h"

// The program's own export, for dlsym on the executable's handle.
extern "C" __declspec(dllexport) int windows_loader_test_export(int x) {
  // With x = 14 this gives 43, the value the dlsym case expects when it calls through the address
  // it looked up.
  return 3 * x + 1;
}

namespace {

// The cases expect code 126 for this name, so no DLL so called may lie on the loader's search
// path.
constexpr const char* kMissingDll = "vantrel_no_such_library.dll";
constexpr const char* kMissingExport = "vantrel_no_such_export";
constexpr const char* kOwnExport = "windows_loader_test_export";

// Collects what went wrong in one case.
class Check {
 public:
  // A failed check is noted but does not stop the case, so a case must itself guard any later use
  // of a null handle or address. `what` must not be empty, because passed() judges by whether any
  // text was collected.
  void Expect(bool ok, const std::string& what) {
    if (ok) return;
    if (!failures_.empty()) failures_ += "; ";
    failures_ += what;
  }
  bool passed() const { return failures_.empty(); }
  const std::string& failures() const { return failures_; }

 private:
  std::string failures_;
};

// DWORD is unsigned, so 0xFFFFFFFF becomes "Win32 error 4294967295" and not a negative number.
std::string Message(DWORD code) {
  return "Win32 error " + std::to_string(code);
}

// Real text is put in quotes, so a null pointer can be told from a report that reads null.
std::string Shown(const char* text) {
  return text == nullptr ? "null" : '"' + std::string(text) + '"';
}

// The next dlerror must give `expected` (nullopt: null).
void ExpectReport(Check& check, const std::optional<std::string>& expected,
                  const std::string& when) {
  // One call only, its result kept for both the test and the message: a report is expected to be
  // given once, so a second call here would see something else.
  const char* text = FFI::dlerror();
  // With nullopt the pointer itself must be null; an empty string counts as a mismatch.
  const bool ok =
      expected ? text != nullptr && *expected == text : text == nullptr;
  check.Expect(ok,
               when + ": dlerror gave " + Shown(text) + ", expected " +
                   (expected ? '"' + *expected + '"' : std::string("null")));
}

// Takes two dlerror calls, so nothing is left pending for the checks that follow if the emulation
// behaves.
void ExpectReportedOnce(Check& check, DWORD code, const std::string& when) {
  ExpectReport(check, Message(code), when);
  ExpectReport(check, std::nullopt, when + ", reported again");
}

// Reports whatever is pending; false if dlerror never runs dry.
bool DrainErrors() {
  // The bound keeps a dlerror that never returns null from hanging the whole run.
  for (int i = 0; i < 100; ++i) {
    if (FFI::dlerror() == nullptr) return true;
  }
  return false;
}

// GetModuleHandleW does not raise the module's reference count, so the handle needs no
// FreeLibrary.
void* Executable() { return GetModuleHandleW(nullptr); }

std::string ToUtf8(const std::wstring& wide) {
  // Given length -1, the count includes the terminating null: a single U+00FC needs 2 bytes and is
  // counted as 3. A result of 0 means failure and ends as an empty string.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr,
                                        0, nullptr, nullptr);
  std::string utf8(bytes > 0 ? bytes - 1 : 0, '\0');
  if (bytes > 1) {
    // The converted terminator falls on index bytes - 1, which is the string's own terminator, so
    // the buffer needs no extra room.
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], bytes, nullptr,
                        nullptr);
  }
  return utf8;
}

std::wstring FixturePathW() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, &path[0], MAX_PATH);
  // The returned length excludes the null, so this cuts off the padding that would otherwise end
  // up inside the path.
  path.resize(length);
  // The + 1 keeps the separator. If there were none, npos + 1 wraps to 0 and the result is the
  // bare DLL name.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"vantrel_fixture.dll";
}

std::string FixturePath() { return ToUtf8(FixturePathW()); }

// Sets the process error mode for a scope and restores the one before.
class ErrorModeScope {
 public:
  // The old mode is read in the initializer, before the body replaces it. The mode belongs to the
  // whole process, so other threads see the change too.
  explicit ErrorModeScope(UINT mode) : saved_(GetErrorMode()) {
    SetErrorMode(mode);
  }
  ~ErrorModeScope() { SetErrorMode(saved_); }
  // A copy would restore the saved mode a second time, at some later point.
  ErrorModeScope(const ErrorModeScope&) = delete;
  ErrorModeScope& operator=(const ErrorModeScope&) = delete;

 private:
  UINT saved_;
};

// The code the loader itself gives for this UTF-16 name; 0 if it loads.
DWORD LoaderCodeFor(const wchar_t* name) {
  // Adds to the mode in force, so that a failing load does not bring up a system message box and
  // wait for someone to close it.
  ErrorModeScope quiet(GetErrorMode() | SEM_FAILCRITICALERRORS);
  HMODULE module = LoadLibraryW(name);
  // The return value is taken before `quiet` is destroyed, so the SetErrorMode call in its
  // destructor cannot disturb the code.
  if (module == nullptr) return GetLastError();
  FreeLibrary(module);
  return 0;
}

// The UTF-8 name fails in dlopen with the code the loader gives for `wide`,
// the UTF-16 form that MultiByteToWideChar with flags 0 makes of it.
void ExpectReachesLoader(Check& check, const char* utf8, const wchar_t* wide) {
  // The expected code is asked of the running system and not written down as a constant, so the
  // check follows whatever loader is in use.
  const DWORD loader_code = LoaderCodeFor(wide);
  check.Expect(loader_code != 0, "the loader itself accepts the name");
  check.Expect(FFI::dlopen(utf8, FFI::RTLD_NOW) == nullptr, "dlopen succeeded");
  ExpectReportedOnce(check, loader_code, "after dlopen");
}

// The executable's import slots that hold `address`.
std::vector<ULONG_PTR*> ImportSlotsHolding(ULONG_PTR address) {
  // A module handle is the base address of the mapped image, and the offsets in its headers are
  // relative to that base.
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<ULONG_PTR*> slots;
  if (imports.VirtualAddress == 0) return slots;
  auto* descriptor =
      reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  // The descriptor array ends with an entry whose Name is 0, and each array of slots ends with a
  // zero slot. At run time FirstThunk leads to the slots that the loader has filled with function
  // addresses, so comparing values finds a function without looking at names. Several slots may
  // match, and all are returned.
  for (; descriptor->Name != 0; ++descriptor) {
    for (auto* slot =
             reinterpret_cast<ULONG_PTR*>(base + descriptor->FirstThunk);
         *slot != 0; ++slot) {
      if (*slot == address) slots.push_back(slot);
    }
  }
  return slots;
}

// Makes GetLastError return `code` for a scope, for the emulation (compiled
// into this executable, so it calls through the executable's import slots):
// the only way to get a code of our choosing past a failing loader call.
// Nothing else may run meanwhile.
class ForcedLastError {
 public:
  // slots_ is computed from original_, which works because original_ is declared first. While the
  // object lives, this program's own calls through those slots get the forced code as well, so the
  // scope must stay narrow.
  explicit ForcedLastError(DWORD code)
      : original_(reinterpret_cast<ULONG_PTR>(&::GetLastError)),
        slots_(ImportSlotsHolding(original_)) {
    // Set before any slot is changed, so the first redirected call already returns the right code.
    forced_code_ = code;
    for (ULONG_PTR* slot : slots_)
      Write(slot, reinterpret_cast<ULONG_PTR>(&Forced));
  }
  ~ForcedLastError() {
    for (ULONG_PTR* slot : slots_) Write(slot, original_);
  }
  ForcedLastError(const ForcedLastError&) = delete;
  ForcedLastError& operator=(const ForcedLastError&) = delete;
  // False when no slot was found; nothing is then redirected and a case must not count on the
  // forced code.
  bool active() const { return !slots_.empty(); }

 private:
  // Callers reach this through a slot meant for GetLastError, so signature and calling convention
  // must match it.
  static DWORD WINAPI Forced() { return forced_code_; }
  static void Write(ULONG_PTR* slot, ULONG_PTR value) {
    DWORD protection;
    // The page holding the slot may be read-only, so it is made writable for the one store and
    // then given its former protection.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    *slot = value;
    // VirtualProtect fails without a place for the old protection, so the variable is reused; the
    // value to restore has already been passed by then.
    VirtualProtect(slot, sizeof *slot, protection, &protection);
  }
  // Forced() has no object to read from, so the code is static and shared: use one ForcedLastError
  // at a time.
  static inline DWORD forced_code_ = 0;
  const ULONG_PTR original_;
  const std::vector<ULONG_PTR*> slots_;
};

// A directory of our own under the temporary directory, removed with the
// files put in it.
class ScratchDirectory {
 public:
  // The process id in the name keeps runs that happen at the same time apart. GetTempPathW ends
  // its result with a backslash, so the name is appended directly.
  explicit ScratchDirectory(const std::wstring& name) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::wstring(temp, length) + name + L"-" +
            std::to_wstring(GetCurrentProcessId());
    // This also fails if the directory already exists, so created() means that this object made
    // it.
    created_ = CreateDirectoryW(path_.c_str(), nullptr) != 0;
  }
  ~ScratchDirectory() {
    // Files go first, since RemoveDirectoryW removes only an empty directory. Windows will not
    // delete the file of a loaded DLL, so a copy must be closed before this runs.
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    RemoveDirectoryW(path_.c_str());
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  bool created() const { return created_; }
  // Copies `source` in under `name`; empty on failure.
  std::wstring CopyIn(const std::wstring& source, const std::wstring& name) {
    std::wstring target = path_ + L"\\" + name;
    // TRUE makes the copy fail if the target exists. Together with recording the name only after
    // success, this means the destructor deletes just the files that were copied in.
    if (!CopyFileW(source.c_str(), target.c_str(), TRUE)) return std::wstring();
    files_.push_back(target);
    return target;
  }

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
  bool created_ = false;
};

// Releases waiting threads each time all of them have arrived. It spins
// (yielding) rather than blocking so that the threads leave together and
// their next calls overlap as closely as the machine allows.
class Barrier {
 public:
  // `count` must equal the number of threads that arrive each time; with fewer, the waiting ones
  // would spin forever.
  explicit Barrier(int count) : count_(count) {}
  void ArriveAndWait() {
    // Read before arriving. A thread that arrived first could find the generation already advanced
    // by the last thread, and would then wait for a release that had passed.
    const unsigned generation = generation_.load();
    // fetch_add returns the old value: with 8 threads the last to arrive gets 7, and 7 + 1 equals
    // count_.
    if (arrived_.fetch_add(1) + 1 == count_) {
      // The counter is reset before the release, because a released thread may arrive for the next
      // wait at once and its arrival must not be wiped out.
      arrived_.store(0);
      generation_.fetch_add(1);
      return;
    }
    while (generation_.load() == generation) std::this_thread::yield();
  }

 private:
  const int count_;
  std::atomic<int> arrived_{0};
  std::atomic<unsigned> generation_{0};
};

// An even number, so half the threads fail each way.
constexpr int kThreads = 8;

// Even threads fail in dlopen (126), odd ones in dlsym (127).
DWORD FailAs(int thread) {
  // Returns 0 if the call that should fail succeeds, which lets the caller notice that no failure
  // was made.
  if (thread % 2 == 0) {
    if (FFI::dlopen(kMissingDll, FFI::RTLD_NOW) != nullptr) return 0;
    return ERROR_MOD_NOT_FOUND;
  }
  if (FFI::dlsym(Executable(), kMissingExport) != nullptr) return 0;
  return ERROR_PROC_NOT_FOUND;
}

// --- the cases ---------------------------------------------------------------

void NothingPendingAtStart(Check& check) {
  // Must stay the first case, since the later ones cause failures of their own.
  ExpectReport(check, std::nullopt, "before any failure");
}

void NullNameIsTheExecutable(Check& check) {
  // Besides the named flags, the list has bare numbers, negatives and both ends of int, so a mode
  // that were checked or masked into an error would show.
  const int modes[] = {FFI::RTLD_LAZY,
                       FFI::RTLD_NOW,
                       FFI::RTLD_LOCAL,
                       FFI::RTLD_GLOBAL,
                       1,
                       2,
                       0x100,
                       INT_MAX,
                       -1,
                       INT_MIN};
  for (int mode : modes) {
    check.Expect(FFI::dlopen(nullptr, mode) == Executable(),
                 "mode " + std::to_string(mode));
  }
  ExpectReport(check, std::nullopt, "after dlopen(NULL)");
}

void DlsymFindsTheExecutablesExport(Check& check) {
  void* address = FFI::dlsym(FFI::dlopen(nullptr, FFI::RTLD_NOW), kOwnExport);
  check.Expect(address == reinterpret_cast<void*>(&windows_loader_test_export),
               "dlsym did not give the export's address");
  // Expect does not stop the case, so the call through the address needs its own null test.
  if (address != nullptr) {
    check.Expect(reinterpret_cast<int (*)(int)>(address)(14) == 43,
                 "the export gave a wrong result");
  }
  ExpectReport(check, std::nullopt, "after dlsym");
}

void DlcloseOfTheExecutableIsANoOp(Check& check) {
  void* exe = FFI::dlopen(nullptr, FFI::RTLD_NOW);
  // Closed twice, then used again: an emulation that passed a reference count down to zero or
  // forgot the handle would show in one of these checks.
  check.Expect(FFI::dlclose(exe) == 0, "first dlclose did not return 0");
  check.Expect(FFI::dlclose(exe) == 0, "second dlclose did not return 0");
  check.Expect(FFI::dlsym(exe, kOwnExport) != nullptr,
               "the export is gone after dlclose");
  ExpectReport(check, std::nullopt, "after dlclose");
}

void MissingDll(Check& check) {
  check.Expect(FFI::dlopen(kMissingDll, FFI::RTLD_NOW) == nullptr,
               "dlopen succeeded");
  ExpectReportedOnce(check, ERROR_MOD_NOT_FOUND, "after dlopen");
}

void MissingExport(Check& check) {
  check.Expect(FFI::dlsym(Executable(), kMissingExport) == nullptr,
               "dlsym succeeded");
  ExpectReportedOnce(check, ERROR_PROC_NOT_FOUND, "after dlsym");
}

void SecondOfTwoFailuresIsReported(Check& check) {
  // The results are ignored here; what matters is which code stays. Both orders are tried, and the
  // null after each report shows that the earlier failure was replaced and not queued behind the
  // later one.
  FFI::dlopen(kMissingDll, FFI::RTLD_NOW);
  FFI::dlsym(Executable(), kMissingExport);
  ExpectReportedOnce(check, ERROR_PROC_NOT_FOUND, "dlopen then dlsym failed");
  FFI::dlsym(Executable(), kMissingExport);
  FFI::dlopen(kMissingDll, FFI::RTLD_NOW);
  ExpectReportedOnce(check, ERROR_MOD_NOT_FOUND, "dlsym then dlopen failed");
}

void SuccessLeavesAFailurePending(Check& check) {
  FFI::dlopen(kMissingDll, FFI::RTLD_NOW);
  // Opening, looking up and closing all succeed while 126 is pending, so none of them may clear or
  // replace it.
  void* fixture = FFI::dlopen(FixturePath().c_str(), FFI::RTLD_NOW);
  check.Expect(fixture != nullptr, "the fixture DLL did not open");
  check.Expect(FFI::dlsym(fixture, "fixture_add") != nullptr,
               "fixture_add not found");
  check.Expect(FFI::dlclose(fixture) == 0, "dlclose of the fixture failed");
  check.Expect(FFI::dlopen(nullptr, FFI::RTLD_NOW) == Executable(),
               "dlopen(NULL)");
  ExpectReportedOnce(check, ERROR_MOD_NOT_FOUND, "after the successful calls");
}

void EmptyNameReachesTheLoader(Check& check) {
  ExpectReachesLoader(check, "", L"");
}

// The bytes FF FE 41 become the three units U+FFFD U+FFFD U+0041. The literals are split before
// the A because it is a hex digit and would otherwise be read as part of the escape.
void InvalidUtf8ReachesTheLoader(Check& check) {
  // Each byte that starts no UTF-8 sequence becomes U+FFFD.
  ExpectReachesLoader(check,
                      "\xff\xfe"
                      "A",
                      L"\uFFFD\uFFFD"
                      L"A");
}

void DlcloseOfNullGoesToTheLoader(Check& check) {
  // The code is read right after the failing call, before dlclose makes loader calls that could
  // replace it.
  const DWORD loader_code = FreeLibrary(nullptr) ? 0 : GetLastError();
  check.Expect(loader_code != 0, "the loader itself frees the null handle");
  check.Expect(FFI::dlclose(nullptr) == 1, "dlclose(NULL) did not return 1");
  ExpectReportedOnce(check, loader_code, "after dlclose(NULL)");
}

void LargestCodeFits(Check& check) {
  void* address;
  {
    // The inner block limits the redirection to the lookup. dlerror is called after it ends, so
    // the report must come from a code stored at the moment of failure and not from a later
    // GetLastError.
    ForcedLastError forced(0xFFFFFFFF);
    check.Expect(forced.active(),
                 "GetLastError not found among the program's imports");
    address = FFI::dlsym(Executable(), kMissingExport);
  }
  check.Expect(address == nullptr, "dlsym succeeded");
  ExpectReportedOnce(check, 0xFFFFFFFF, "after a failure with code 4294967295");
}

void ErrorModeIsRestored(Check& check) {
  // The modes differ in whether SEM_FAILCRITICALERRORS is already set. The last is 0x8001, shown
  // in messages as mode 32769; comparing for equality catches a bit left on as well as one lost.
  const UINT modes[] = {0, SEM_NOGPFAULTERRORBOX,
                        SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX};
  const std::string fixture = FixturePath();
  for (UINT mode : modes) {
    ErrorModeScope scope(mode);
    const std::string label = "mode " + std::to_string(mode);
    check.Expect(FFI::dlopen(kMissingDll, FFI::RTLD_NOW) == nullptr,
                 label + ": dlopen succeeded");
    check.Expect(GetErrorMode() == mode,
                 label + ": changed by a failed dlopen");
    void* handle = FFI::dlopen(fixture.c_str(), FFI::RTLD_NOW);
    check.Expect(handle != nullptr, label + ": the fixture DLL did not open");
    check.Expect(GetErrorMode() == mode,
                 label + ": changed by a successful dlopen");
    if (handle != nullptr) FFI::dlclose(handle);
  }
}

void NonAsciiUtf8Path(Check& check) {
  // Declared before the DLL is opened, so its destructor cleans up on the early returns too.
  ScratchDirectory directory(
      L"vantrel-\u00fcn\u00efc\u00f8d\u00e9-\u540d\u524d");
  check.Expect(directory.created(), "could not create the directory");
  const std::wstring copy =
      directory.CopyIn(FixturePathW(), L"fixt\u00fcre-\u00df.dll");
  check.Expect(!copy.empty(), "could not copy the fixture DLL");
  if (copy.empty()) return;
  void* handle = FFI::dlopen(ToUtf8(copy).c_str(), FFI::RTLD_NOW);
  // The message is built even on success, so this dlerror call always runs and takes any pending
  // report; on failure it gives the reason.
  check.Expect(handle != nullptr, "dlopen failed: " + Shown(FFI::dlerror()));
  if (handle == nullptr) return;
  wchar_t loaded[MAX_PATH];
  const DWORD length =
      GetModuleFileNameW(static_cast<HMODULE>(handle), loaded, MAX_PATH);
  // File names on Windows ignore case, hence TRUE. The comparison shows that the handle belongs to
  // the copy in the scratch directory and not to some other module.
  check.Expect(CompareStringOrdinal(loaded, length, copy.c_str(), -1, TRUE) ==
                   CSTR_EQUAL,
               "the module loaded is not the copy");
  auto add =
      reinterpret_cast<int (*)(int, int)>(FFI::dlsym(handle, "fixture_add"));
  check.Expect(add != nullptr && add(40, 2) == 42,
               "fixture_add missing or wrong");
  // Has to come before the directory goes out of scope, or the copy could not be deleted.
  check.Expect(FFI::dlclose(handle) == 0, "dlclose failed");
}

// Threads fail and call dlerror freely. A report must be one of the two
// texts whole, and must stay so while the thread loads and frees the fixture
// DLL and the other threads report. Each thread's last call is a dlerror
// after its last failure, so whichever failure came last has been consumed
// by the time all have joined.
void ConcurrentReportsStayIntact(Check& check) {
  constexpr int kIterations = 300;
  const std::set<std::string> produced = {Message(ERROR_MOD_NOT_FOUND),
                                          Message(ERROR_PROC_NOT_FOUND)};
  const std::string fixture = FixturePath();
  ErrorModeScope keep(
      GetErrorMode());  // concurrent dlopens may each restore another's save
  Barrier start(kThreads);
  std::mutex mutex;
  std::set<std::string> wrong;
  int reports = 0;
  // Each thread collects its findings in locals and merges them once at the end, since taking the
  // mutex inside the loop would keep the threads from overlapping.
  auto run = [&](int thread) {
    std::set<std::string> my_wrong;
    int my_reports = 0;
    auto take = [&] {
      const char* text = FFI::dlerror();
      // Null is no fault here: another thread may have taken the report, or a newer failure
      // replaced this one before it was read.
      if (text == nullptr) return;
      ++my_reports;
      // The text is copied at once while `text` keeps pointing at the buffer, so the comparison
      // below reads the buffer again and shows whether anything rewrote it.
      const std::string copy = text;
      if (produced.count(copy) == 0) my_wrong.insert("report " + Shown(text));
      void* handle = FFI::dlopen(fixture.c_str(), FFI::RTLD_NOW);
      if (handle == nullptr || FFI::dlclose(handle) != 0)
        my_wrong.insert("the fixture DLL did not open and close");
      if (copy != text)
        my_wrong.insert("report rewritten from \"" + copy + "\" to " +
                        Shown(text));
    };
    start.ArriveAndWait();
    for (int i = 0; i < kIterations; ++i) {
      if (FailAs(thread) == 0) my_wrong.insert("a failing call succeeded");
      take();
    }
    // After the loop, so waiting for the lock no longer affects the overlap.
    std::lock_guard<std::mutex> lock(mutex);
    reports += my_reports;
    wrong.insert(my_wrong.begin(), my_wrong.end());
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, t);
  for (std::thread& thread : threads) thread.join();
  // The set has merged equal findings, so a fault seen hundreds of times appears once in the
  // output.
  for (const std::string& what : wrong) check.Expect(false, what);
  // Without this the case would pass even if dlerror returned null every time.
  check.Expect(reports > 0, "no thread got a report");
  // Called on the main thread: a failure left pending by one of the others would show up here.
  ExpectReport(check, std::nullopt, "after all threads joined");
}

// Rounds in lock step: all threads fail at once, then one chosen thread fails
// last, then all call dlerror at once. Exactly one thread gets the report,
// with the chosen thread's code; the others get null. Reports held from
// earlier rounds must survive the later rounds' reports on other threads.
void ConcurrentRoundsReportOnce(Check& check) {
  // 200 rounds over 8 threads make each thread the last to fail 25 times.
  constexpr int kRounds = 200;
  ErrorModeScope keep(GetErrorMode());
  Barrier barrier(kThreads);
  std::mutex mutex;
  std::set<std::string> wrong;
  std::vector<int> reports_in_round(kRounds, 0);
  // Holds addresses, not texts, to tell whether threads were given separate buffers.
  std::set<const char*> buffers;
  int reporting_threads = 0;
  auto run = [&](int thread) {
    std::set<std::string> my_wrong;
    const char* held = nullptr;
    std::string held_copy;
    for (int round = 0; round < kRounds; ++round) {
      // Round 11, for example, picks thread 3, which is odd, so the report must carry 127.
      const int last = round % kThreads;
      FailAs(thread);
      // Three waits order each round. The first lets every thread's failure finish before the
      // chosen one fails again, the second puts that failure before any dlerror, and the third
      // keeps the next round's failures from reaching a dlerror of this round.
      barrier.ArriveAndWait();
      if (thread == last) FailAs(thread);
      barrier.ArriveAndWait();
      const char* text = FFI::dlerror();
      if (text != nullptr) {
        const std::string expected =
            Message(last % 2 == 0 ? ERROR_MOD_NOT_FOUND : ERROR_PROC_NOT_FOUND);
        if (expected != text)
          my_wrong.insert("round report " + Shown(text) + ", expected \"" +
                          expected + "\"");
        // Compares pointers: a thread is expected to get its text in the same buffer each time.
        if (held != nullptr && held != text)
          my_wrong.insert("one thread's reports in two places");
        held = text;
        held_copy = text;
        // The lock ends with this block, before the next wait. Held across the barrier, it would
        // block any other thread that needed it and the round could not finish.
        std::lock_guard<std::mutex> lock(mutex);
        ++reports_in_round[round];
      }
      barrier.ArriveAndWait();
      // Runs in rounds without a report too, so a text held since round 3 is still compared after
      // round 4 and later.
      if (held != nullptr && held_copy != held) {
        my_wrong.insert("held report rewritten from \"" + held_copy + "\" to " +
                        Shown(held));
        // Takes over the new text, so one rewrite is noted once and not again in every round that
        // follows.
        held_copy = held;
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    wrong.insert(my_wrong.begin(), my_wrong.end());
    if (held != nullptr) {
      // Nothing guarantees that each thread gets a report, so the ones that did are counted for
      // the comparison with the number of buffers.
      ++reporting_threads;
      buffers.insert(held);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, t);
  for (std::thread& thread : threads) thread.join();
  for (const std::string& what : wrong) check.Expect(false, what);
  int odd_rounds = 0;
  std::string first_odd;
  for (int round = 0; round < kRounds; ++round) {
    if (reports_in_round[round] == 1) continue;
    // The post-increment makes this true for the first bad round only, which is the one described
    // in the message.
    if (odd_rounds++ == 0) {
      first_odd = "round " + std::to_string(round) + " had " +
                  std::to_string(reports_in_round[round]);
    }
  }
  check.Expect(odd_rounds == 0,
               std::to_string(odd_rounds) + " of " + std::to_string(kRounds) +
                   " rounds had other than one report (first: " + first_odd +
                   ")");
  // Fewer addresses than reporting threads means a shared buffer. Every held address was obtained
  // before the last wait, while all threads were running, so memory reused after a thread ended
  // cannot cause it.
  check.Expect(static_cast<int>(buffers.size()) == reporting_threads,
               std::to_string(reporting_threads) + " reporting threads share " +
                   std::to_string(buffers.size()) + " text buffers");
  ExpectReport(check, std::nullopt, "after all rounds");
}

struct Case {
  const char* name;
  void (*run)(Check&);
};

// Run in this order; pending errors are drained after each case.
const Case kCases[] = {
    {"dlerror before any failure is null", NothingPendingAtStart},
    {"dlopen(NULL) is the executable's handle whatever the mode",
     NullNameIsTheExecutable},
    {"dlsym on the executable's handle finds the program's own export",
     DlsymFindsTheExecutablesExport},
    {"dlclose of the executable's handle returns 0 and unloads nothing",
     DlcloseOfTheExecutableIsANoOp},
    {"a missing DLL: null, \"Win32 error 126\" once, then null", MissingDll},
    {"a missing export: null, \"Win32 error 127\" once, then null",
     MissingExport},
    {"of two failures one dlerror reports the second",
     SecondOfTwoFailuresIsReported},
    {"successful calls between a failure and dlerror leave it pending",
     SuccessLeavesAFailurePending},
    {"an empty name reaches the loader and fails with its code",
     EmptyNameReachesTheLoader},
    {"a name that is not valid UTF-8 reaches the loader and fails with its "
     "code",
     InvalidUtf8ReachesTheLoader},
    {"dlclose(NULL) goes to the loader: 1 with its code pending",
     DlcloseOfNullGoesToTheLoader},
    {"the text of code 4294967295 comes whole", LargestCodeFits},
    {"dlopen restores the error mode it found, on failure and on success",
     ErrorModeIsRestored},
    {"a DLL of our own opens by a UTF-8 path with non-ASCII characters",
     NonAsciiUtf8Path},
    {"threads failing and calling dlerror at once get whole reports that stay "
     "intact",
     ConcurrentReportsStayIntact},
    {"in lock-step rounds on several threads each round's failure is reported "
     "once",
     ConcurrentRoundsReportOnce},
};

}  // namespace

int main() {
  int failed = 0;
  for (const Case& c : kCases) {
    // A new Check for each case keeps one case's failures out of the next one's line.
    Check check;
    c.run(check);
    // Runs before the verdict, so an endless supply of reports fails this case, and whatever it
    // left pending does not reach the next.
    check.Expect(DrainErrors(), "dlerror still reports after 100 calls");
    if (check.passed()) {
      std::printf("ok   %s\n", c.name);
    } else {
      ++failed;
      std::printf("FAIL %s: %s\n", c.name, check.failures().c_str());
    }
    // Flushed after each case so that the lines so far are not lost if a later case crashes.
    std::fflush(stdout);
  }
  const int total = static_cast<int>(sizeof kCases / sizeof kCases[0]);
  std::printf("%d of %d cases failed\n", failed, total);
  return failed == 0 ? 0 : 1;
}
