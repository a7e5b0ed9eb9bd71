#!/usr/bin/env bash
# Checks that Linux modules load on an old glibc with no libstdc++ of the
# system: the newest GLIBC_ version each needs (read from its version needs
# with readelf, which reads ELF of any architecture) is at most MARK, and it
# needs no GLIBCXX_ or CXXABI_ version and no libstdc++.so.
#
#   bash .ci/lib/check-glibc.sh MARK FILE...      (MARK: e.g. 2.17)
set -euo pipefail
mark=$1
shift
failed=0
for file in "$@"; do
  bad=0
  versions=$(readelf -V -W "$file" | grep -oE '\b(GLIBC|GLIBCXX|CXXABI)_[0-9]+(\.[0-9]+)*' | sort -u)
  newest=$(grep '^GLIBC_' <<<"$versions" | sed 's/^GLIBC_//' | sort -V | tail -1)
  cxx=$(grep -E '^(GLIBCXX|CXXABI)_' <<<"$versions" | tr '\n' ' ' || true)
  if [ -z "$newest" ]; then
    echo "glibc: $file names no GLIBC_ version" >&2; failed=1; continue
  fi
  if [ "$(printf '%s\n%s\n' "$newest" "$mark" | sort -V | tail -1)" != "$mark" ]; then
    echo "glibc: $file needs glibc $newest, above $mark" >&2; bad=1
  fi
  if [ -n "$cxx" ]; then echo "glibc: $file needs the system's C++ runtime: $cxx" >&2; bad=1; fi
  if readelf -d "$file" | grep -q 'NEEDED.*libstdc++'; then echo "glibc: $file loads libstdc++" >&2; bad=1; fi
  if [ "$bad" = 1 ]; then failed=1; continue; fi
  echo "glibc: $(basename "$(dirname "$file")")/$(basename "$file") needs glibc $newest at most, no libstdc++"
done
exit $failed
