#!/usr/bin/env bash
# Takes the README's screenshots of the simulator build under Xvfb: at start,
# during the upload and after success. Writes docs/start.png, docs/upload.png
# and docs/success.png.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--built" ]; then
    bash scripts/setup.sh --screenshots
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build build/release -j "$(nproc)" --target fwupdater-sim
fi

# The rest runs on a private display.
if [ -z "${FW_SCREENSHOT_DISPLAY:-}" ]; then
    FW_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --built
fi

sim=build/release/app/fwupdater-sim_artefacts/Release/fwupdater-sim
work=$(mktemp -d)
report="$work/report.json"
trap 'kill $sim_pid 2>/dev/null || true; rm -rf "$work"' EXIT

# Slow enough that the upload is on screen for a while.
"$sim" --time-scale 0.1 --report "$report" >"$work/sim.log" 2>&1 &
sim_pid=$!

# sed reads all of its input (head would stop early, and the writer die of
# SIGPIPE under pipefail).
window_field() { grep -o "\"$1\": [^,}]*" "$report" 2>/dev/null | sed -n 1p | cut -d' ' -f2- | tr -d '"\r'; }
wait_for() {
    for _ in $(seq 1200); do
        if eval "$1"; then return 0; fi
        sleep 0.05
    done
    echo "screenshots: timed out waiting for: $1" >&2
    cat "$work/sim.log" "$report" >&2 || true
    exit 1
}

wait_for '[ "$(window_field updateEnabled)" = "true" ]'
window=$(xdotool search --sync --onlyvisible --name '^Firmware Updater$' | sed -n 1p)
mkdir -p docs
import -window "$window" docs/start.png

# Click "update" (its centre in the window, as the report gives it) until the upload starts.
button_field() { sed -n '/"updateButton"/,/}/p' "$report" | grep -o "\"$1\": [0-9-]*" | sed -n 1p | cut -d' ' -f2; }
x=$(($(button_field x) + $(button_field width) / 2))
y=$(($(button_field y) + $(button_field height) / 2))
for _ in $(seq 10); do
    xdotool mousemove --window "$window" "$x" "$y" click 1
    sleep 0.5
    [ "$(window_field updateEnabled)" = "false" ] && break
done

wait_for 'awk "BEGIN { exit !($(window_field progress) >= 0.4) }"'
import -window "$window" docs/upload.png

wait_for '[ "$(window_field status)" = "Status: Firmware upgrade successful" ]'
sleep 0.5 # the progress bar glides to its new value on its own timer
import -window "$window" docs/success.png

kill -INT "$sim_pid"
wait "$sim_pid" || true
echo "Wrote docs/start.png, docs/upload.png, docs/success.png"
