#!/usr/bin/env bash
# The product, `fwupdater --autoupdate`, on a real ALSA sequencer against the
# pedal simulator in its own process; runs inside the virtual machine.
#
#   product.sh healthy|no-pedal|not-in-boot-mode|port-held FWUPDATER FWUPDATER-PEDAL
#
# port-held needs the kernel rawmidi device of vm.sh --serial-midi.
#
# The updater runs at real time (20 s erase wait, 516 messages 125 ms apart);
# the pedal may be faster than a real one where the updater only waits for it.
set -u
case_name=$1 app=$2 pedal_program=$3

fail() { echo "FAIL: $*"; [ -n "${pedal_log:-}" ] && { echo "--- pedal:"; cat "$pedal_log"; }; exit 1; }

. "$(dirname "$0")/../../scripts/lib.sh"
under_xvfb 1024x768x24 "$0" "$@"

pedal_pid="" pedal_log=""
start_pedal() {
    pedal_log=$(mktemp)
    "$pedal_program" "$@" > "$pedal_log" 2>&1 &
    pedal_pid=$!
    for (( i = 0; i < 600; i++ )); do
        grep -q "pedal running" "$pedal_log" && return 0
        kill -0 "$pedal_pid" 2>/dev/null || break
        sleep 0.05
    done
    fail "the pedal did not start"
}

# Ends the pedal with Ctrl-C; it then prints its record.
stop_pedal() {
    kill -INT "$pedal_pid"
    wait "$pedal_pid"
    echo "--- pedal:"
    cat "$pedal_log"
}

# Runs the updater to its end (at most $1 seconds); sets status.
run_updater() {
    local started=$(date +%s%N)
    timeout -s INT "$1" "$app" --autoupdate > /dev/null 2>&1
    status=$?
    echo "updater: exit status $status after $(( ($(date +%s%N) - started) / 1000000 )) ms"
}

case "$case_name" in
    healthy)
        # A quarter of the pedal's erase, flash-write and restart times: the
        # updater waits longer than the pedal needs, so this only leaves
        # room for the slow guest.
        start_pedal --scenario healthy --time-scale 0.25
        run_updater 240
        stop_pedal
        [ "$status" = 0 ] || fail "exit status $status, expected 0"
        grep -q "mode normal, version 268578817, image intact, 515 data messages written, 0 lost, 1 restarts" "$pedal_log" \
            || fail "the pedal does not hold the new version"
        ;;
    no-pedal)
        run_updater 60
        [ "$status" = 255 ] || fail "exit status $status, expected 255"
        ;;
    not-in-boot-mode)
        start_pedal --scenario not-in-boot-mode
        "$app" --autoupdate > /dev/null 2>&1 &
        app_pid=$!
        for (( i = 0; i < 1200; i++ )); do
            grep -q "identity request answered" "$pedal_log" && break
            kill -0 "$app_pid" 2>/dev/null || fail "the updater ended by itself"
            sleep 0.05
        done
        grep -q "identity request answered" "$pedal_log" || fail "the updater never asked for the pedal's identity"
        # Time for an update to begin, were it going to.
        sleep 5
        kill -0 "$app_pid" 2>/dev/null || fail "the updater ended by itself"
        kill -INT "$app_pid"
        wait "$app_pid"
        status=$?
        echo "updater: exit status $status after SIGINT"
        stop_pedal
        # Ended without an update: a failure, with nothing sent.
        [ "$status" = 255 ] || fail "exit status $status after SIGINT, expected 255"
        # Asked once: while the port lists stay the same the updater only
        # reads them, and the pedal hears nothing more.
        grep -Eq "received 1 messages \(by command: 00 x1\); mode normal, version 268578570, image not intact, 0 data messages written" "$pedal_log" \
            || fail "the pedal received more than one identity request"
        ;;
    port-held)
        # `--list-devices` while another program holds the device's rawmidi
        # node, as a DAW may: the sequencer refuses the updater's connection.
        free=$("$app" --list-devices 2>&1)
        echo "--- listing, the device free:"; echo "$free"
        exec 3<> /dev/snd/midiC0D0 || fail "cannot open the rawmidi device"
        held=$("$app" --list-devices 2>&1)
        exec 3>&-
        echo "--- listing, the device held:"; echo "$held"
        grep -qx "Serial MIDI 1: no answer" <<<"$free" || fail "the free port was not asked"
        grep -qx "Serial MIDI 1: cannot be opened (in use by another program?)" <<<"$held" \
            || fail "the held port is not named as in use"
        ;;
    *)
        echo "unknown case $case_name"; exit 2 ;;
esac
echo "PASS: $case_name"
