# Cross-compiles for macOS on arm64 with zig (see zig.cmake):
#
#   VANTREL_ZIG=/path/to/zig node scripts/build.js \
#     --toolchain cmake/toolchains/aarch64-macos.cmake --build-dir build-aarch64-macos -- \
#     -DFFI_INCLUDE_DIRS=<libffi>/include -DFFI_LIBRARY=<libffi>/lib/libffi.a
#
# .ci/stages/35-macos.sh builds libffi and checks what comes out.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(VANTREL_ZIG_TARGET aarch64-macos)
include("${CMAKE_CURRENT_LIST_DIR}/zig.cmake")
