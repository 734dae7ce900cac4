#!/usr/bin/env bash
# Takes the README's screenshots of the simulator build under Xvfb: at start,
# during the upload and after success. Writes docs/start.png, docs/upload.png
# and docs/success.png. With --windows, the Windows build (fwupdater-sim.exe)
# under Wine at start, with the title bar and frame Wine draws as Windows
# does: docs/windows-start.png. Only that one: under Wine the framework's
# window shows its first picture throughout. JUCE 7.0.5 paints what changed
# on the display's vertical blank (IDXGIOutput::WaitForVBlank), which Wine 8
# does not implement; on Windows the window follows the update.
#
#   scripts/screenshots.sh [--windows] [--built]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/lib.sh

windows=0
built=0
for a in "$@"; do
    case "$a" in
        --windows) windows=1 ;;
        --built) built=1 ;;
        *) echo "unknown option $a" >&2; exit 2 ;;
    esac
done

if [ "$built" = 0 ]; then
    bash scripts/setup.sh --screenshots
    if [ "$windows" = 1 ]; then
        bash scripts/build-windows.sh --no-package # Wine and openbox included
    else
        cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
        cmake --build build/release -j "$(nproc)" --target fwupdater-sim
    fi
fi

# The rest runs on a private display.
under_xvfb 1280x1024x24 "$0" --built "$@"

work=$(mktemp -d)
report="$work/report.json"
mkdir -p docs

if [ "$windows" = 0 ]; then
    prefix=""
    trap 'kill $sim_pid 2>/dev/null || true; rm -rf "$work"' EXIT
    # Slow enough that the upload is on screen for a while.
    build/release/sim/fwupdater-sim_artefacts/Release/fwupdater-sim --time-scale 0.1 --report "$report" \
        >"$work/sim.log" 2>&1 &
    sim_pid=$!
else
    prefix="windows-"
    export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    wine=/usr/lib/wine/wine64
    export WINELOADER=$wine
    # A window manager runs, as on a desktop.
    openbox >/dev/null 2>&1 &
    openbox_pid=$!
    trap 'wineserver -k 2>/dev/null || true; kill $openbox_pid 2>/dev/null || true; rm -rf "$work"' EXIT
    "$wine" wineboot -u >"$work/wineboot.log" 2>&1
    # Windows draws a window's title bar and frame itself: so does Wine when
    # it asks the window manager for none.
    "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
    cp build/windows/sim/fwupdater-sim_artefacts/*/fwupdater-sim.exe "$work/"
    (cd "$work" && exec "$wine" fwupdater-sim.exe --time-scale 0.1 --report report.json >sim.log 2>&1) &
fi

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
shoot() {
    sleep 0.5 # the window's paint
    import -window "$window" "docs/${prefix}$1.png"
}
shoot start
if [ "$windows" = 1 ]; then
    echo "Wrote docs/windows-start.png"
    exit 0
fi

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
shoot upload

wait_for '[ "$(window_field status)" = "Status: Firmware upgrade successful" ]'
sleep 0.5 # the progress bar glides to its new value on its own timer
shoot success

kill -INT "$sim_pid"
wait "$sim_pid" || true
echo "Wrote docs/start.png, docs/upload.png, docs/success.png"
