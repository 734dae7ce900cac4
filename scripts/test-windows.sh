#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh) and runs them
# under Wine, in a fresh Wine prefix under build/windows/wine, under Xvfb:
#   - fwtests.exe's unit and in-process tests, each test a process of its
#     own, through CTest in build/windows (Wine is the cross build's
#     emulator: scripts/wine.sh), FW_WINDOWS_TEST_JOBS (default 4) at once,
#     beside the checks below: they wait on their driven clocks' hand-overs
#     far more than they compute;
#   - fwupdater-sim.exe --autoupdate: a healthy pedal must receive the image
#     byte for byte and the run end with 0; a pedal that never comes back
#     after the update must end the run with 255 (-1);
#   - a second fwupdater-sim.exe while one runs must end at once with 255;
#   - fwupdater.exe --autoupdate with no MIDI device must end with 255, as
#     the Linux shell sees it (and, installed, -1 as cmd's ERRORLEVEL);
#   - a click on "Update" starts the update (openbox runs as the window
#     manager throughout);
#   - log-off and shut-down as Windows asks the window (tests/windows/
#     SessionProbe.cpp): before the update WM_QUERYENDSESSION gets TRUE and
#     the automatic run ends with 255, nothing sent; during the upload it
#     gets FALSE and the run goes on; a WM_ENDSESSION then ends it with 255
#     and the interrupted line in the log;
#   - a screen reader's questions from another process (tests/windows/
#     UiaProbe.cpp): the window answers WM_GETOBJECT for the UI Automation
#     root, and names itself and its controls as far as Wine answers;
#   - the installer (when built): a silent upgrade over an older version,
#     refused while the updater runs, the installed program's failure code,
#     silent uninstall, nothing left (packaging/windows/installer-test.sh);
#   - fwupdater.exe --autoupdate, unmodified, on a real ALSA sequencer in a
#     virtual machine (tests/vm/windows.sh): without a pedal it ends with
#     255; against the pedal simulator it updates it and ends with 0; and
#     the same through the kernel's USB MIDI driver, against the simulator
#     as a USB MIDI device (tests/vm/usb.sh). Skipped (one line
#     "SKIPPED: ...") where no virtual machine can start or no Linux build of
#     the pedal simulator is there.
#
#   scripts/test-windows.sh [--no-build]
#
# Prints "time: STEP SECONDS" for each step, "PASS: ..." or "FAIL: ..." for
# each check, and ends with the checks that failed, if any. (The measurements
# of the message thread's answers under Wine are the benchmarks':
# bench/run.py --only windows_responsiveness.)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/lib.sh

build_first=1
for a in "$@"; do
    case "$a" in
        --no-build) build_first=0 ;;
        *) echo "unknown option $a" >&2; exit 2 ;;
    esac
done

step_started=0
begin() { step_name=$1; step_started=$(date +%s%N); echo "== $1"; }
end() { local ms=$(( ($(date +%s%N) - step_started) / 1000000 )); printf 'time: %s %d.%d\n' "$step_name" $((ms / 1000)) $((ms % 1000 / 100)); }

if [ -z "${FW_UNDER_XVFB:-}" ] && [ "$build_first" = 1 ]; then
    bash scripts/build-windows.sh || { echo "FAILED: the build"; exit 1; }
fi
# Everything else runs on a private X display.
under_xvfb 1280x1024x24 "$0" --no-build

build=$root/build/windows
run=$build/wine
image=$(ls "$root"/model/firmware/*.syx)

# wait_for_exit PID SECONDS, shared with the process tests (sourced first:
# its own fail, which ends the script, is replaced below by one that goes on).
. "$root/tests/process/common.sh"

failed=()
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failed+=("$step_name"); }

# The simulator's report, through its one reader (scripts/simreport.py):
#   report wait FILE SECONDS CONDITION...; report get FILE FIELD;
#   report count FILE COMMAND...; report image FILE IMAGE.
report() { python3 "$root/scripts/simreport.py" "$@"; }
received_is_the_image() { report image "$1" "$image"; }

#------------------------------------------------------------------------------
begin prefix
rm -rf "$run"
mkdir -p "$run"
wine_prefix "$run/prefix" || fail "wineboot"
wine=$WINELOADER
# One server for every program of this run: each later start takes about 2 s less.
wineserver -p
# A window manager, as on a desktop: without one, Wine's X11 driver waits up
# to 2 s for each window it hides to be withdrawn, and the framework hides
# several while it sets the main window up (10 s in all).
openbox >/dev/null 2>&1 &
openbox_pid=$!
cp "$build"/app/*_artefacts/*/*.exe "$build"/sim/*_artefacts/*/*.exe "$build"/tests/windows/fwuiaprobe.exe "$build"/tests/windows/fwsessionprobe.exe "$run/"
cd "$run"
end

#------------------------------------------------------------------------------
# fwtests.exe's tests (label unit) through CTest, beside the checks below;
# collected after them. (They need the display: the framework's windows and
# the session's messages.)
# In a session of its own, so that the script's end, however it comes, ends
# it and every test it started.
unit_started=$(date +%s%N)
setsid ctest --test-dir "$build" -L unit -j "${FW_WINDOWS_TEST_JOBS:-4}" --no-tests=error --output-on-failure \
    >"$run/ctest.log" 2>&1 &
unit_tests=$!
trap 'kill -TERM -- "-$unit_tests" 2>/dev/null' EXIT
trap 'exit 143' TERM; trap 'exit 130' INT; trap 'exit 129' HUP

#------------------------------------------------------------------------------
begin sim-healthy
"$wine" fwupdater-sim.exe --autoupdate --time-scale 0.1 --report healthy.json >sim-healthy.log 2>&1 &
wait_for_exit $! 120; status=$exit_status
if [ "$status" = 0 ] && [ "$(report get healthy.json exitCode)" = 0 ] && received_is_the_image healthy.json \
    && [ "$(report get healthy.json pedal.mode)" = normal ]; then
    pass "healthy pedal, automatic run: the image byte for byte ($(report count healthy.json 51 52) firmware messages), exit status 0"
else
    fail "healthy pedal, automatic run: exit status $status, report exitCode $(report get healthy.json exitCode), image intact: $(received_is_the_image healthy.json && echo yes || echo no)"
fi
end

begin sim-never-returns
"$wine" fwupdater-sim.exe --autoupdate --time-scale 0.1 --pedal never-returns --report never-returns.json >sim-never-returns.log 2>&1 &
wait_for_exit $! 120; status=$exit_status
if [ "$status" = 255 ] && [ "$(report get never-returns.json exitCode)" = -1 ] && received_is_the_image never-returns.json \
    && [ "$(report count never-returns.json 03)" = 0 ]; then
    pass "pedal that never returns, automatic run: exit status 255 (-1 in the report), no version request"
else
    fail "pedal that never returns: exit status $status, report exitCode $(report get never-returns.json exitCode)"
fi
end

#------------------------------------------------------------------------------
begin second-instance
"$wine" fwupdater-sim.exe --report first.json >first.log 2>&1 &
first=$!
if report wait first.json 30 'window.intro!=null'; then
    started=$(date +%s%N)
    # Should the single-instance check ever miss, the second would run on
    # with its window: the limit turns that into a failure, not a hang.
    timeout -s KILL 60 "$wine" fwupdater-sim.exe >second.log 2>&1
    status=$?
    elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
    if [ "$status" = 137 ]; then
        fail "second instance: still running after 60 s (killed): the single-instance check missed"
    elif kill -0 "$first" 2>/dev/null && [ "$status" = 255 ]; then
        pass "second instance: exit status $status after $elapsed_ms ms (Wine start-up included); the first runs on"
    else
        fail "second instance: exit status $status after $elapsed_ms ms; first alive: $(kill -0 "$first" 2>/dev/null && echo yes || echo no)"
    fi
    # Wine's taskkill without /f (WM_CLOSE) did not end it: forced.
    timeout 30 "$wine" taskkill /f /im fwupdater-sim.exe >/dev/null 2>&1
    wait_for_exit "$first" 20
else
    fail "the first instance never showed its window"
    kill "$first" 2>/dev/null
fi
end

#------------------------------------------------------------------------------
# fwupdater.exe's manifest and version resource, read back from the program
# as built (x86_64-w64-mingw32-objdump, wrestool).
begin resources
exe="$build/packaging/portable/fwupdater.exe"
[ -f "$exe" ] || exe=$(ls "$build"/app/fwupdater_artefacts/*/fwupdater.exe | head -1)
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
manifest=$(wrestool -x --raw --type=24 "$exe" 2>/dev/null | tr -d '\r')
# The version resource's strings are UTF-16: one line per string.
version=$(wrestool -x --raw --type=16 "$exe" 2>/dev/null | iconv -f UTF-16LE -t UTF-8 -c | tr '\0' '\n' | awk 'NF')
# The fixed fields' product version, after the signature FEEF04BD.
fixed=$(wrestool -x --raw --type=16 "$exe" 2>/dev/null | python3 -c '
import struct, sys
data = sys.stdin.buffer.read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
ms, ls = struct.unpack_from("<II", data, at + 16) if at >= 0 else (0, 0)
print(f"{ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}")')
sizes=$(rm -rf "$run/icons" && mkdir "$run/icons" && wrestool -x --output="$run/icons" --type=14 "$exe" 2>/dev/null \
        && for f in "$run"/icons/*; do icotool -l "$f"; done)
missing=""
for want in 'level="asInvoker"' '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' '>PerMonitorV2<'; do
    grep -qF -- "$want" <<<"$manifest" || missing+=" manifest:$want"
done
# Each key's line begins with the entry's length fields; its value's is clean.
for key in ProductName ProductVersion LegalCopyright OriginalFilename; do
    grep -qF -- "$key" <<<"$version" || missing+=" version:$key"
done
for value in "Firmware Updater" "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" fwupdater.exe; do
    grep -qxF -- "$value" <<<"$version" || missing+=" version:$value"
done
grep -q "width=256" <<<"$sizes" || missing+=" icon:256"
[ "$fixed" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt").0" ] || missing+=" fixed product version ($fixed)"
if [ -z "$missing" ] && grep -q "Resource Directory" <<<"$headers"; then
    pass "fwupdater.exe: manifest (asInvoker, Windows 10 and 11, PerMonitorV2), version $fixed of \"Firmware Updater\", icon up to 256 px"
else
    fail "fwupdater.exe's resources lack:$missing"
fi
end

#------------------------------------------------------------------------------
begin product-no-midi
# Wine has no MIDI device here (no /dev/snd): the automatic run finds no pedal.
started=$(date +%s%N)
"$wine" fwupdater.exe --autoupdate >product.log 2>&1 &
wait_for_exit $! 60; status=$exit_status
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
if [ "$status" = 255 ]; then
    pass "fwupdater.exe --autoupdate without MIDI devices: exit status 255 in the Linux shell after $elapsed_ms ms"
else
    fail "fwupdater.exe --autoupdate without MIDI devices: exit status $status, expected 255"
fi
end

#------------------------------------------------------------------------------
begin click
"$wine" fwupdater-sim.exe --time-scale 0.1 --report click.json >click.log 2>&1 &
clicked=$!
begun=0
if report wait click.json 30 'window.updateEnabled==true'; then
    # The update button's centre, in the window's coordinates, as the report
    # gives it.
    x=$(( $(report get click.json window.updateButton.x) + $(report get click.json window.updateButton.width) / 2 ))
    y=$(( $(report get click.json window.updateButton.y) + $(report get click.json window.updateButton.height) / 2 ))
    for attempt in 1 2 3 4 5; do
        timeout 20 xdotool search --sync --onlyvisible --name '^Firmware Updater$' \
            mousemove --window %1 "$x" "$y" click 1 >/dev/null 2>&1
        if report wait click.json 2 'window.updateEnabled==false'; then begun=1; break; fi
    done
fi
# The report is replaced every 200 ms, and one read may catch the replacement
# (once seen: begun, status successful, image not whole, yet whole in the
# same file afterwards): the image gets a few reads.
whole=0
if [ "$begun" = 1 ] && report wait click.json 120 'window.status=="Status: Firmware upgrade successful"'; then
    for (( i = 0; i < 20; i++ )); do
        received_is_the_image click.json && { whole=1; break; }
        sleep 0.1
    done
fi
if [ "$whole" = 1 ]; then
    pass "a click on Update under openbox: the image byte for byte and \"Status: Firmware upgrade successful\""
else
    fail "a click on Update under openbox: begun $begun, status $(report get click.json window.status), image whole: $whole"
fi
timeout 30 "$wine" taskkill /f /im fwupdater-sim.exe >/dev/null 2>&1
wait_for_exit "$clicked" 20
end

#------------------------------------------------------------------------------
# Log-off and shut-down: Windows asks each window first (WM_QUERYENDSESSION).
# Before the update the framework's answer stays (yes, and the run ends);
# during it the window answers no, with the block reason where the system can
# read it back (Wine 8 cannot: fwtests.exe checks the reason through a
# stand-in); a session that ends all the same (WM_ENDSESSION) still gets the
# interrupted line in the log.
begin session-end
"$wine" fwupdater-sim.exe --autoupdate --time-scale 0.1 --pedal not-in-boot-mode --report session-before.json >session-before.log 2>&1 &
asked=$!
: >session-before.txt
if report wait session-before.json 30 'window.status=="Status: Device is not in boot mode"'; then
    timeout 60 "$wine" fwsessionprobe.exe "Firmware Updater" 20 2>&1 | tr -d '\r' >session-before.txt
fi
wait_for_exit "$asked" 30; before_status=$exit_status
"$wine" fwupdater-sim.exe --autoupdate --time-scale 0.1 --log session-during.log --report session-during.json >session-during.out 2>&1 &
asked=$!
: >session-during.txt
if report wait session-during.json 60 'window.status=="Status: Updating to new FW"' 'window.progress>0.2'; then
    timeout 60 "$wine" fwsessionprobe.exe "Firmware Updater" 20 end 2>&1 | tr -d '\r' >session-during.txt
fi
wait_for_exit "$asked" 30; during_status=$exit_status
sed 's/^/  before: /' session-before.txt
sed 's/^/  during: /' session-during.txt
firmware_messages() { report count "$1" 51 52; }
interrupted="Status: Update interrupted. Start the pedal in boot mode and update it again"
# The reason the updater gives Windows, from its one home; the listing is
# read whole rather than cut by head, which would end grep early.
keep_awake_reason=$(grep -rho 'keepAwakeReason = "[^"]*"' "$root/app")
keep_awake_reason=${keep_awake_reason%%$'\n'*}
keep_awake_reason=${keep_awake_reason#*\"}
keep_awake_reason=${keep_awake_reason%\"}
if ! grep -qx 'answer: TRUE' session-before.txt || [ "$before_status" != 255 ] || [ "$(firmware_messages session-before.json)" != 0 ] \
    || [ "$(report get session-before.json window.status)" != "Status: No update was made" ]; then
    fail "session end before the update: $(head -1 session-before.txt), exit status $before_status, $(firmware_messages session-before.json) firmware messages, $(report get session-before.json window.status)"
elif ! grep -qx 'answer: FALSE' session-during.txt || ! grep -qx 'window: still there' session-during.txt \
    || ! { grep -q '^reason: not readable' session-during.txt || grep -qx "reason: $keep_awake_reason" session-during.txt; } \
    || [ "$during_status" != 255 ] || [ "$(report get session-during.json window.status)" != "$interrupted" ] \
    || ! grep -q "ended with exit code -1 (255); $interrupted" session-during.log; then
    fail "session end during the update: $(tr '\n' ' ' <session-during.txt), exit status $during_status, $(report get session-during.json window.status)"
else
    pass "session end: before the update TRUE and the run ends with 255, nothing sent, \"No update was made\"; during the upload FALSE, the window stays ($(grep '^reason' session-during.txt)), and a forced end still logs the interrupted line, 255"
fi
end

#------------------------------------------------------------------------------
# The framework's Windows accessibility answers nothing while the application
# is starting up; once the window is up, a screen reader's request for the UI
# Automation root must get the window's provider, which names the window and
# its controls. Wine 8 answers the first for certain; the names are checked
# where its client functions answer them.
begin screen-reader
"$wine" fwupdater-sim.exe --time-scale 0.1 --report uia.json >uia.log 2>&1 &
probed=$!
: >uia.txt
if report wait uia.json 30 'window.updateEnabled==true'; then
    # (Wine ends the console program's lines with CR LF.)
    timeout 60 "$wine" fwuiaprobe.exe "Firmware Updater" 20 2>&1 | tr -d '\r' >uia.txt
fi
sed 's/^/  /' uia.txt
if ! grep -q '^root provider' uia.txt; then
    fail "screen reader: the window gave no UI Automation provider: $(head -1 uia.txt)"
elif grep -q '^window: ' uia.txt && ! grep -q '^window: Firmware Updater | window | JUCE$' uia.txt; then
    fail "screen reader: the window names itself $(grep '^window: ' uia.txt)"
elif grep -q '^child: ' uia.txt && ! { grep -q '^child: Help | button' uia.txt && grep -q '^child: update | button' uia.txt \
        && grep -q '^child: Update progress | progress bar' uia.txt; }; then
    fail "screen reader: the window's controls are not all named: $(grep -c '^child: ' uia.txt) children"
else
    pass "screen reader: UI Automation root provider once the window is up; $(grep -c '^window: ' uia.txt) window and $(grep -c '^child: ' uia.txt) controls named through Wine's UI Automation"
fi
"$wine" taskkill /f /im fwupdater-sim.exe >/dev/null 2>&1
wait_for_exit "$probed" 20
end

#------------------------------------------------------------------------------
# Beside the last of fwtests.exe's tests, in a prefix of its own (none of
# those tests shows a window of the updater's title, which it waits for).
setup=$(ls "$build"/fwupdater-*-setup.exe 2>/dev/null | head -1)
older=$(ls "$build"/packaging/older/fwupdater-*-setup.exe 2>/dev/null | head -1)
if [ -n "$setup" ]; then
    begin installer
    if [ -z "$older" ]; then
        fail "installer: no older version's installer to upgrade from (build/windows/packaging/older)"
    elif bash "$root/packaging/windows/installer-test.sh" "$setup" "$older" "$build/packaging/portable/fwupdater.exe" "$run"; then
        pass "installer: an upgrade over an older version into its folder, refused while the updater runs, the installed program ends with -1 (ERRORLEVEL in cmd), silent uninstall leaves nothing"
    else
        fail "installer"
    fi
    end
fi

#------------------------------------------------------------------------------
begin unit-tests
wait_for_exit "$unit_tests" 1200
if [ "$exit_status" = 0 ]; then
    pass "fwtests.exe through CTest: $(grep -m1 'tests passed' ctest.log)"
else
    # Each failed test's line and output, then CTest's summary.
    # (awk stops at 200 lines itself: a reader that ended early would end it by SIGPIPE.)
    awk '/\*\*\*|Not Run/ { shown = 1 } !/\*\*\*|Not Run/ && /^ *[0-9]+\/[0-9]+ Test +#/ { shown = 0 } /^ +Start +[0-9]+:/ { next } shown && printed++ < 200' ctest.log
    sed -n '/tests passed\|tests failed/,$p' ctest.log
    fail "fwtests.exe through CTest: ctest ended with $exit_status"
fi
echo "fwtests.exe's tests ran $(( ($(date +%s%N) - unit_started) / 1000000000 )) s from their start (beside the steps above)"
end

#------------------------------------------------------------------------------
# The real Windows MIDI path: fwupdater.exe under Wine inside a virtual
# machine with an ALSA sequencer (tests/vm/windows.sh), against the Linux
# build of the pedal simulator. Last, on an otherwise idle computer: the
# updater runs at real time under emulation.
begin vm-wine-midi
pedal=""
for candidate in ${FW_LINUX_PEDAL:-} "$root"/build/{release,asan,debug}/sim/fwupdater-pedal; do
    [ -x "$candidate" ] && { pedal=$candidate; break; }
done
if [ -z "$pedal" ]; then
    echo "SKIPPED: the real Windows MIDI path: no Linux build of fwupdater-pedal (build/release, build/asan or build/debug)"
else
    # The guest gets a copy of this run's prefix: the host's server may write
    # to the original while the guest reads it.
    vm_run=$build/vm
    rm -rf "$vm_run" "$build/vm-prefix"
    cp -al "$WINEPREFIX" "$build/vm-prefix"
    mkdir -p "$vm_run/logs"
    bash "$root/tests/vm/vm.sh" --run-dir "$vm_run" --no-smap --timeout 540 -- \
        bash "$root/tests/vm/windows.sh" "$run/fwupdater.exe" "$pedal" "$build/vm-prefix" "$vm_run/logs" >vm.log 2>&1
    status=$?
    if [ "$status" = 77 ]; then
        grep -m1 '^SKIPPED' vm.log
    else
        grep -E '^(updater \(|pedal: )' vm.log
    fi
    if [ "$status" = 77 ]; then
        :
    elif [ "$status" = 0 ]; then
        pass "fwupdater.exe under Wine on a real ALSA sequencer: no pedal, exit status 255; a healthy pedal updated to the new version, the image whole, exit status 0 ($(grep -o 'virtual machine ran [0-9.]* s' vm.log))"
    else
        cat vm.log
        fail "fwupdater.exe under Wine on a real ALSA sequencer (exit status $status; logs in $vm_run/logs)"
    fi
fi
end

# The same through the kernel's USB MIDI driver: the pedal simulator a real
# USB MIDI device in the virtual machine (tests/vm/usb.sh, "windows-healthy").
begin vm-wine-usb-midi
if [ -z "$pedal" ]; then
    echo "SKIPPED: the Windows MIDI path over USB: no Linux build of fwupdater-pedal"
else
    FWUPDATER_USB_LOGS=$build/vm-usb bash "$root/tests/vm/usb.sh" --windows "$run/fwupdater.exe" "$build/vm-prefix" \
        "$(dirname "$(dirname "$pedal")")/app/fwupdater" "$pedal" windows-healthy >vm-usb.log 2>&1
    status=$?
    if [ "$status" = 77 ]; then
        grep -m1 '^SKIPPED' vm-usb.log
    elif [ "$status" = 0 ]; then
        pass "fwupdater.exe under Wine through the kernel's USB MIDI driver: the USB pedal updated byte for byte, exit status 0 ($(grep -o 'virtual machine ran [0-9.]* s' vm-usb.log))"
    else
        cat vm-usb.log
        fail "fwupdater.exe under Wine through the kernel's USB MIDI driver (exit status $status; logs in $build/vm-usb)"
    fi
fi
end

timeout 30 wineserver -k 2>/dev/null
kill "$openbox_pid" 2>/dev/null
wait "$openbox_pid" 2>/dev/null
if [ ${#failed[@]} -eq 0 ]; then
    echo "every check passed"
else
    echo "FAILED: ${failed[*]}"
    exit 1
fi
