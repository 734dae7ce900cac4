#!/usr/bin/env bash
# The product, `fwupdater --autoupdate --no-window`, against simulated pedals
# that are real USB MIDI devices: each `fwupdater-pedal --usb-gadget` is the
# device side of a configfs MIDI gadget on one of dummy_hcd's two
# controllers, and the same kernel's USB audio driver enumerates it, as it
# would a pedal in the owner's socket. A pedal's restart unplugs its gadget
# and plugs it in again as "Halden55": a real disconnect and re-enumeration.
#
#   usb.sh [--windows FWUPDATER.EXE WINEPREFIX] FWUPDATER FWUPDATER-PEDAL [SCENARIO...]
#
# boots one virtual machine (vm.sh) and runs the given scenarios in it, all
# of them when none is given; FWUPDATER_USB_SCENARIOS (names separated by
# blanks) chooses them too, for `ctest -R vm.usb`. The "windows-" ones need
# the cross-built updater and a Wine prefix made by the same Wine
# (scripts/test-windows.sh makes one); without them they are left out. The logs of each run (the
# updater's console and --log, each pedal's output and the firmware it
# received) stay in FWUPDATER_USB_LOGS, by default build/vm-usb next to the
# programs' build.
#
# Exit status 0 when every scenario run passed; 77 where no virtual machine
# can be started (vm.sh).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
image="$here/../../model/firmware/Halden55-1.0.8.syx"

# The scenarios, in the order they run.
#   limit:  seconds the scenario may take in the guest (an update takes
#           about 81 s there)
#   today:  "fails" where the current port layer is known to fail it; the run
#           reports it as a known failure and does not count it, and fails
#           once it passes, so that the mark goes
scenarios="
# name                           limit today  what it shows
healthy                          200   -      the image arrives byte for byte, the new version is read back, exit 0
unplugged-mid-upload             150   -      a real disconnect after 258 data messages ends the run with 255 within 2 s
two-pedals-updated-one-first     220   -      with a playing pedal plugged in after it, the updated pedal is read back; the other gets no firmware, no version request
two-pedals-updated-one-second    220   -      the same with the playing pedal plugged in first
rawmidi-held-by-another-program  90    -      another program holds the pedal's rawmidi device: the updater says the port is in use and sends nothing
slow-reader                      200   -      a pedal that reads its end every 50 ms still gets the image byte for byte
windows-healthy                  330   -      fwupdater.exe under Wine, through WinMM and Wine's ALSA driver: byte for byte, exit 0
"
known_names=$(awk '!/^#/ && NF { print $1 }' <<<"$scenarios")

field() { awk -v n="$1" -v f="$2" '!/^#/ && $1 == n { print $f }' <<<"$scenarios"; }

if [ "${1:-}" != "--in-guest" ]; then
    windows=() smap=()
    if [ "${1:-}" = "--windows" ]; then
        [ $# -ge 3 ] || { echo "usage: usb.sh --windows FWUPDATER.EXE WINEPREFIX ..." >&2; exit 2; }
        windows=(--windows "$(realpath "$2")" "$(realpath "$3")")
        # Wine's switches into Windows code need a processor without SMAP
        # under qemu's emulation (README.md).
        smap=(--no-smap)
        shift 3
    fi
    [ $# -ge 2 ] || { echo "usage: usb.sh [--windows FWUPDATER.EXE WINEPREFIX] FWUPDATER FWUPDATER-PEDAL [SCENARIO...]" >&2; exit 2; }
    # FWUPDATER may be missing where only "windows-" scenarios run.
    app=$(realpath -m "$1") pedal=$(realpath "$2")
    shift 2
    chosen=("$@")
    [ ${#chosen[@]} -gt 0 ] || read -ra chosen <<<"${FWUPDATER_USB_SCENARIOS:-}"
    if [ ${#chosen[@]} -eq 0 ]; then
        read -ra chosen <<<"$(echo $known_names)"
        [ ${#windows[@]} -gt 0 ] || read -ra chosen <<<"$(printf '%s\n' "${chosen[@]}" | grep -v '^windows-' | tr '\n' ' ')"
    fi
    limit=60
    for name in "${chosen[@]}"; do
        grep -qx -- "$name" <<<"$known_names" || { echo "usb.sh: unknown scenario $name; known: $(echo $known_names)" >&2; exit 2; }
        limit=$((limit + $(field "$name" 2)))
    done
    logs=${FWUPDATER_USB_LOGS:-$(dirname "$(dirname "$pedal")")/vm-usb}
    mkdir -p "$logs" && logs=$(cd "$logs" && pwd -P)
    exec bash "$here/vm.sh" --run-dir "$logs" --timeout "$limit" "${smap[@]}" -- \
        bash "$here/usb.sh" --in-guest "${windows[@]}" "$app" "$pedal" "$logs" "${chosen[@]}"
fi

# In the guest, as root.
shift
windows_exe="" wine_prefix_folder=""
if [ "$1" = "--windows" ]; then
    windows_exe=$2 wine_prefix_folder=$3
    shift 3
fi
app=$1 pedal_program=$2 logs=$3
shift 3

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
seconds_since() { local ms=$(( $(now_ms) - $1 )); echo "$((ms / 1000)).$(printf %03d $((ms % 1000)))"; }

# Waits up to $1 seconds for the command to succeed, asking every 50 ms.
wait_for() {
    local limit=$1; shift
    local i
    for (( i = 0; i < limit * 20; i++ )); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

# The kernel's USB MIDI path: both ends of a cable in one kernel.
booted=$(now_ms)
for m in snd-seq-midi "dummy_hcd num=2" libcomposite usb_f_midi snd-usb-audio; do
    modprobe $m || { echo "FAIL: modprobe $m"; exit 1; }
done
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config || { echo "FAIL: no configfs"; exit 1; }

# Two gadgets, unplugged: pedal<k> on the controller dummy_udc.<k>, its own
# card GADGET<k>. The pedal program writes the product string and plugs in.
gadgets=/sys/kernel/config/usb_gadget
for k in 0 1; do
    g=$gadgets/pedal$k
    mkdir -p $g/strings/0x409 $g/configs/c.1/strings/0x409 $g/functions/midi.usb0
    echo 0x1209 > $g/idVendor; echo 0x0001 > $g/idProduct   # test ids, in no driver's quirk table
    echo 0x0100 > $g/bcdDevice; echo 0x0200 > $g/bcdUSB
    echo "SN$k" > $g/strings/0x409/serialnumber
    echo MIDI > $g/configs/c.1/strings/0x409/configuration; echo 100 > $g/configs/c.1/MaxPower
    echo 1 > $g/functions/midi.usb0/in_ports; echo 1 > $g/functions/midi.usb0/out_ports
    echo "GADGET$k" > $g/functions/midi.usb0/id
    ln -s $g/functions/midi.usb0 $g/configs/c.1/
done
echo "usb: modules and gadgets ready $(seconds_since "$booted") s after the command began"

dir="" failures=() pedal_pids=()

# The host's card of the pedal on controller $1, or nothing while there is none.
host_card() {
    awk -v at="at usb-dummy_hcd.$1-1," 'index($0, at) { print card } { card = $1 }' /proc/asound/cards
}
# The host sees the pedal on controller $1 as a sequencer port (16 + 4 x card).
host_port_up() {
    local card
    card=$(host_card "$1")
    [ -n "$card" ] && grep -q "^Client *$((16 + 4 * card)) " /proc/asound/seq/clients
}
pedal_gone() { [ -z "$(host_card "$1")" ]; }

# start_pedal NAME K ARGS...: the pedal NAME on gadget pedal<K>; returns once
# the host sees it.
start_pedal() {
    local name=$1 k=$2; shift 2
    "$pedal_program" --usb-gadget "$gadgets/pedal$k" --udc "dummy_udc.$k" --record-firmware "$dir/$name.syx" "$@" \
        > "$dir/$name.log" 2>&1 &
    pedal_pids+=($!)
    wait_for 30 grep -q "pedal running" "$dir/$name.log" || { echo "the pedal $name did not start:"; cat "$dir/$name.log"; return 1; }
    wait_for 30 host_port_up "$k" || { echo "the host never saw the pedal $name"; cat /proc/asound/cards; return 1; }
}

# Ends every pedal with Ctrl-C; each prints its record and unplugs.
stop_pedals() {
    local pid
    for pid in "${pedal_pids[@]}"; do
        kill -INT "$pid" 2>/dev/null
        wait_for 20 eval "! kill -0 $pid 2>/dev/null" || { echo "a pedal did not end: killed"; kill -KILL "$pid"; }
        wait "$pid" 2>/dev/null
    done
    pedal_pids=()
}

# run_updater LIMIT [OPTIONS]: the updater to its end, at most LIMIT seconds; sets status.
run_updater() {
    local limit=$1 started
    shift
    started=$(now_ms)
    timeout -s INT "$limit" "$app" --autoupdate --no-window --log "$dir/updater.log" "$@" > "$dir/updater.out" 2>&1
    status=$?
    echo "updater: exit status $status after $(seconds_since "$started") s"
}

# What the pedal NAME says it received: "received N messages (by command: 00 x2 03 x1 ...); mode ..."
record() { grep -m1 "^received " "$dir/$1.log"; }
# How many messages of the command (two hex digits) the pedal NAME received.
count() { record "$1" | grep -o " $2 x[0-9]*" | grep -o "[0-9]*$" || echo 0; }

check() {
    local what=$1; shift
    "$@" || { echo "check failed: $what"; ok=0; }
}
updated_byte_for_byte() {
    local name=$1
    check "$name holds the new version, the image intact and all written" \
        grep -q "mode normal, version 268578817, image intact, 515 data messages written, 0 lost, 1 restarts" "$dir/$name.log"
    check "the erase and data messages $name received are the image's, byte for byte" cmp "$image" "$dir/$name.syx"
    check "$name was asked for its version after its restart" test "$(count "$name" 03)" -ge 1
}
untouched_after_the_upload() {
    local name=$1
    check "$name received no firmware" test "$(count "$name" 51)$(count "$name" 52)" = 00
    check "$name received no version request" test "$(count "$name" 03)" = 0
}

#------------------------------------------------------------------------------
scenario_healthy() {
    # A quarter of the pedal's erase and restart times: the updater waits
    # longer than the pedal needs.
    start_pedal pedal 0 --scenario healthy --time-scale 0.25 || return 1
    run_updater 180
    stop_pedals
    check "exit status 0" test "$status" = 0
    updated_byte_for_byte pedal
}

scenario_unplugged_mid_upload() {
    start_pedal pedal 0 --scenario vanishes-mid-upload || return 1
    "$app" --autoupdate --no-window --log "$dir/updater.log" > "$dir/updater.out" 2>&1 &
    local app_pid=$! started unplugged
    started=$(now_ms)
    wait_for 120 grep -q "gone for good" "$dir/pedal.log" || { echo "the pedal was never unplugged"; kill -INT $app_pid; ok=0; }
    unplugged=$(now_ms)
    wait_for 10 eval "! kill -0 $app_pid 2>/dev/null" || { echo "the updater still runs 10 s after the disconnect"; kill -INT $app_pid; }
    wait $app_pid
    status=$?
    local after=$(( $(now_ms) - unplugged ))
    echo "updater: exit status $status after $(seconds_since "$started") s, $after ms after the disconnect"
    check "the host saw the disconnect" pedal_gone 0
    stop_pedals
    check "exit status 255" test "$status" = 255
    check "ended within 2 s of the disconnect" test "$after" -le 2000
    check "the pedal wrote 258 data messages and no more" grep -q "258 data messages written" "$dir/pedal.log"
}

# two_pedals FIRST SECOND: the pedal to update (in boot mode, on controller
# 0) and a playing one (on controller 1), plugged in in the given order.
two_pedals() {
    local k
    for k in "$@"; do
        case $k in
            0) start_pedal pedal 0 --scenario healthy --time-scale 0.25 || return 1 ;;
            1) start_pedal other 1 --scenario not-in-boot-mode --time-scale 0.25 || return 1 ;;
        esac
    done
    echo "host cards: pedal $(host_card 0), other $(host_card 1)"
    run_updater 200
    stop_pedals
    check "exit status 0" test "$status" = 0
    updated_byte_for_byte pedal
    untouched_after_the_upload other
}
scenario_two_pedals_updated_one_first() { two_pedals 0 1; }
scenario_two_pedals_updated_one_second() { two_pedals 1 0; }

scenario_rawmidi_held_by_another_program() {
    start_pedal pedal 0 --scenario healthy --time-scale 0.25 || return 1
    local node="/dev/snd/midiC$(host_card 0)D0"
    # A program that opens the device directly, as a DAW or a MIDI tool may.
    sleep 600 <> "$node" &
    local holder=$!
    "$app" --list-devices > "$dir/list-devices.out" 2>&1
    echo "--list-devices: exit status $?"
    # With the port in use the run has nothing to update; it may wait for the port.
    run_updater 20
    kill $holder; wait $holder 2>/dev/null
    stop_pedals
    check "--list-devices says the pedal's port is in use" grep -q "Halden55 boot.*in use" "$dir/list-devices.out"
    check "the automatic run says the pedal's port is in use" grep -q "Halden55 boot.*in use" "$dir/updater.out"
    check "nothing reached the pedal" grep -q "^received 0 messages" "$dir/pedal.log"
}

scenario_slow_reader() {
    start_pedal pedal 0 --scenario healthy --time-scale 0.25 --read-every 50 || return 1
    run_updater 180
    stop_pedals
    check "exit status 0" test "$status" = 0
    updated_byte_for_byte pedal
}

# fwupdater.exe --autoupdate under Wine (with a window, as an owner runs it),
# at most $1 seconds; sets status. Wine takes only a prefix its user owns:
# where another user made it, the updater runs as that user, with the
# sequencer opened to all; the pedal stays root's.
run_windows_updater() {
    local limit=$1 started owner as=()
    owner=$(stat -c %u "$wine_prefix_folder")
    # Run from the 9p share, the .exe crashed (README.md); from the guest's own disk it runs.
    cp "$windows_exe" /tmp/fwupdater.exe && chmod a+r /tmp/fwupdater.exe
    chmod a+w "$dir"
    if [ "$owner" != "$(id -u)" ]; then
        chmod a+rw /dev/snd/seq
        as=(setpriv --reuid="$owner" --regid="$(stat -c %g "$wine_prefix_folder")" --clear-groups
            env HOME="$(getent passwd "$owner" | cut -d: -f6)")
    fi
    mkdir -p "/run/user/$owner" && chown "$owner" "/run/user/$owner" && chmod 700 "/run/user/$owner"
    started=$(now_ms)
    "${as[@]}" env XDG_RUNTIME_DIR="/run/user/$owner" xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        . "$1/../../scripts/lib.sh"
        wine_prefix "$2" || exit 1
        # One server for the run; a window manager as on a desktop (without
        # one Wine waits for every hidden window to be withdrawn).
        wineserver -p
        openbox >/dev/null 2>&1 &
        cd /tmp && timeout -k 10 "$3" "$WINELOADER" fwupdater.exe --autoupdate --log "$4/updater.log"
        status=$?
        wineserver -k
        exit $status' wine "$here" "$wine_prefix_folder" "$limit" "$dir" > "$dir/updater.out" 2>&1
    status=$?
    echo "updater (under Wine): exit status $status after $(seconds_since "$started") s"
}

scenario_windows_healthy() {
    [ -n "$windows_exe" ] || { echo "no Windows updater given (usb.sh --windows)"; return 1; }
    start_pedal pedal 0 --scenario healthy --time-scale 0.25 || return 1
    # Wine's first start in the guest takes 1-2 minutes under emulation.
    run_windows_updater 300
    stop_pedals
    check "exit status 0" test "$status" = 0
    updated_byte_for_byte pedal
}

#------------------------------------------------------------------------------
for name in "$@"; do
    dir="$logs/$name"
    rm -rf "$dir"; mkdir -p "$dir"
    today=$(field "$name" 3)
    echo "=== $name: $(awk -v n="$name" '!/^#/ && $1 == n { $1 = $2 = $3 = ""; sub(/^ +/, ""); print }' <<<"$scenarios")"
    started=$(now_ms) ok=1
    "scenario_${name//-/_}" || ok=0
    stop_pedals
    # Whatever a pedal left plugged in goes before the next scenario.
    for k in 0 1; do
        [ -z "$(cat "$gadgets/pedal$k/UDC")" ] || { echo "gadget pedal$k left plugged in"; echo > "$gadgets/pedal$k/UDC"; ok=0; }
    done
    for f in "$dir"/*.log "$dir"/*.out; do
        [ -f "$f" ] && { echo "--- $(basename "$f"):"; tail -n 12 "$f"; }
    done
    took=$(seconds_since "$started")
    if [ "$ok" = 1 ] && [ "$today" = fails ]; then
        echo "PASSES NOW: $name ($took s): it is marked as known to fail; remove the mark in usb.sh's table"
        failures+=("$name")
    elif [ "$ok" = 1 ]; then
        echo "PASS: $name ($took s)"
    elif [ "$today" = fails ]; then
        echo "KNOWN FAILURE: $name ($took s)"
    else
        echo "FAIL: $name ($took s)"
        failures+=("$name")
    fi
done

[ ${#failures[@]} -eq 0 ] || { echo "failed: ${failures[*]}"; exit 1; }
echo "all passed"
