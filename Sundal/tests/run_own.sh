#!/bin/sh
# Runs a command with a "devListMutex" name and a search record of its own (two runs at once share
# neither), and removes both afterwards.
HALVO_MUTEX_NAME="sundalJavaHost$$"
HALVO_BT_SIM_RECORD="$(mktemp)" || exit 1
export HALVO_MUTEX_NAME HALVO_BT_SIM_RECORD
"$@"
rc=$?
rm -f "$HALVO_BT_SIM_RECORD" "/dev/shm/$HALVO_MUTEX_NAME.$(id -u)"
exit $rc
