#!/usr/bin/env bash
# Log-off and shut-down: Windows asks each window first (WM_QUERYENDSESSION),
# here from another process (tests/windows/SessionProbe.cpp). Before the
# update the framework's answer stays: TRUE, and the automatic run ends with
# 255, nothing sent, "No update was made". During the upload the window
# answers FALSE and stays, with the block reason where the system can read
# it back (Wine 8 cannot: fwtests.exe checks the reason through a stand-in);
# a session that ends all the same (WM_ENDSESSION) still gets the
# interrupted line in the log, and 255.
. "$(dirname "$0")/common.sh"

# (Wine ends the console program's lines with CR LF.)
ask() { timeout 60 "$wine" "$sessionprobe" "Firmware Updater" 20 "$@" >probe.out 2>&1; tr -d '\r' <probe.out; }

start "$sim" --autoupdate --time-scale 0.1 --pedal not-in-boot-mode --report session-before.json >session-before.log 2>&1
asked=$last
: >session-before.txt
if report wait session-before.json 30 'window.status=="Status: Device is not in boot mode"'; then
    ask >session-before.txt
fi
wait_for_exit "$asked" 30; before_status=$exit_status
start "$sim" --autoupdate --time-scale 0.1 --log session-during.log --report session-during.json >session-during.out 2>&1
asked=$last
: >session-during.txt
if report wait session-during.json 60 'window.status=="Status: Updating to new FW"' 'window.progress>0.2'; then
    ask end >session-during.txt
fi
wait_for_exit "$asked" 30; during_status=$exit_status
sed 's/^/  before: /' session-before.txt
sed 's/^/  during: /' session-during.txt
firmware_messages() { report count "$1" 51 52; }
interrupted="Status: Update interrupted. Start the pedal in boot mode and update it again"
# The reason the updater gives Windows, from its one home; the listing is
# read whole rather than cut by head, which would end grep early.
keep_awake_reason=$(grep -rho 'keepAwakeReason = "[^"]*"' "$fw_root/app")
keep_awake_reason=${keep_awake_reason%%$'\n'*}
keep_awake_reason=${keep_awake_reason#*\"}
keep_awake_reason=${keep_awake_reason%\"}
# The probe's answers and the log, read whole and matched in the shell.
before=$(<session-before.txt)
during=$(<session-during.txt)
during_log=$(<session-during.log)
has_line() { [[ $'\n'$1$'\n' == *$'\n'"$2"$'\n'* ]]; }
if ! has_line "$before" 'answer: TRUE' || [ "$before_status" != 255 ] || [ "$(firmware_messages session-before.json)" != 0 ] \
    || [ "$(report get session-before.json window.status)" != "Status: No update was made" ]; then
    fail "session end before the update: ${before%%$'\n'*}, exit status $before_status, $(firmware_messages session-before.json) firmware messages, $(report get session-before.json window.status)"
elif ! has_line "$during" 'answer: FALSE' || ! has_line "$during" 'window: still there' \
    || ! { [[ $'\n'$during == *$'\n''reason: not readable'* ]] || has_line "$during" "reason: $keep_awake_reason"; } \
    || [ "$during_status" != 255 ] || [ "$(report get session-during.json window.status)" != "$interrupted" ] \
    || [[ $during_log != *"ended with exit code -1 (255); $interrupted"* ]]; then
    fail "session end during the update: $(tr '\n' ' ' <session-during.txt), exit status $during_status, $(report get session-during.json window.status)"
else
    pass "session end: before the update TRUE and the run ends with 255, nothing sent, \"No update was made\"; during the upload FALSE, the window stays ($(grep '^reason' session-during.txt)), and a forced end still logs the interrupted line, 255"
fi
