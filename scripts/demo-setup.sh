#!/usr/bin/env bash
# Sourced by the demo scripts: sets up the machine (scripts/setup.sh installs what is missing) and
# builds what is needed, saying where with the build's progress on standard error (unless
# VORM_NO_BUILD=1, when the build folder is used as it is), then lays out a temp work folder for
# VormRuntime: registry file with random cipher keys of the stored formats, the simulated D-PDU API
# named by a root description file beside zorvEmbPDU with its simulated local server ZORV_EMB, and
# the DDP container of the demo sequence. The caller names the further programs it needs in
# $needed, as paths inside the build folder. Paths in the environment (VORM_BUILD_DIR,
# VORM_SCREENSHOT, VORM_PORT_CLAIMS, VORM_SOCKET_TABLES, TMPDIR) are made absolute from the folder
# the script started in. Sets: top origin build demo runtime makeddp simpdu work container.
#
# With demo_tree=kestrin set by the caller, the work folder holds the Kestrin tree instead (see
# kestrin_tree below; no runtime, no DDP container): VORM_REGISTRY names its registry file and
# PDU_ROOT_FILE is unset, so that the root file is found through the registry. Sets: top origin
# build simpdu work.
#
# Run as "demo-setup.sh kestrin <folder> <port>", it only lays the Kestrin tree out in the folder
# from the built files of $VORM_BUILD_DIR (else build/), with the server on the port, which the
# caller keeps claimed until the server listens; it builds nothing and starts nothing (for tests).
# The checkout is found through symbolic links to a script or to the scripts folder.
top=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)

# absolute <variable> <path>: sets the variable to the path as it reads from the folder the script
# was started in, $origin (the work folder becomes the current one later).
origin=$PWD
absolute() {
  case $2 in
    "" | /*) printf -v "$1" %s "$2" ;;
    *) printf -v "$1" %s "$origin/$2" ;;
  esac
}
# The paths the user names keep their meaning after the change of folder; scripts and programs
# started from here get them whole.
absolute build "${VORM_BUILD_DIR:-$top/build}"
export VORM_BUILD_DIR=$build
for name in VORM_SCREENSHOT VORM_PORT_CLAIMS TMPDIR; do
  if [ -n "${!name:-}" ]; then
    absolute "$name" "${!name}"
    export "$name"
  fi
done
if [ -n "${VORM_SOCKET_TABLES:-}" ]; then
  tables=""
  for table in $VORM_SOCKET_TABLES; do
    absolute table "$table"
    tables+="${tables:+ }$table"
  done
  export VORM_SOCKET_TABLES=$tables
fi
demo=$top/RuntimeLibrary/demo
simpdu=$build/simulators/SimPDU/libSimPDU.so
zorvpdu=$build/pduapi/libzorvEmbPDU.so
zorvemb=$build/simulators/ZorvEmbServer/ZORV_EMB

# shellcheck source=scripts/free-port.sh
. "$top/scripts/free-port.sh"

# zorv_tree <folder> <port>: zorvEmbPDU in <folder>/lib with its ini (local-server mode on the
# port) and one folder up the simulated local server ZORV_EMB, which the library starts, with the
# scenario read from standard input after its port and idle lines.
zorv_tree() {
  mkdir -p "$1/lib"
  cp "$zorvpdu" "$1/lib/libzorvEmbPDU.so"
  printf '[Config]\nMode=3\nPort=%s\n' "$2" >"$1/lib/zorvPDU.ini"
  cp "$zorvemb" "$1/ZORV_EMB"
  { printf 'port %s\nidle 1000\n' "$2"; cat; } >"$1/ZORV_EMB.scenario"
}

# kestrin_tree <folder> [port]: the D-PDU API tree of the test application Kestrin, from the files of
# scripts/kestrin-tree:
#   registry.reg          "Root File" under HKLM "SOFTWARE\D-PDU API" naming pdu_api_root.xml
#   pdu_api_root.xml      SIMPDU (lib/libSimPDU.so), then ZORV (lib/libzorvEmbPDU.so), both with
#                         mdf.xml and cdf.xml
#   lib/libSimPDU.scenario
#                         the scenario SimPDU reads beside itself, recording every call in
#                         simpdu-calls.txt
#   lib/zorvPDU.ini, ZORV_EMB, ZORV_EMB.scenario
#                         zorvEmbPDU in local-server mode on the port given, else on a free port
#                         claimed for this shell; the server's line log is zorv-emb.log
kestrin_tree() {
  local dir=$1 files=$top/scripts/kestrin-tree port=${2:-}
  [ -n "$port" ] || claim_port port || return 1
  cp "$files/mdf.xml" "$files/cdf.xml" "$dir/"
  mkdir -p "$dir/lib"
  cp "$simpdu" "$dir/lib/libSimPDU.so"
  { cat "$files/simpdu.scenario"; printf 'record %s\n' "$dir/simpdu-calls.txt"; } >"$dir/lib/libSimPDU.scenario"
  { printf 'log %s\n' "$dir/zorv-emb.log"; cat "$files/zorv-emb.scenario"; } | zorv_tree "$dir" "$port"
  local api name description supplier library
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<MVCI_PDU_API_ROOT>\n'
    for api in "SIMPDU|Simulated D-PDU API|Vorm|libSimPDU.so" "ZORV|zorvEmbPDU with its local server|Harlund|libzorvEmbPDU.so"; do
      IFS='|' read -r name description supplier library <<<"$api"
      printf '  <MVCI_PDU_API>\n    <SHORT_NAME>%s</SHORT_NAME>\n' "$name"
      printf '    <DESCRIPTION>%s</DESCRIPTION>\n    <SUPPLIER_NAME>%s</SUPPLIER_NAME>\n' "$description" "$supplier"
      printf '    <LIBRARY_FILE URI="file://%s"/>\n' "$dir/lib/$library"
      printf '    <MODULE_DESCRIPTION_FILE URI="file://%s"/>\n' "$dir/mdf.xml"
      printf '    <CABLE_DESCRIPTION_FILE URI="file://%s"/>\n  </MVCI_PDU_API>\n' "$dir/cdf.xml"
    done
    printf '</MVCI_PDU_API_ROOT>\n'
  } >"$dir/pdu_api_root.xml"
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\D-PDU API]\r\n'
    printf '"Root File"="%s"\r\n' "$dir/pdu_api_root.xml"
  } >"$dir/registry.reg"
}

# The programs must have been built.
require_built() {
  local program how
  how="build it with: VORM_BUILD_DIR=$build $top/scripts/build.sh (or run $(basename "$0") without VORM_NO_BUILD=1)"
  [ "$build" = "$top/build" ] && how="build it with: $top/scripts/build.sh (or run $(basename "$0") without VORM_NO_BUILD=1)"
  for program in "$@"; do
    if [ ! -e "$program" ]; then
      echo "$(basename "$0"): $program was not built; $how" >&2
      exit 1
    fi
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  if [ $# -ne 3 ] || [ "$1" != kestrin ] || ! [[ $3 =~ ^[1-9][0-9]{0,4}$ ]] || (($3 > 65535)); then
    echo "usage: $(basename "$0") kestrin <folder> <port>" >&2
    exit 2
  fi
  require_built "$simpdu" "$zorvpdu" "$zorvemb"
  mkdir -p "$2" || exit 1
  folder=$(cd "$2" && pwd)
  # The path goes verbatim into the XML root file and the registry file.
  case $folder in *[\&\<\>\"\\]*)
    echo "$(basename "$0"): the folder's path may not hold & < > \" or \\: $folder" >&2
    exit 2 ;;
  esac
  kestrin_tree "$folder" "$3"
  exit
fi

# build_progress: shows ninja's progress lines ("[done/total] what") of the build's output: on a
# terminal one line rewritten in place, else a line at each further tenth of the build.
build_progress() {
  local line columns=80 count total tenth shown=-1
  if [ -t 1 ]; then
    { read -r _ columns < <(stty size <&3 2>/dev/null); } 3>&1
    [[ $columns =~ ^[1-9][0-9]*$ ]] || columns=80
    while IFS= read -r line; do
      [[ $line =~ ^\[[0-9]+/[0-9]+\]\  ]] && printf '\r%s\033[K' "${line:0:columns-1}" && shown=1
    done
    ((shown == 1)) && echo
    return 0
  fi
  while IFS= read -r line; do
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]] || continue
    count=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    tenth=$((count * 10 / (total > 0 ? total : 1)))
    # ninja counts from 1 again when CMake has run again during the build.
    if ((tenth > shown || count == 1)); then
      echo "$line"
      shown=$tenth
    fi
  done
}

# ZORV_EMB, started by the library from this folder's own copy, ends on its own once its client
# has gone; wait for that (and end it by its process id if it does not) before the work folder
# goes. Only processes running that copy are looked at, with the shell's own file test (no
# program started per process).
zorvemb_pids() {
  local p
  for p in /proc/[0-9]*; do
    [ "$p/exe" -ef "$work/ZORV_EMB" ] && echo "${p#/proc/}"
  done
}
zorvemb_end() {
  local pids
  [ -n "$work" ] && [ -e "$work/ZORV_EMB" ] || return
  for _ in $(seq 50); do
    pids=$(zorvemb_pids)
    [ -z "$pids" ] && return
    sleep 0.1
  done
  kill $pids 2>/dev/null
}
# What ZORV_EMB said while zorvEmbPDU waited for it in vain (why it could not listen, say), as the
# library's trace at its default flags holds it.
zorvemb_words() {
  local line
  [ -n "$work" ] && [ -f "$work/lib/log.txt" ] || return
  sed -n 's/^.* DPDU   launchClient \(ZORV_EMB[: ].*\)$/\1/p' "$work/lib/log.txt" | while IFS= read -r line; do
    echo "$(basename "$0"): zorvEmbPDU's log: $line" >&2
  done
}

# run_apart <command>...: runs the command in a session of its own and waits for it, giving its
# status. A signal meanwhile ends the script at once (the wait gives way to the trap), and
# demo_end ends the command with every process it started: xvfb-run's own clean-up does not run
# on a signal, and its Xvfb takes a hang-up for a reset; a window's program leaves processes of
# its own (the web client's engine processes, its extensions) that may outlive it.
run_apart() {
  setsid "$@" &
  apart=$!
  wait "$apart"
  local status=$?
  apart_ended=1
  return "$status"
}
# group_alive <group>: true while a process of the process group runs (zombies do not count).
group_alive() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    read -r -a fields <<<"${line##*) }"
    [ "${fields[2]}" = "$1" ] && [ "${fields[0]}" != Z ] && return 0
  done
  return 1
}
# end_apart: ends what run_apart started: the command itself first (before its setsid it is not
# yet a group of its own), then its group, waiting until the group is empty (at most 5 seconds,
# then it is killed).
end_apart() {
  [ -n "$apart" ] || return
  [ -n "$apart_ended" ] || kill -TERM "$apart" 2>/dev/null
  for _ in $(seq 50); do
    group_alive "$apart" || break
    kill -TERM -- "-$apart" 2>/dev/null
    sleep 0.1
  done
  if group_alive "$apart"; then
    kill -KILL -- "-$apart" 2>/dev/null
    for _ in $(seq 50); do
      group_alive "$apart" || break
      sleep 0.1
    done
  fi
  [ -n "$apart_ended" ] || wait "$apart" 2>/dev/null
  apart=""
}

# VORM_KEEP_TREE=1 keeps the work folder (call record, server log) and says where it is. A signal
# that comes meanwhile (Ctrl-C in the last second, a closed terminal or pipe) no longer ends the
# shell: the clean-up finishes, its waits and the programs it starts included.
demo_end() {
  trap '' INT TERM HUP QUIT PIPE
  [ -z "$demo_done" ] || return 0
  end_apart
  [ -z "$aside" ] || rm -rf "$aside"
  zorvemb_end
  release_ports
  zorvemb_words
  [ -n "$work" ] || return
  if [ "${VORM_KEEP_TREE:-0}" = 1 ]; then
    if [ "${demo_tree:-}" = kestrin ]; then
      echo "$(basename "$0"): kept $work: call record $work/simpdu-calls.txt, server log $work/zorv-emb.log" >&2
    else
      echo "$(basename "$0"): kept $work" >&2
    fi
  else
    rm -rf "$work"
  fi
  demo_done=1
}
# demo_signal <status>: a signal's trap. It cleans up itself and then exits: a signal that comes
# as the exit trap begins runs this before the exit trap's first command, and an exit there would
# end the shell with the clean-up not done.
demo_signal() {
  trap '' INT TERM HUP QUIT PIPE
  demo_end
  exit "$1"
}

# The work folder comes first, with the traps that remove it: everything of the run, the build's
# log included, lies in it. A signal that comes while it is made takes effect once its name is
# known (mktemp itself ignores it); from then on HUP, INT, QUIT, TERM and PIPE end the script
# through its clean-up, also while it waits in a command substitution.
work=""
apart=""
apart_ended=""
aside=""  # a folder of the run outside the work folder, removed with it
demo_done=""
signalled=""
signals=(HUP:1 INT:2 QUIT:3 PIPE:13 TERM:15)
for signal in "${signals[@]}"; do
  # shellcheck disable=SC2064
  trap "signalled=$((128 + ${signal#*:}))" "${signal%:*}"
done
work=$(trap '' HUP INT QUIT PIPE TERM && exec mktemp -d) || exit "${signalled:-1}"
trap demo_end EXIT
for signal in "${signals[@]}"; do
  # shellcheck disable=SC2064
  trap "demo_signal $((128 + ${signal#*:}))" "${signal%:*}"
done
[ -z "$signalled" ] || exit "$signalled"

if [ "${VORM_NO_BUILD:-0}" != 1 ]; then
  # A fresh machine gets its packages first; nothing happens when all are installed. Its output
  # goes to standard error: the runtime's demo prints its responses on standard output.
  if ! "$top/scripts/setup.sh" >&2; then
    echo "$(basename "$0"): the set-up (scripts/setup.sh) failed" >&2
    exit 1
  fi
  echo "$(basename "$0"): building the suite in $build (scripts/build.sh)" >&2
  NINJA_STATUS='[%f/%t] ' "$top/scripts/build.sh" 2>&1 | tee "$work/build.log" | build_progress >&2
  if [ "${PIPESTATUS[0]}" -ne 0 ]; then
    echo "$(basename "$0"): the build failed; its last lines:" >&2
    tail -n 30 "$work/build.log" >&2
    exit 1
  fi
  rm -f "$work/build.log"
  echo "$(basename "$0"): built $build" >&2
fi

runtime=$build/RuntimeLibrary/VormRuntime
makeddp=$build/RuntimeLibrary/vorm-make-ddp
programs=("$simpdu" "$zorvpdu" "$zorvemb")
[ "${demo_tree:-}" = kestrin ] || programs+=("$runtime" "$makeddp")
for program in ${needed:-}; do programs+=("$build/$program"); done
require_built "${programs[@]}"
cd "$work"

if [ "${demo_tree:-}" = kestrin ]; then
  export TEMP=$work TMP=$work TMPDIR=$work
  kestrin_tree "$work" || exit 1
  export VORM_REGISTRY=$work/registry.reg
  unset PDU_ROOT_FILE
  return 0
fi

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

# zorvEmbPDU: the library in lib/ with its ini (local-server mode on a free port outside the
# ephemeral range), and one folder up the simulated local server ZORV_EMB, which the library
# starts, with the demo scenario.
claim_port port || exit 1
zorv_tree "$work" "$port" <"$demo/zorv-emb.scenario"

# The sequence's DDP container: the OTX sequence, the module's ODX data and the context.
if ! "$makeddp" "$work/identify.ddp" OTX="$demo/identify.otx" ODX="$demo/engine.odx" \
      CONTEXT="$demo/context.json"; then
  echo "$(basename "$0"): the DDP container could not be made" >&2
  exit 1
fi
container=$(base64 -w0 "$work/identify.ddp")
