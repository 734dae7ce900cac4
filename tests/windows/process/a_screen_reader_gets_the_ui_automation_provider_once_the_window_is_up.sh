#!/usr/bin/env bash
# A screen reader's questions from another process (tests/windows/
# UiaProbe.cpp). The framework's Windows accessibility answers nothing while
# the application is starting up; once the window is up, a request for the
# UI Automation root must get the window's provider, which names the window
# and its controls. Wine 8 answers the first for certain; the names are
# checked where its client functions answer them.
. "$(dirname "$0")/common.sh"

start "$sim" --time-scale 0.1 --report uia.json >uia.log 2>&1
probed=$last
: >uia.txt
if report wait uia.json 30 'window.updateEnabled==true'; then
    # (Wine ends the console program's lines with CR LF.)
    timeout 60 "$wine" "$uiaprobe" "Firmware Updater" 20 >uia.out 2>&1
    tr -d '\r' <uia.out >uia.txt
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
end_simulators
wait_for_exit "$probed" 20
