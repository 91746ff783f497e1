#!/usr/bin/env bash
# Builds and runs every benchmark (never part of the tests).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DVORM_BENCH=ON
for b in "${VORM_BUILD_DIR:-$top/build}"/bench/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 "$@"
done
