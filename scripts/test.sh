#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs all tests, twice: the normal build
# in build/ (or $VORM_BUILD_DIR), then the sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer, halting on the first report) in build-sanitize/ (or
# $VORM_SANITIZE_BUILD_DIR). "--plain" runs only the first, "--sanitize" only the second; other
# arguments go to CMake.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
plain=1
sanitize=1
cmake_args=()
for arg in "$@"; do
  case "$arg" in
    --plain) sanitize=0 ;;
    --sanitize) plain=0 ;;
    *) cmake_args+=("$arg") ;;
  esac
done
"$top/scripts/setup.sh"
# Test builds: -O1 with line tables only, a third of the compile time of -O2 -g, readable reports.
test_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
            -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
if ((plain)); then
  "$top/scripts/build.sh" "${test_flags[@]}" "${cmake_args[@]}"
  (cd "${VORM_BUILD_DIR:-$top/build}" && ctest --output-on-failure -j "$(nproc)")
fi
if ((sanitize)); then
  build=${VORM_SANITIZE_BUILD_DIR:-$top/build-sanitize}
  VORM_BUILD_DIR=$build "$top/scripts/build.sh" -DVORM_SANITIZE=ON -DVORM_BENCH=OFF "${test_flags[@]}" \
    "${cmake_args[@]}"
  export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
  export LSAN_OPTIONS=suppressions=$top/cmake/lsan.supp:print_suppressions=0
  (cd "$build" && ctest --output-on-failure -j "$(nproc)")
fi
