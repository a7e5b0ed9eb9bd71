#!/usr/bin/env bash
# The release build and the test suite, with the two commands of README.md.
set -euo pipefail
npm ci
npm test
