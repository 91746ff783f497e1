# Sourced by the demo scripts: builds what is needed (unless VORM_NO_BUILD=1, when the build
# folder is used as it is), then lays out a temp work folder for VormRuntime: registry file with
# random cipher keys of the stored formats, the simulated D-PDU API named by a root description
# file, and the DDP container of the demo sequence. The caller names the further programs it
# needs in $needed, as paths inside the build folder. Sets: top build demo runtime makeddp simpdu
# work container.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VORM_BUILD_DIR:-$top/build}
demo=$top/RuntimeLibrary/demo

if [ "${VORM_NO_BUILD:-0}" != 1 ]; then
  buildlog=$(mktemp)
  if ! "$top/scripts/build.sh" >"$buildlog" 2>&1; then
    echo "$(basename "$0"): the build failed; its last lines:" >&2
    tail -n 30 "$buildlog" >&2
    rm -f "$buildlog"
    exit 1
  fi
  rm -f "$buildlog"
fi

runtime=$build/RuntimeLibrary/VormRuntime
makeddp=$build/RuntimeLibrary/vorm-make-ddp
simpdu=$build/platform/SimPDU/libSimPDU.so
programs=("$runtime" "$makeddp" "$simpdu")
for program in ${needed:-}; do programs+=("$build/$program"); done
for program in "${programs[@]}"; do
  if [ ! -e "$program" ]; then
    echo "$(basename "$0"): $program was not built" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Everything the runtime keeps lies in the work folder: temp files, logs, the file store's
# caches, and the cipher keys of the stored formats (random for this run).
export TEMP=$work TMP=$work TMPDIR=$work PROGRAMDATA=$work/programdata
export VORM_REGISTRY=$work/registry.reg
hexbytes() { od -An -v -tx1 -N "$1" /dev/urandom | tr -s ' \n' ',' | sed 's/^,//; s/,$//'; }
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Harlund\\Vorm\\StoredFormats]\r\n'
  printf '"AESKey"=hex:%s\r\n' "$(hexbytes 33)"
  printf '"AESInitialVector"=hex:%s\r\n' "$(hexbytes 17)"
  printf '"IDEAKey"=hex:%s\r\n' "$(hexbytes 16)"
  printf '"IDEAInitialVector"=hex:%s\r\n' "$(hexbytes 8)"
} >"$VORM_REGISTRY"

# The simulated D-PDU API, named by the root description file, answers from the demo scenario.
export PDU_ROOT_FILE=$work/pdu_api_root.xml SIMPDU_SCENARIO=$work/scenario.txt
cp "$demo/scenario.txt" "$SIMPDU_SCENARIO"
cat >"$PDU_ROOT_FILE" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<MVCI_PDU_API_ROOT>
  <MVCI_PDU_API>
    <SHORT_NAME>SIM</SHORT_NAME>
    <DESCRIPTION>Simulated D-PDU API</DESCRIPTION>
    <SUPPLIER_NAME>Vorm</SUPPLIER_NAME>
    <LIBRARY_FILE URI="file://$simpdu"/>
    <MODULE_DESCRIPTION_FILE URI="mdf.xml"/>
    <CABLE_DESCRIPTION_FILE URI="cdf.xml"/>
  </MVCI_PDU_API>
</MVCI_PDU_API_ROOT>
XML

# The sequence's DDP container: the OTX sequence, the module's ODX data and the context.
if ! "$makeddp" "$work/identify.ddp" OTX="$demo/identify.otx" ODX="$demo/engine.odx" \
      CONTEXT="$demo/context.json"; then
  echo "$(basename "$0"): the DDP container could not be made" >&2
  exit 1
fi
container=$(base64 -w0 "$work/identify.ddp")
