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

#ifndef _MSC_VER
// binutils' delay-import thunks (dlltool --output-delaylib) save the integer
// argument registers around the helper but not xmm0-xmm3, so the first call
// of a function such as napi_create_double could reach node.exe with its
// floating-point arguments clobbered by the helper. The linker routes the
// thunks' helper call here (--wrap=__delayLoadHelper2); this keeps xmm0-xmm3
// across the runtime's helper. Stack on entry is 8 mod 16; 0x68 bytes keep
// the call aligned and leave the callee's 32-byte shadow area at the bottom.
asm(R"(
    .text
    .globl __wrap___delayLoadHelper2
    .def __wrap___delayLoadHelper2; .scl 2; .type 32; .endef
    .seh_proc __wrap___delayLoadHelper2
__wrap___delayLoadHelper2:
    subq $0x68, %rsp
    .seh_stackalloc 0x68
    movaps %xmm0, 0x20(%rsp)
    .seh_savexmm %xmm0, 0x20
    movaps %xmm1, 0x30(%rsp)
    .seh_savexmm %xmm1, 0x30
    movaps %xmm2, 0x40(%rsp)
    .seh_savexmm %xmm2, 0x40
    movaps %xmm3, 0x50(%rsp)
    .seh_savexmm %xmm3, 0x50
    .seh_endprologue
    call __real___delayLoadHelper2
    movaps 0x20(%rsp), %xmm0
    movaps 0x30(%rsp), %xmm1
    movaps 0x40(%rsp), %xmm2
    movaps 0x50(%rsp), %xmm3
    addq $0x68, %rsp
    ret
    .seh_endproc
)");
#endif
