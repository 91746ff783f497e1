#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs all tests in four passes: the
# normal build in build/ (or $VORM_BUILD_DIR); the sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer, halting on the first report) in build-sanitize/ (or
# $VORM_SANITIZE_BUILD_DIR); the thread-sanitizer build in build-tsan/ (or $VORM_TSAN_BUILD_DIR),
# where only the tests of util, extension and RuntimeLibrary are built and run (the threads of the
# channels, the request dispatcher and the runtime); and the fuzz build (clang, libFuzzer) in
# build-fuzz/ (or $VORM_FUZZ_BUILD_DIR), where only the fuzz targets are built and each runs a few
# seconds on its seed corpus. "--plain", "--sanitize", "--tsan" and "--fuzz" run only the passes
# they name; other arguments go to CMake.
set -euo pipefail
top=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
plain=0
sanitize=0
tsan=0
fuzz=0
cmake_args=()
for arg in "$@"; do
  case "$arg" in
    --plain) plain=1 ;;
    --sanitize) sanitize=1 ;;
    --tsan) tsan=1 ;;
    --fuzz) fuzz=1 ;;
    *) cmake_args+=("$arg") ;;
  esac
done
if ((!plain && !sanitize && !tsan && !fuzz)); then
  plain=1 sanitize=1 tsan=1 fuzz=1
fi
"$top/scripts/setup.sh"
# sanitizer_path <path>: the path as the value of a sanitizer option, in quotes, so that spaces and
# colons in it stay part of the value.
sanitizer_path() {
  case $1 in
    *\"*\'* | *\'*\"*)
      echo "test.sh: a sanitizer option cannot name a path that holds both ' and \": $1" >&2
      return 1 ;;
    *\"*) printf "'%s'" "$1" ;;
    *) printf '"%s"' "$1" ;;
  esac
}
lsan_options="suppressions=$(sanitizer_path "$top/cmake/lsan.supp"):print_suppressions=0"
# Test builds: -O1 with line tables only, a third of the compile time of -O2 -g, readable reports
# (the test programs' own sources at -O0, see cmake/Vorm.cmake).
# Test jobs: most tests spend their time waiting on their programs' time limits and peers, so the
# plain and sanitizer passes run two a core; the thread-sanitizer and fuzz passes keep one a core.
test_jobs=$(($(nproc) * 2))
test_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
            -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
if ((plain)); then
  "$top/scripts/build.sh" "${test_flags[@]}" "${cmake_args[@]}"
  (cd "${VORM_BUILD_DIR:-$top/build}" && ctest --output-on-failure -j "$test_jobs")
fi
if ((sanitize)); then
  build=${VORM_SANITIZE_BUILD_DIR:-$top/build-sanitize}
  VORM_BUILD_DIR=$build "$top/scripts/build.sh" -DVORM_SANITIZE=ON -DVORM_BENCH=OFF "${test_flags[@]}" \
    "${cmake_args[@]}"
  export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
  export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
  export LSAN_OPTIONS=$lsan_options
  (cd "$build" && ctest --output-on-failure -j "$test_jobs")
fi
if ((tsan)); then
  build=${VORM_TSAN_BUILD_DIR:-$top/build-tsan}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  cmake -S "$top" -B "$build" -G Ninja -DVORM_TSAN=ON -DVORM_BENCH=OFF "${test_flags[@]}" "${cmake_args[@]}" >/dev/null
  tests='^(util|extension|RuntimeLibrary)_'
  mapfile -t targets < <(cmake --build "$build" -- -t targets all |
    grep -oE "${tests}[A-Za-z0-9_]*(tests|fuzz_replay):" | tr -d : | sort -u)
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
  # Halting on the first report, in the test programs and in the programs they start.
  (cd "$build" && env -u ASAN_OPTIONS -u UBSAN_OPTIONS -u LSAN_OPTIONS \
    TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1 \
    ctest -R "$tests" --output-on-failure -j "$(nproc)")
fi
if ((fuzz)); then
  build=${VORM_FUZZ_BUILD_DIR:-$top/build-fuzz}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DVORM_FUZZ=ON -DVORM_BENCH=OFF "${test_flags[@]}" \
    "${cmake_args[@]}" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target fuzz
  # A target that does not link fails the build above; one that dies on its corpus fails here.
  # libFuzzer halts on the first report itself; leaks of system libraries are suppressed as above.
  (cd "$build" && env -u ASAN_OPTIONS -u UBSAN_OPTIONS \
    LSAN_OPTIONS="$lsan_options" ctest -L fuzz --output-on-failure -j "$(nproc)")
fi
