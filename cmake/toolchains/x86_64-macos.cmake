# Cross-compiles for macOS on x86_64 with zig (see zig.cmake):
#
#   VANTREL_ZIG=/path/to/zig node scripts/build.js \
#     --toolchain cmake/toolchains/x86_64-macos.cmake --build-dir build-x86_64-macos -- \
#     -DFFI_INCLUDE_DIRS=<libffi>/include -DFFI_LIBRARY=<libffi>/lib/libffi.a
#
# .ci/stages/35-macos.sh builds libffi and checks what comes out.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VANTREL_ZIG_TARGET x86_64-macos)
include("${CMAKE_CURRENT_LIST_DIR}/zig.cmake")
