#!/usr/bin/env bash
# The suite's main job: builds what is needed, starts the sequence runtime VormRuntime in a temp
# folder, sends it "GetVersions" and the requests of a module of the simulated D-PDU API on its
# standard input and prints the answers.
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
simpdu=$build/platform/SimPDU/libSimPDU.so
for program in "$runtime" "$send" "$simpdu"; do
  if [ ! -x "$program" ]; then
    echo "run.sh: $program was not built" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The D-PDU API of the "Module" requests: the simulated one, named by a root description file.
cat >"$work/pdu_api_root.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<MVCI_PDU_API_ROOT>
  <MVCI_PDU_API>
    <SHORT_NAME>SIM_PDU</SHORT_NAME>
    <DESCRIPTION>Simulated D-PDU API</DESCRIPTION>
    <SUPPLIER_NAME>Vorm</SUPPLIER_NAME>
    <LIBRARY_FILE URI="file://$simpdu"/>
  </MVCI_PDU_API>
</MVCI_PDU_API_ROOT>
EOF
printf 'module 1 1 AVAIL SimVCI\nvbatt 1 12600\n' >"$work/scenario.txt"
export PDU_ROOT_FILE=$work/pdu_api_root.xml

echo "VormRuntime: GetVersions, then a module of the simulated D-PDU API"
TEMP=$work TMP=$work TMPDIR=$work "$send" "$runtime" -- \
  '{"request":"GetVersions","id":1}' \
  '{"request":"GetSuppliers","id":2}' \
  "{\"request\":\"SelectSupplier\",\"id\":3,\"parameters\":{\"libraryShortName\":\"SIM_PDU\",\"libraryOptions\":\"scenario='$work/scenario.txt'\"}}" \
  '{"request":"SelectModule","id":4,"parameters":{"moduleName":"SimVCI","activateDoIP":false}}' \
  '{"request":"ReadBatteryVoltage","id":5}' \
  '{"request":"ReleaseSupplier","id":6}'
status=$?
if [ "$status" -ne 0 ]; then
  echo "run.sh: VormRuntime did not answer every request with \"Success\"" >&2
fi
exit "$status"
