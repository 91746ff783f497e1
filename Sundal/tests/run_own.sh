#!/bin/sh
# Runs a command with a "devListMutex" name and a search record of its own (two runs at once share
# neither), and removes both afterwards. With "--usb <VCI program> <instance>... --" first, each
# instance is plugged as an echoing simulated USB VCI in a private bus folder for the run.
HALVO_MUTEX_NAME="sundalJavaHost$$"
HALVO_BT_SIM_RECORD="$(mktemp)" || exit 1
export HALVO_MUTEX_NAME HALVO_BT_SIM_RECORD
vcis=""
bus=""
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
rm -f "$HALVO_BT_SIM_RECORD" "/dev/shm/$HALVO_MUTEX_NAME.$(id -u)"
exit $rc
