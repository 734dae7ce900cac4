#!/usr/bin/env bash
# An automatic run that finds no pedal quits by itself with exit status 255,
# its last line saying that nothing was updated.
set -u
. "$(dirname "$0")/common.sh"
under_xvfb 1280x1024x24 "$0" "$@"
app=$1

"$app" --AutoUpdate >/dev/null 2>&1 &
wait_for_exit $! 20; status=$exit_status
[ "$status" = 255 ] || fail "exit status $status, expected 255"
echo "no pedal, automatic run: status $status"

# Without an ALSA sequencer (the build machines) the updater says so in one
# line of its own, and the ALSA library's lines are not printed.
if [ ! -e /dev/snd/seq ]; then
    out=$("$app" --autoupdate --no-window 2>&1); status=$?
    [ "$status" = 255 ] || fail "no MIDI system, terminal: exit status $status, expected 255"
    grep -qx "Device: No MIDI system: the ALSA sequencer cannot be opened; load it with 'sudo modprobe snd-seq'" <<<"$out" \
        || fail "no MIDI system line missing: $out"
    ! grep -q "ALSA lib" <<<"$out" || fail "the ALSA library printed: $out"
    last=$(grep -v '^JUCE v' <<<"$out" | tail -n 1)
    [ "$last" = "Status: No update was made" ] || fail "no MIDI system, terminal: the last line is \"$last\""
    # (A Debug build also prints the framework's version first.)
    list=$("$app" --list-devices 2>&1 | grep -v '^JUCE v')
    [ "$list" = "No MIDI system: the ALSA sequencer cannot be opened; load it with 'sudo modprobe snd-seq'" ] \
        || fail "--list-devices without a MIDI system printed: $list"
    echo "no MIDI system: one line, no ALSA library line"
fi
