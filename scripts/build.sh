#!/usr/bin/env bash
# Configures and builds everything into build/ (or $VORM_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
build=${VORM_BUILD_DIR:-$top/build}
# ccache: paths below the checkout count as relative, so that another clone of the tree (CI) finds
# what this one compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S "$top" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
