# Shared part of the zig cross toolchains (aarch64-macos.cmake,
# x86_64-macos.cmake): zig's C and C++ compilers, which carry the target's
# libc headers and link libc++ into each module. The including file sets
# CMAKE_SYSTEM_NAME, CMAKE_SYSTEM_PROCESSOR and VANTREL_ZIG_TARGET first.
#
# VANTREL_ZIG (environment or cache) names the zig executable; default: zig
# on the PATH. libffi for the target comes in FFI_INCLUDE_DIRS and
# FFI_LIBRARY (a static libffi.a), as for the other cross builds.
if(NOT VANTREL_ZIG)
  if(DEFINED ENV{VANTREL_ZIG})
    set(VANTREL_ZIG "$ENV{VANTREL_ZIG}")
  else()
    find_program(VANTREL_ZIG zig)
  endif()
endif()
if(NOT VANTREL_ZIG)
  message(FATAL_ERROR "vantrel: zig not found: put it on the PATH or set VANTREL_ZIG")
endif()
set(VANTREL_ZIG "${VANTREL_ZIG}" CACHE FILEPATH "zig, the cross compiler")
# try_compile projects get the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTREL_ZIG)

# The compiler as a list: the program, then its mandatory arguments.
set(CMAKE_C_COMPILER "${VANTREL_ZIG}" cc -target ${VANTREL_ZIG_TARGET})
set(CMAKE_CXX_COMPILER "${VANTREL_ZIG}" c++ -target ${VANTREL_ZIG_TARGET})

# No SDK on this machine: zig brings the headers and libSystem's stubs.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zig links libc++ into each module (see cmake/NodeAddon.cmake).
set(VANTREL_STATIC_CXX_RUNTIME ON CACHE BOOL "The C++ runtime is linked into each module")
