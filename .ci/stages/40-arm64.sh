#!/usr/bin/env bash
# Linux arm64: cross-builds vantrel, pelmor and the fixture for aarch64 and
# runs the whole JavaScript suite in a real arm64 Node under qemu-user.
#
#   npm run test:arm64        (as root on Debian; installs what it needs)
#
# Settings: VANTREL_STRESS_SCALE (default 0.05) scales stress-test loop
# counts; VANTREL_ARM64_NODE names an arm64 node to use instead of the one
# fetched from npm; extra arguments go to scripts/run-tests.js.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=build-arm64

. .ci/lib/apt.sh
. .ci/lib/npm-node.sh
. .ci/lib/arm64.sh
log() { arm64_log "$@"; }

cross_build() {
  [ -d node_modules/node-addon-api ] || npm ci --ignore-scripts --silent
  # The arm64 node's own headers, so the addon sees the target's config.
  VANTREL_NODE_INCLUDE_DIR="$node_dir/include/node" \
    node scripts/build.js --toolchain cmake/toolchains/aarch64-linux-gnu.cmake \
    --build-dir "$build_dir"
}

run_suite() {
  local arm_node=$node_dir/bin/node
  export QEMU_CPU=${QEMU_CPU:-neoverse-n1}   # no pointer-auth emulation: ~5x faster
  export VANTREL_STRESS_SCALE=${VANTREL_STRESS_SCALE:-0.05}
  export VANTREL_BUILD_DIR=$PWD/$build_dir
  log "node $("$arm_node" -p 'process.version + " " + process.arch' 2>/dev/null ||
    qemu-aarch64-static "$arm_node" -p 'process.version + " " + process.arch')," \
    "QEMU_CPU=$QEMU_CPU, VANTREL_STRESS_SCALE=$VANTREL_STRESS_SCALE"
  # With binfmt_misc the test runner starts each test file (and tests their
  # children) as usual.
  if arm64_register_binfmt; then
    "$arm_node" scripts/run-tests.js "$@"
  else
    run_each_file_under_qemu "$@"
  fi
}

# Without binfmt_misc the kernel cannot start an arm64 child, so each test
# file runs directly in one qemu process, and tests that start a child Node
# start it through qemu (VANTREL_CHILD_LAUNCHER, read by runChild).
run_each_file_under_qemu() {
  log "binfmt_misc unavailable: running each test file directly under qemu-aarch64-static"
  export VANTREL_CHILD_LAUNCHER=/usr/bin/qemu-aarch64-static
  local failed=0 file
  while IFS= read -r file; do
    echo "# $file"
    qemu-aarch64-static "$node_dir/bin/node" --test-reporter=spec "$@" "$file" || failed=1
  done < <(find test -path test/fixture -prune -o -name '*.test.js' -print | sort)
  return $failed
}

start=$SECONDS
arm64_install_packages
arm64_fetch_node
cross_build
run_suite "$@"
log "passed in $((SECONDS - start)) s"
