#!/usr/bin/env bash
# The sequence runtime alone: builds what is needed, then shows a diagnostic job of VormRuntime
# in a temp folder: "GetVersions", zorvEmbPDU (named by a root description file, reaching its
# simulated local server ZORV_EMB) selected as supplier with its engine module, a DDP container of the demo sequence loaded into
# the file store, and "RunSequence" reading the vehicle identification from the simulated
# module. Every response (the run's events as "Progress", then its result) is printed as a JSON
# line.
# The build folder is $VORM_BUILD_DIR, else build/; scripts/setup.sh installs what the machine
# lacks and scripts/build.sh configures and builds it first, unless VORM_NO_BUILD=1 uses it as
# it is. VORM_KEEP_TREE=1 keeps the temp folder.
set -uo pipefail
needed="RuntimeLibrary/vorm-send-request"
# shellcheck source=scripts/demo-setup.sh
. "$(dirname "$(readlink -f "$0")")/demo-setup.sh"
send=$build/RuntimeLibrary/vorm-send-request

echo "VormRuntime: GetVersions, the module through zorvEmbPDU and ZORV_EMB, then the demo sequence"
"$send" "$runtime" -- \
  '{"request":"GetVersions","id":1}' \
  '{"request":"GetSuppliers","id":2}' \
  '{"request":"SelectSupplier","id":3,"parameters":{"libraryShortName":"ZORV","libraryOptions":""}}' \
  '{"request":"SelectModule","id":4,"parameters":{"moduleName":"Engine","activateDoIP":false}}' \
  '{"request":"ReadBatteryVoltage","id":5}' \
  '{"request":"Load","id":6,"parameters":{"URL":"inline://demo/identify.ddp","fileName":"identify","fileType":"DDP","value":"'"$container"'","first":true,"last":true}}' \
  '{"request":"RunSequence","id":7,"parameters":{"sequenceId":"identify"}}' \
  '{"request":"ReleaseSupplier","id":8}'
status=$?
if [ "$status" -ne 0 ]; then
  echo "run-runtime.sh: the demo did not end with \"Success\" for every request" >&2
fi
exit "$status"
