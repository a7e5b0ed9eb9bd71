// The bindings object: version, call functions, libffi's and the platform's
// constants, and the addresses of libffi's built-in type descriptors.
#include <ffi.h>

#include "ffi/ffi.h"
#include "ffi/pointer_bridge.h"

#ifdef _WIN32
#include "windows_loader/windows_loader.h"
#else
#include <dlfcn.h>
#endif

namespace FFI {

namespace {

// The ABI-name constant of the target, with libffi's value for it.
#if defined(_WIN64)
constexpr const char* kAbiName = "FFI_WIN64";
constexpr int kAbiValue = FFI_WIN64;
#elif defined(__x86_64__)
constexpr const char* kAbiName = "FFI_UNIX64";
constexpr int kAbiValue = FFI_UNIX64;
#elif defined(__aarch64__) || defined(__arm64__)
constexpr const char* kAbiName = "FFI_SYSV";
constexpr int kAbiValue = FFI_SYSV;
#else
#error "vantrel: no ABI-name constant known for this target"
#endif

// The default ABI. On Windows x64 it is the platform's own convention,
// FFI_WIN64, whichever compiler built the module: libffi's header makes it
// FFI_GNUW64 under GCC (mingw-w64), which differs only in passing long
// double as GCC's 16-byte type, while the DLLs JavaScript calls follow the
// platform (long double is double). So both Windows builds publish the same.
#if defined(_WIN64)
constexpr int kDefaultAbi = FFI_WIN64;
#else
constexpr int kDefaultAbi = FFI_DEFAULT_ABI;
#endif

void SetNumber(Napi::Env env, Napi::Object target, const char* key,
               double value) {
  target.Set(key, Napi::Number::New(env, value));
}

void SetAddress(Napi::Env env, Napi::Object target, const char* key,
                const void* address) {
  target.Set(key, WrapPointerImpl(
                      env, static_cast<char*>(const_cast<void*>(address)), 0));
}

template <typename Function>
void SetFunctionAddress(Napi::Env env, Napi::Object target, const char* key,
                        Function* function) {
  SetAddress(env, target, key, reinterpret_cast<const void*>(function));
}

void SetDynamicLoadingConstants(Napi::Env env, Napi::Object target) {
  SetNumber(env, target, "RTLD_LAZY", RTLD_LAZY);
  SetNumber(env, target, "RTLD_NOW", RTLD_NOW);
  SetNumber(env, target, "RTLD_LOCAL", RTLD_LOCAL);
  SetNumber(env, target, "RTLD_GLOBAL", RTLD_GLOBAL);
#ifdef RTLD_NOLOAD
  SetNumber(env, target, "RTLD_NOLOAD", RTLD_NOLOAD);
#endif
#ifdef RTLD_NODELETE
  SetNumber(env, target, "RTLD_NODELETE", RTLD_NODELETE);
#endif
#ifdef RTLD_FIRST
  SetNumber(env, target, "RTLD_FIRST", RTLD_FIRST);
#endif
  SetAddress(env, target, "RTLD_NEXT", RTLD_NEXT);
  SetAddress(env, target, "RTLD_DEFAULT", RTLD_DEFAULT);
#ifdef RTLD_SELF
  SetAddress(env, target, "RTLD_SELF", RTLD_SELF);
#endif
#ifdef RTLD_MAIN_ONLY
  SetAddress(env, target, "RTLD_MAIN_ONLY", RTLD_MAIN_ONLY);
#endif
}

Napi::Object MakeTypes(Napi::Env env) {
  // `ulonglong` and `longlong` follow the width of the platform's long.
  ffi_type* unsigned_long =
      sizeof(long) == 8 ? &ffi_type_uint64 : &ffi_type_uint32;
  ffi_type* signed_long =
      sizeof(long) == 8 ? &ffi_type_sint64 : &ffi_type_sint32;
  const struct {
    const char* key;
    ffi_type* type;
  } types[] = {
      {"void", &ffi_type_void},     {"uint8", &ffi_type_uint8},
      {"int8", &ffi_type_sint8},    {"uint16", &ffi_type_uint16},
      {"int16", &ffi_type_sint16},  {"uint32", &ffi_type_uint32},
      {"int32", &ffi_type_sint32},  {"uint64", &ffi_type_uint64},
      {"int64", &ffi_type_sint64},  {"uchar", &ffi_type_uint8},
      {"char", &ffi_type_sint8},    {"ushort", &ffi_type_uint16},
      {"short", &ffi_type_sint16},  {"uint", &ffi_type_uint32},
      {"int", &ffi_type_sint32},    {"float", &ffi_type_float},
      {"double", &ffi_type_double}, {"pointer", &ffi_type_pointer},
      {"ulonglong", unsigned_long}, {"longlong", signed_long},
  };
  Napi::Object object = Napi::Object::New(env);
  for (const auto& entry : types)
    SetAddress(env, object, entry.key, entry.type);
  return object;
}

}  // namespace

void FFI::InitializeBindings(Napi::Env env, Napi::Object target) {
  target.Set("version", Napi::String::New(env, "3.3"));
  target.Set("ffi_prep_cif", Napi::Function::New(env, FFIPrepCif));
  target.Set("ffi_prep_cif_var", Napi::Function::New(env, FFIPrepCifVar));
  target.Set("ffi_call", Napi::Function::New(env, FFICall));
  target.Set("ffi_call_async", Napi::Function::New(env, FFICallAsync));

  SetNumber(env, target, "FFI_OK", FFI_OK);
  SetNumber(env, target, "FFI_BAD_TYPEDEF", FFI_BAD_TYPEDEF);
  SetNumber(env, target, "FFI_BAD_ABI", FFI_BAD_ABI);
  SetNumber(env, target, "FFI_DEFAULT_ABI", kDefaultAbi);
  SetNumber(env, target, "FFI_FIRST_ABI", FFI_FIRST_ABI);
  SetNumber(env, target, "FFI_LAST_ABI", FFI_LAST_ABI);
  SetNumber(env, target, kAbiName, kAbiValue);

  SetDynamicLoadingConstants(env, target);

  SetNumber(env, target, "FFI_ARG_SIZE", sizeof(ffi_arg));
  SetNumber(env, target, "FFI_SARG_SIZE", sizeof(ffi_sarg));
  SetNumber(env, target, "FFI_TYPE_SIZE", sizeof(ffi_type));
  SetNumber(env, target, "FFI_CIF_SIZE", sizeof(ffi_cif));

  target.Set("FFI_TYPES", MakeTypes(env));
}

Napi::Object FFI::InitializeStaticFunctions(Napi::Env env) {
  Napi::Object functions = Napi::Object::New(env);
  SetFunctionAddress(env, functions, "dlopen", &dlopen);
  SetFunctionAddress(env, functions, "dlclose", &dlclose);
  SetFunctionAddress(env, functions, "dlsym", &dlsym);
  SetFunctionAddress(env, functions, "dlerror", &dlerror);
  SetFunctionAddress(env, functions, "_errno", &__ffi_errno);
  return functions;
}

}  // namespace FFI
