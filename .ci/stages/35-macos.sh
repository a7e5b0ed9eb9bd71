#!/usr/bin/env bash
# macOS, compile- and link-checked: cross-builds vantrel, pelmor and the test
# addon for aarch64-macos and x86_64-macos with a pinned zig from npm and a
# static libffi built from Debian's source package (.ci/lib/zig.sh), through
# the project's CMake and its toolchain files, then checks each addon
# (.ci/lib/check-macho.js): Mach-O of the target's CPU, undefined symbols
# only Node-API's, libuv's and libSystem's, the module entry points as the
# only exports, no libffi loaded. The check first proves itself on small
# modules with each fault. Nothing runs: there is no Mac here.
#
# Needs Debian with apt-get (root to add a deb-src entry if there is none).
# zig, libffi and zig's cache go to .ci-cache/zig and are reused.
set -euo pipefail
cd "$(dirname "$0")/../.."
stage_start=$SECONDS
. .ci/lib/apt.sh
. .ci/lib/npm-node.sh
. .ci/lib/zig.sh

zig_fetch
libsystem=$(dirname "$zig")/lib/libc/darwin/libSystem.tbd
[ -f node_modules/node-addon-api/napi.h ] || npm ci --ignore-scripts --silent

for target in aarch64-macos x86_64-macos; do
  start=$SECONDS
  zig_libffi "$target"
  node .ci/lib/check-macho.js --self-test --zig "$zig" --target "$target" --libsystem "$libsystem"
  build_dir=$PWD/build-$target
  zig_say "building into build-$target"
  node scripts/build.js --toolchain "cmake/toolchains/$target.cmake" --build-dir "$build_dir" -- \
    -DFFI_INCLUDE_DIRS="$zig_libffi/include" -DFFI_LIBRARY="$zig_libffi/lib/libffi.a" \
    >"$zig_cache/build-$target.log" 2>&1 ||
    { cat "$zig_cache/build-$target.log"; zig_fail "the $target build failed"; }
  # The build compiles with -Wall -Wextra: a warning is a finding too.
  if grep -E 'warning:' "$zig_cache/build-$target.log"; then zig_fail "the $target build warns"; fi
  case $target in aarch64-*) arch=arm64 ;; *) arch=x86_64 ;; esac
  node .ci/lib/check-macho.js --arch "$arch" --libsystem "$libsystem" \
    "$build_dir/vantrel.node" "$build_dir/pelmor.node" "$build_dir/vantrel_foreign_instance.node"
  [ -f "$build_dir/libvantrel_fixture.dylib" ] || zig_fail "$target: no test fixture library"
  zig_say "$target: done in $((SECONDS - start)) s"
done
zig_say "stage done in $((SECONDS - stage_start)) s"
