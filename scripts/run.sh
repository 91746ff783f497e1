#!/usr/bin/env bash
# The suite's main job: builds what is needed, then starts the web client VormNativeClient on the
# small workshop page shipped with its tests. A copy of the program lies in a temp folder with the
# extension manifest "Runtime.json" beside it, which names the built VormRuntime (through a shell
# that records its exit status). The page asks
# "VormHost" for its versions, lists the suppliers and takes the first, zorvEmbPDU, whose
# simulated local server ZORV_EMB serves the demo module; it selects the module, loads the demo sequence's DDP container, runs it and shows its progress and
# result. With a display the window stays until it is closed. Without one the client runs under
# Xvfb: the script waits for the page's result, writes a screenshot ($VORM_SCREENSHOT, else
# <build>/workshop-demo.png) and closes the window. The page's steps are printed at the end; the
# exit code is 0 when the sequence's result arrived and, without a display, its screenshot was
# written (else the screenshot tool says why). A failed page's reason (the runtime's end, when it
# ended) goes to standard error, with "Screenshot of the failure:" when one was written; the file
# at the screenshot's path is this run's or none. scripts/run-runtime.sh shows the runtime alone
# on its pipes.
# The build folder is $VORM_BUILD_DIR, else build/; scripts/setup.sh installs what the machine
# lacks and scripts/build.sh configures and builds it first, unless VORM_NO_BUILD=1 uses it as
# it is. VORM_KEEP_TREE=1 keeps the temp folder.
set -uo pipefail
needed="NativeClient/VormNativeClient NativeClient/vorm-nc-screenshot"
# shellcheck source=scripts/demo-setup.sh
. "$(dirname "$(readlink -f "$0")")/demo-setup.sh"

# The program beside its manifest, with its render library and resources.
app=$work/client
mkdir -p "$app" "$work/page" "$work/home"
cp "$build/NativeClient/VormNativeClient" "$app/"
ln -s "$build/NativeClient/VormNativeClient-render" "$app/VormNativeClient-render"
ln -s "$build/NativeClient/resources" "$app/resources"
# The manifest names the runtime through a shell that records its exit status (the page learns
# only that it ended): the shell holds the runtime's pipes until the status is written.
# shellcheck disable=SC2016
printf '#!/bin/bash\n%q "$@"\nstatus=$?\necho "$status" >%q\nexit "$status"\n' "$runtime" \
  "$work/runtime-status" >"$app/VormRuntime"
chmod +x "$app/VormRuntime"
cat >"$app/Runtime.json" <<JSON
{"name": "Runtime", "description": "Sequence runtime", "path": "$app/VormRuntime", "type": "stdio",
 "parameters": ["develop", "docroot", "logpath", "clearlogs"]}
JSON
cp "$top/NativeClient/tests/www/workshop.html" "$top/NativeClient/tests/www/vorm-extension.js" "$work/page/"
printf 'var DemoContainer = "%s";\n' "$container" >"$work/page/demo-data.js"

# The developer gate of the build's default settings opens "--url"; the browser's own data
# stays in the work folder.
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\KYD\\Tq5081]\r\n"Settings"="vorm-developer-test"\r\n\r\n' >>"$VORM_REGISTRY"
export XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache
url="file://$work/page/workshop.html"
log=$work/Harlund/Vorm/NativeClient/browser.log

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "VormNativeClient: the workshop demo; close the window to end"
  run_apart "$app/VormNativeClient" --url="$url" --windowsize=1200,800
  screenshot=""
else
  screenshot=${VORM_SCREENSHOT:-$build/workshop-demo.png}
  # The file there is this run's or none.
  rm -f -- "$screenshot"
  # xvfb-run passes the path of its authority file, made under $TMPDIR, to Xvfb unquoted: under a
  # path with a blank it gets a folder of its own in /tmp.
  xvfb_tmp=$work
  case $work in *[[:space:]*?[]*)
    if ! aside=$(mktemp -d /tmp/vorm-xvfb.XXXXXXXXXX); then
      echo "run.sh: xvfb-run cannot give a display under TMPDIR=${work%/*} (its path holds a blank)," \
        "and no folder could be made in /tmp; name a TMPDIR without blanks" >&2
      exit 1
    fi
    xvfb_tmp=$aside ;;
  esac
  echo "VormNativeClient under Xvfb: the workshop demo"
  # The screenshot shows the page's result: its header turns green (done) or red (failed) in the
  # step that shows the result.
  # shellcheck disable=SC2016
  run_apart env TMPDIR="$xvfb_tmp" xvfb-run -a -s "-screen 0 1200x800x24" bash -c '
    export TMPDIR=$6
    "$1" --url="$2" --windowsize=1200,800 --windowpos=0,0 &
    client=$!
    "$3" "$4" 180 10,10 2f9e5a="Workshop demo: done" b3261e="Workshop demo: failed" >"$5"
    shot=$?
    [ "$shot" -eq 0 ] || kill "$client"
    wait "$client"
    exit "$shot"' _ "$app/VormNativeClient" "$url" "$build/NativeClient/vorm-nc-screenshot" "$screenshot" \
    "$work/caption" "$work"
  shot=$?
fi

# steps <pattern>: the texts of the page's steps, as the client logged them, that match the
# pattern (of sed).
steps() { sed -n "s/.*NativeClient::OnConsoleMessage:demo: \\($1\\): workshop\\.html:[0-9]*\$/\\1/p" "$log" 2>/dev/null; }
echo "The page's steps:"
steps '.*' | sed 's/^/  /'
caption=""
[ -z "$screenshot" ] || read -r caption 2>/dev/null <"$work/caption"
if [ -n "$(steps 'done: .*')" ]; then
  [ -n "$screenshot" ] || exit 0
  if [ "$shot" -eq 0 ] && [ "$caption" = "Workshop demo: done" ]; then
    echo "Screenshot: $screenshot"
    exit 0
  fi
  echo "run.sh: no screenshot of the result was written to $screenshot" >&2
  exit 1
fi
failure=$(steps 'failed: .*' | head -n 1)
if [ -n "$failure" ]; then
  status=""
  if [ -n "$(steps 'the runtime ended')" ] && read -r status 2>/dev/null <"$work/runtime-status" &&
     [[ $status =~ ^[0-9]+$ ]]; then
    if ((status > 128)); then
      failure="$runtime ended without a final response: signal $((status - 128)) (SIG$(kill -l $((status - 128))))"
    else
      failure="$runtime ended without a final response: exit code $status"
    fi
  else
    failure=${failure#failed: }
  fi
  echo "run.sh: the demo failed: $failure" >&2
  if [ -n "$screenshot" ] && [ "$shot" -eq 0 ] && [ "$caption" = "Workshop demo: failed" ]; then
    echo "Screenshot of the failure: $screenshot"
  fi
  exit 1
fi
echo "run.sh: the demo page did not reach the sequence's result" >&2
exit 1
