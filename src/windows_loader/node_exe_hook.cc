// Binds the functions our addons delay-load from "node.exe" to the
// executable of the running process, whatever its file name (a renamed
// node.exe, or an application that embeds Node). Linked into every addon.
#include <windows.h>

#include <delayimp.h>

namespace {

FARPROC WINAPI BindNodeExeToHost(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  if (lstrcmpiA(info->szDll, "node.exe") != 0) return nullptr;
  return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
}

}  // namespace

// The delay-load helper asks this hook before it loads a DLL itself.
// MSVC's delayimp.h declares it const, mingw-w64's does not.
extern "C" {
#ifdef _MSC_VER
const PfnDliHook __pfnDliNotifyHook2 = BindNodeExeToHost;
#else
PfnDliHook __pfnDliNotifyHook2 = BindNodeExeToHost;
#endif
}
