# Sourced by the demo scripts: builds what is needed (unless VORM_NO_BUILD=1, when the build
# folder is used as it is), then lays out a temp work folder for VormRuntime: registry file with
# random cipher keys of the stored formats, the simulated D-PDU API named by a root description
# file beside zorvEmbPDU with its simulated local server ZORV_EMB, and the DDP container of the
# demo sequence. The caller names the further programs it needs in $needed, as paths inside the
# build folder. Sets: top build demo runtime makeddp simpdu work container.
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
zorvpdu=$build/pduapi/libzorvEmbPDU.so
zorvemb=$build/platform/ZorvEmbServer/ZORV_EMB
programs=("$runtime" "$makeddp" "$simpdu" "$zorvpdu" "$zorvemb")
for program in ${needed:-}; do programs+=("$build/$program"); done
for program in "${programs[@]}"; do
  if [ ! -e "$program" ]; then
    echo "$(basename "$0"): $program was not built" >&2
    exit 1
  fi
done

work=$(mktemp -d)
# ZORV_EMB, started by the library, ends on its own once its client has gone; wait for that (and
# end it by its process id if it does not) before the work folder goes.
zorvemb_end() {
  for _ in $(seq 50); do
    pids=$(for p in /proc/[0-9]*; do [ "$(readlink "$p/exe" 2>/dev/null)" = "$work/ZORV_EMB" ] && echo "${p#/proc/}"; done)
    [ -z "$pids" ] && return
    sleep 0.1
  done
  kill $pids 2>/dev/null
}
trap 'zorvemb_end; rm -rf "$work"' EXIT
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

# The root description file names zorvEmbPDU first (the workshop page takes the first supplier),
# then the simulated D-PDU API, which answers from the demo scenario.
export PDU_ROOT_FILE=$work/pdu_api_root.xml SIMPDU_SCENARIO=$work/scenario.txt
cp "$demo/scenario.txt" "$SIMPDU_SCENARIO"
cat >"$PDU_ROOT_FILE" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<MVCI_PDU_API_ROOT>
  <MVCI_PDU_API>
    <SHORT_NAME>ZORV</SHORT_NAME>
    <DESCRIPTION>zorvEmbPDU with its local server</DESCRIPTION>
    <SUPPLIER_NAME>Harlund</SUPPLIER_NAME>
    <LIBRARY_FILE URI="file://$work/lib/libzorvEmbPDU.so"/>
    <MODULE_DESCRIPTION_FILE URI="mdf.xml"/>
    <CABLE_DESCRIPTION_FILE URI="cdf.xml"/>
  </MVCI_PDU_API>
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

# zorvEmbPDU: the library in lib/ with its ini (local-server mode on a free high port), and one
# folder up the simulated local server ZORV_EMB, which the library starts, with the demo scenario.
port=$((20000 + RANDOM % 40000))
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((20000 + RANDOM % 40000)); done
mkdir "$work/lib"
cp "$zorvpdu" "$work/lib/libzorvEmbPDU.so"
printf '[Config]\nMode=3\nPort=%s\n' "$port" >"$work/lib/zorvPDU.ini"
cp "$zorvemb" "$work/ZORV_EMB"
{ printf 'port %s\nidle 1000\n' "$port"; cat "$demo/zorv-emb.scenario"; } >"$work/ZORV_EMB.scenario"

# The sequence's DDP container: the OTX sequence, the module's ODX data and the context.
if ! "$makeddp" "$work/identify.ddp" OTX="$demo/identify.otx" ODX="$demo/engine.odx" \
      CONTEXT="$demo/context.json"; then
  echo "$(basename "$0"): the DDP container could not be made" >&2
  exit 1
fi
container=$(base64 -w0 "$work/identify.ddp")
