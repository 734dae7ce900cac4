#!/usr/bin/env bash
# A Linux screen reader reads the window over the accessibility bus: on a
# private session bus with at-spi2-core's bus and registry, Orca's library
# (pyatspi, atspi_reader.py) finds the application and its windows, reads
# every line, button and the progress, presses "update" and hears the
# outcome announced. Without an accessibility bus (no session bus, or one
# without at-spi2-core) the window comes up as fast and nothing is said about
# a bus; the start-up times of the three are printed side by side.
set -u
. "$(dirname "$0")/common.sh"
under_xvfb 1280x1024x24 "$0" "$@"
sim=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
daemons=()
cleanup() {
    local pid
    for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
unset AT_SPI_BUS_ADDRESS
export XDG_RUNTIME_DIR=$work # no bus of the machine's found there

# Starts a session bus with the configuration $1; sets bus_address.
start_session_bus() {
    local out
    out=$(dbus-daemon --config-file="$1" --fork --print-address=1 --print-pid=1) || fail "no session bus"
    bus_address=$(sed -n 1p <<<"$out")
    daemons+=("$(sed -n 2p <<<"$out")")
}

# A session bus that starts nothing: a desktop without at-spi2-core.
cat >"$work/bare.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
start_session_bus "$work/bare.conf"; bare_bus=$bus_address
start_session_bus /usr/share/dbus-1/session.conf; a11y_bus=$bus_address

# Starts the simulator on the session bus $1 (empty: none) with options
# $2...; sets pid, and startup_ms to the time until its window is on the display.
start_sim() {
    local bus=$1 start i; shift
    start=$(date +%s%N)
    DBUS_SESSION_BUS_ADDRESS=${bus:-unix:path=$work/none} "$sim" "$@" >"$work/out" 2>"$work/err" &
    pid=$!
    for (( i = 0; i < 1000; i++ )); do
        [ -n "$(xdotool search --onlyvisible --name '^Firmware Updater$' 2>/dev/null)" ] && break
        kill -0 "$pid" 2>/dev/null || fail "the simulator ended before its window came: $(cat "$work/err")"
        sleep 0.01
    done
    (( i < 1000 )) || fail "no window after 10 s or more"
    startup_ms=$(( ($(date +%s%N) - start) / 1000000 ))
}

stop_sim() {
    kill -TERM "$pid"
    wait_for_exit "$pid" 10
    [ "$exit_status" = 0 ] || fail "the simulator ended with $exit_status: $(cat "$work/err")"
    # Nothing about a bus is logged where there is none, nor where there is one.
    if grep -iE "bus|a11y|at-spi|accessib" "$work/err"; then
        fail "the simulator logged about the bus ($1)"
    fi
}

median() { sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

# The read, first: it also starts at-spi2-core's bus launcher, whose first
# start is not the program's start-up.
start_sim "$a11y_bus" --pedal healthy --time-scale 0.1
DBUS_SESSION_BUS_ADDRESS=$a11y_bus /usr/bin/python3 "$here/atspi_reader.py" >"$work/reader" 2>&1
reader_status=$?
cat "$work/reader"
# The accessibility bus's launcher and its daemons end with the session bus.
launcher=$(DBUS_SESSION_BUS_ADDRESS=$a11y_bus dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
           org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.Bus 2>/dev/null | awk '{print $2}')
[ -n "$launcher" ] && daemons+=("$launcher")
stop_sim "with the accessibility bus"
[ "$reader_status" = 0 ] || fail "the screen reader's read of the window failed (above)"
grep -q "Firmware upgrade successful" <<<"$(grep '^announcements:' "$work/reader")" \
    || fail "the outcome was not announced"

# Start-up, five times each, side by side.
declare -A times
for case in none bare a11y; do
    runs=()
    for (( n = 0; n < 5; n++ )); do
        case $case in
            none) start_sim "" --pedal healthy ;;
            bare) start_sim "$bare_bus" --pedal healthy ;;
            a11y) start_sim "$a11y_bus" --pedal healthy ;;
        esac
        runs+=("$startup_ms")
        stop_sim "$case"
    done
    times[$case]=$(printf '%s\n' "${runs[@]}" | median "${runs[@]}")
    echo "start-up to the window, $case: ${runs[*]} ms (median ${times[$case]})"
done
echo "| no session bus | session bus without at-spi2-core | accessibility bus |"
echo "| ${times[none]} ms | ${times[bare]} ms | ${times[a11y]} ms |"
