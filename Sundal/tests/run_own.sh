#!/bin/sh
# Runs a command with a "devListMutex" name and a search record of its own (two runs at once share
# neither), and removes both afterwards. With "--usb <VCI program> <instance>... --" first, each
# instance is plugged as an echoing simulated USB VCI in a private bus folder for the run. With
# "--bt <stack library> <adapter library>" first, these two are the first stack and its adapter.
# HALVO_BT_SIM_DROP_FILE names a file that, once made, drops every Bluetooth connection.
HALVO_MUTEX_NAME="sundalJavaHost$$"
HALVO_BT_SIM_RECORD="$(mktemp)" || exit 1
HALVO_BT_SIM_DROP_FILE="$HALVO_BT_SIM_RECORD.drop"
export HALVO_MUTEX_NAME HALVO_BT_SIM_RECORD HALVO_BT_SIM_DROP_FILE
vcis=""
bus=""
layout=""
if [ "$1" = "--bt" ]; then
    layout=$(mktemp -d) || exit 1
    cp "$2" "$layout/libWBTAPI.so" && cp "$3" "$layout/libPemberl32.so" || exit 1
    LD_LIBRARY_PATH=$layout
    export LD_LIBRARY_PATH
    shift 3
fi
if [ "$1" = "--usb" ]; then
    program=$2
    shift 2
    bus=$(mktemp -d) || exit 1
    VORM_USB_SIM_DIR=$bus
    export VORM_USB_SIM_DIR
    while [ "$1" != "--" ]; do
        # The program prints the VCI's path once it is plugged: reading that line waits for it.
        mkfifo "$bus/ready"
        "$program" "$bus" "$1" >"$bus/ready" &
        vcis="$vcis $!"
        read -r path <"$bus/ready" || { echo "FAILED: simulated USB VCI $1"; kill $vcis; exit 1; }
        rm -f "$bus/ready"
        shift
    done
    shift
fi
"$@"
rc=$?
for pid in $vcis; do
    kill "$pid"
    wait "$pid"
done
[ -n "$bus" ] && rm -rf "$bus"
[ -n "$layout" ] && rm -rf "$layout"
rm -f "$HALVO_BT_SIM_RECORD" "$HALVO_BT_SIM_DROP_FILE" "/dev/shm/$HALVO_MUTEX_NAME.$(id -u)"
exit $rc
