#!/usr/bin/env bash
# The same suite against the AddressSanitizer + UndefinedBehaviorSanitizer
# build; any sanitizer report fails the stage (see scripts/sanitize-run.js).
set -euo pipefail
npm run test:sanitize
