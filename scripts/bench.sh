#!/usr/bin/env bash
# Builds and runs every benchmark (never part of the tests). The Release build has a folder of its
# own, build-bench/, so that its settings never reach the tests' build.
set -euo pipefail
top=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
build=$top/build-bench
"$top/scripts/setup.sh"
VORM_BUILD_DIR=$build "$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DVORM_BENCH=ON
# The benchmark programs only: not the build's own folders nor the helper hosts they start.
for b in "$build"/bench/*Bench; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 "$@"
done
