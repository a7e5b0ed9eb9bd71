#!/usr/bin/env bash
# The other runtimes that load Node-API addons: Bun and Deno, from their npm
# packages (@oven/bun-linux-x64 carries bun, @deno/linux-x64-glibc deno),
# pinned by version and by their tarball's sha512 and cached in
# .ci-cache/runtimes/. Against the release build, each runs every test file
# that applies, each file in a process of its own (as node --test does),
# among them test/frontend/readme.test.js, which runs every README example
# under the runtime itself:
#   bun    bun test FILE
#   deno   deno test --allow-all --unstable-detect-cjs FILE
# Left out under both: test/house.test.js and test/types/tsc.test.js, which
# read the sources and run the TypeScript compiler and load no addon. The
# cases a runtime cannot meet are skipped inside the files, each naming its
# runtime's reason (README, "Bun" and "Deno").
#
# Settings: VANTREL_RUNTIMES (default "bun deno"), VANTREL_RUNTIME_JOBS
# (files run at once, default 4).
set -euo pipefail
cd "$(dirname "$0")/../.."

cache=$PWD/.ci-cache/runtimes
read -r -a runtimes <<<"${VANTREL_RUNTIMES:-bun deno}"
jobs=${VANTREL_RUNTIME_JOBS:-4}

BUN_PACKAGE=@oven/bun-linux-x64@1.5.0
BUN_INTEGRITY=sha512-D42dKQKqEJGGJ7ECSHkF8BV2M/nTP6ZJPr1p1ph3LHo79R4WPicLRDewd9O7yLRnExExNmr033YebWE8INHAPg==
DENO_PACKAGE=@deno/linux-x64-glibc@2.9.6
DENO_INTEGRITY=sha512-3md4TKLCuzsLDmfOoC5KN7NAZaxSVkMgm64vg6foD00JBADCpYS2/5QqXfzgnP5ZQz3iLP9vBQJtEgc116OAoQ==

. .ci/lib/npm-runtime.sh
log() { echo "runtimes: $*"; }

start=$SECONDS
[ -d node_modules/node-addon-api ] || npm ci --ignore-scripts --silent
npm run --silent build >/dev/null

bun_dir=$cache/bun-${BUN_PACKAGE##*@}
deno_dir=$cache/deno-${DENO_PACKAGE##*@}
npm_runtime_fetch "$BUN_PACKAGE" "$BUN_INTEGRITY" "$bun_dir" bin/bun
npm_runtime_fetch "$DENO_PACKAGE" "$DENO_INTEGRITY" "$deno_dir" deno

files=$(find test -name '*.test.js' -not -path 'test/fixture/*' \
  -not -path test/house.test.js -not -path test/types/tsc.test.js | sort)

logs=$(mktemp -d /tmp/vantrel-runtimes.XXXXXX)
trap 'rm -rf "$logs"' EXIT

# Runs one file under runtime $1; its output goes to a log of its own,
# printed when it fails.
run_file() {
  local runtime=$1 file=$2 out
  out=$logs/$runtime-$(echo "$file" | tr / _).log
  case $runtime in
    # bun's own default gives a test five seconds, more than the worker and
    # TypeScript tests take on two cores; Node's runner and deno set none.
    bun) command=("$bun_dir/bin/bun" test --timeout 240000 "./$file") ;;
    deno) command=("$deno_dir/deno" test --allow-all --unstable-detect-cjs "$file") ;;
  esac
  if NO_COLOR=1 timeout 300 "${command[@]}" >"$out" 2>&1; then
    echo "ok $file"
  else
    echo "FAILED $file"
    cat "$out"
    return 1
  fi
}
export -f run_file
export bun_dir deno_dir logs

status=0
for runtime in "${runtimes[@]}"; do
  case $runtime in
    bun) version=$("$bun_dir/bin/bun" --version) ;;
    deno) version=$("$deno_dir/deno" --version | head -1) ;;
    *) log "no runtime $runtime"; exit 1 ;;
  esac
  log "test files under $runtime $version"
  runtime_start=$SECONDS
  if echo "$files" | xargs -P "$jobs" -I{} bash -c 'run_file "$0" "$1"' "$runtime" {}; then
    log "$runtime: $(echo "$files" | wc -l) files passed in $((SECONDS - runtime_start)) s"
  else
    log "$runtime: a test file failed"
    status=1
  fi
done
[ "$status" = 0 ] || exit 1
log "passed in $((SECONDS - start)) s"
