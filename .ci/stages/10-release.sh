#!/usr/bin/env bash
# The release build and the test suite, with the two commands of README.md;
# then the suite again with the front end over the raw bindings alone
# (VANTREL_RAW_BINDINGS=1), so the raw path stays exercised by the
# front end's real-library tests.
set -euo pipefail
npm ci
npm test
VANTREL_RAW_BINDINGS=1 npm test
