#!/usr/bin/env bash
# Starts the D-PDU API test application Kestrin on a simulated tree: scripts/demo-setup.sh lays
# out in a temp folder the root file (found through the folder's registry file), the module and
# cable descriptions, SimPDU with its scenario and call record (simpdu-calls.txt) and zorvEmbPDU
# with its local server. Prints the folder as the first line, runs Kestrin there (arguments are
# passed on) and exits with Kestrin's status; the folder is removed afterwards, unless
# VORM_KEEP_TREE=1 keeps it (the script then names the call record and the server log).
# It first sets up the machine (scripts/setup.sh) and builds (scripts/build.sh), unless
# VORM_NO_BUILD=1 uses the build folder ($VORM_BUILD_DIR, else build/) as it is.
set -u  # no -e: the tear-down trap of demo-setup.sh tests commands that fail
demo_tree=kestrin
needed=testapp/Kestrin
# shellcheck source=scripts/demo-setup.sh
. "$(dirname "$(readlink -f "$0")")/demo-setup.sh"
echo "$work"
# Kestrin's arguments mean what they mean in the folder the script was started in. It runs in a
# session of its own, which the clean-up ends whole: a signal ends the script while the window is
# open.
cd "$origin" || exit 1
run_apart "$build/testapp/Kestrin" "$@"
exit
