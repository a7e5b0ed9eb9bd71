#!/usr/bin/env bash
# The release build and the test suite, with the two commands of README.md,
# after the development packages of the real headers that the suite
# declares whole (test/support/real-headers.js names them; their tests skip
# where they are missing). On a fresh machine with a cold apt cache the
# install takes about 20 s (some 27 MB of packages).
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/apt.sh
read -r -a header_packages <<<"$(node -p "require('./test/support/real-headers').PACKAGES.join(' ')")"
apt_install "${header_packages[@]}" || echo "release: the real-header tests will skip" >&2
npm ci
npm test
