#!/usr/bin/env bash
# The suite's main job: builds what is needed, starts the sequence runtime VormRuntime in a temp
# folder, sends it a "GetVersions" request on its standard input and prints the answer.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORM_BUILD_DIR:-$top/build}

buildlog=$(mktemp)
if ! "$top/scripts/build.sh" >"$buildlog" 2>&1; then
  echo "run.sh: the build failed; its last lines:" >&2
  tail -n 30 "$buildlog" >&2
  rm -f "$buildlog"
  exit 1
fi
rm -f "$buildlog"

runtime=$build/RuntimeLibrary/VormRuntime
send=$build/RuntimeLibrary/vorm-send-request
for program in "$runtime" "$send"; do
  if [ ! -x "$program" ]; then
    echo "run.sh: $program was not built" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "VormRuntime: GetVersions"
TEMP=$work TMP=$work TMPDIR=$work "$send" "$runtime" -- '{"request":"GetVersions","id":1}'
status=$?
if [ "$status" -ne 0 ]; then
  echo "run.sh: VormRuntime did not answer \"GetVersions\" with \"Success\"" >&2
fi
exit "$status"
