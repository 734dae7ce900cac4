#!/usr/bin/env bash
# The Windows product, `fwupdater.exe --autoupdate`, unmodified, under Wine on
# the guest's ALSA sequencer: it reaches the pedal simulator (the Linux
# `fwupdater-pedal`, in its own process) through the Windows MIDI API and
# Wine's ALSA driver. Runs inside the virtual machine (vm.sh --no-smap), in
# one boot:
#   1. no pedal: the run must end with 255 (-1);
#   2. a healthy pedal and 3. one whose ports are named apart: the run must
#      end with 0 and the pedal must hold the new version and the whole
#      image, every data message written, none lost;
#   4. a pedal unplugged in the middle of the upload: the run must end with
#      255, and the log says how the product learnt of it;
#   5. the healthy pedal again, without --log: the pedal must receive what
#      it received in 2, message for message (the support log only watches).
#
#   windows.sh FWUPDATER_EXE FWUPDATER_PEDAL WINEPREFIX OUT_DIR
#
# WINEPREFIX is one made on the host (wineboot) by the same Wine; the guest's
# writes to it stay in the guest. The updater's support logs (--log) and the
# pedal's output land in OUT_DIR.
set -u
exe=$1 pedal_program=$2 prefix=$3 out=$4

# The guest runs this as root, but Wine takes only a prefix its user owns:
# where another user made it, everything runs as that user, with the
# sequencer opened to all.
owner=$(stat -c %u "$prefix")
if [ "$(id -u)" != "$owner" ]; then
    chmod a+rw /dev/snd/seq
    mkdir -p "/run/user/$owner" && chown "$owner" "/run/user/$owner"
    home=$(getent passwd "$owner" | cut -d: -f6)
    exec setpriv --reuid="$owner" --regid="$(stat -c %g "$prefix")" --clear-groups \
        env HOME="${home:-/tmp}" bash "$0" "$@"
fi

. "$(dirname "$0")/../../scripts/lib.sh"
under_xvfb 1024x768x24 "$0" "$@"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export WINEPREFIX=$prefix
export WINEDEBUG=${FW_VM_WINEDEBUG:--all}
# No Mono or Gecko prompt; a crash ends the program with its fault instead of
# waiting in Wine's debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export XDG_RUNTIME_DIR=/run/user/$(id -u)
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
wine=/usr/lib/wine/wine64

# Run from a 9p share, the .exe crashed in the trial (a jump just past its
# code section); from the guest's own disk it runs.
cp "$exe" /tmp/fwupdater.exe || { echo "FAIL: cannot copy $exe"; exit 1; }

# One server for both runs; a window manager as on a desktop (without one
# Wine waits for every hidden window to be withdrawn).
wineserver -p
openbox >/dev/null 2>&1 &

# Runs the updater to its end (at most $2 seconds), with --log unless $3 is
# "unlogged"; sets status and elapsed_ms.
run_updater() {
    local name=$1 limit=$2 started log=(--log "$out/$1.log")
    [ "${3:-}" = unlogged ] && log=()
    started=$(date +%s%N)
    (cd /tmp && timeout -k 10 "$limit" "$wine" fwupdater.exe --autoupdate "${log[@]}" > "$out/$name.out" 2>&1)
    status=$?
    elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
    echo "updater ($name): exit status $status after $elapsed_ms ms"
}

#------------------------------------------------------------------------------
# Wine's first start in the guest is its slowest (1-2 minutes under
# emulation): this run pays it.
run_updater no-pedal 240
if [ "$status" = 255 ]; then
    echo "PASS: no pedal on the sequencer: exit status 255"
else
    fail "no pedal on the sequencer: exit status $status, expected 255"
    tail -n 20 "$out/no-pedal.out"
fi

#------------------------------------------------------------------------------
# The pedal's own waits (erase, flash writes, restart) at a quarter: the
# updater, at real time, waits longer than the pedal needs whatever the scale,
# so this only leaves room for the slow guest. Sets status, elapsed_ms and
# record (the pedal's own account of what it received).
run_with_pedal() {
    local name=$1 scenario=$2 limit=$3 logging=${4:-}
    pedal_log=$out/pedal-$name.out
    record=""
    "$pedal_program" --scenario "$scenario" --time-scale 0.25 > "$pedal_log" 2>&1 &
    pedal_pid=$!
    for (( i = 0; i < 600; i++ )); do
        grep -q "pedal running" "$pedal_log" && break
        kill -0 "$pedal_pid" 2>/dev/null || break
        sleep 0.05
    done
    if ! grep -q "pedal running" "$pedal_log"; then
        fail "$name: the pedal did not start"
        cat "$pedal_log"
        status=none
        return
    fi
    run_updater "$name" "$limit" "$logging"
    kill -INT "$pedal_pid"
    wait "$pedal_pid"
    record=$(grep "^received" "$pedal_log")
    echo "pedal ($name): $record"
}

show_logs() {
    echo "--- updater's log ($1):"; tail -n 40 "$out/$1.log"; echo "--- pedal:"; tail -n 40 "$out/pedal-$1.out"
}

intact="version 268578817, image intact, 515 data messages written, 0 lost, 1 restarts"

# 2. A healthy pedal, and 3. one whose input and output are named apart.
healthy_record=""
for run in healthy:healthy names-differ:names-differ; do
    name=${run%%:*}
    run_with_pedal "$name" "${run#*:}" 300
    [ "$status" = none ] && continue
    if [ "$status" != 0 ]; then
        fail "$name: exit status $status, expected 0"; show_logs "$name"
    elif ! grep -q "mode normal, $intact" <<<"$record"; then
        fail "$name: exit status 0 but the pedal does not hold the new version and the whole image"; show_logs "$name"
    else
        echo "PASS: $name: the new version, the image byte for byte (515 data messages, none lost), exit status 0"
    fi
    [ "$name" = healthy ] && healthy_record=$record
done

# 4. Unplugged in the middle of the upload: the run must end with 255, the
# pedal must have received nothing after its ports went, and the log says
# how the product learnt of it (a failed send or the port list).
run_with_pedal unplugged vanishes-mid-upload 300
if [ "$status" != none ]; then
    gone=$(grep -m1 "gone for good" "$pedal_log")
    noticed=$(grep -m1 -E "send failed|no longer listed" "$out/unplugged.log")
    last_sent=$(grep "sent data message" "$out/unplugged.log" | tail -n 1)
    echo "pedal (unplugged): $gone"
    echo "updater (unplugged): last sent: $last_sent"
    echo "updater (unplugged): noticed: ${noticed:-nothing}"
    if [ "$status" != 255 ]; then
        fail "unplugged: exit status $status, expected 255"; show_logs unplugged
    elif ! grep -q "258 data messages written" <<<"$record"; then
        fail "unplugged: the pedal's record is not the 258 data messages before it went"; show_logs unplugged
    else
        echo "PASS: unplugged mid-upload: exit status 255 after $elapsed_ms ms"
    fi
fi

# 5. The healthy pedal without --log: the same messages as with it.
run_with_pedal healthy-unlogged healthy 300 unlogged
if [ "$status" != none ]; then
    if [ "$status" != 0 ]; then
        fail "healthy without --log: exit status $status, expected 0"; tail -n 40 "$out/healthy-unlogged.out"
    elif [ -z "$healthy_record" ] || [ "$record" != "$healthy_record" ]; then
        fail "healthy without --log: the pedal received '$record', with --log '$healthy_record'"
    else
        echo "PASS: healthy with and without --log: the pedal received the same ($record), exit status 0"
    fi
fi

wineserver -k 2>/dev/null
# A program killed by a signal: the kernel's line names the library and the
# address of the fault.
[ "$failures" = 0 ] || dmesg | grep -i -A2 "segfault\|general protection\|trap" | tail -n 10
[ "$failures" = 0 ]
