# Cross-compiles for Linux on 64-bit Arm with Debian's aarch64-linux-gnu
# toolchain and the arm64 libraries of a multiarch install
# (dpkg --add-architecture arm64; apt-get install libffi-dev:arm64).
#
#   node scripts/build.js --toolchain cmake/toolchains/aarch64-linux-gnu.cmake --build-dir build-arm64
#
# VANTREL_AARCH64_MULTIARCH overrides where the arm64 libraries live.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(DEFINED ENV{VANTREL_AARCH64_MULTIARCH})
  set(_vantrel_multiarch "$ENV{VANTREL_AARCH64_MULTIARCH}")
else()
  set(_vantrel_multiarch "aarch64-linux-gnu")
endif()

# Libraries and headers come from the cross toolchain's own tree and the
# multiarch directories, never from the host's x86-64 ones; programs (cmake,
# make) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE ${_vantrel_multiarch})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libffi of the target: the host's pkg-config would answer for x86-64.
set(FFI_LIBRARY "/usr/lib/${_vantrel_multiarch}/libffi.so" CACHE FILEPATH "libffi for aarch64")
set(FFI_INCLUDE_DIRS "/usr/include/${_vantrel_multiarch}" CACHE PATH "ffi.h for aarch64")
