#!/usr/bin/env bash
# Where the computer has no MIDI service, fwupdater-pedal says so in one line
# and exits non-zero; where it has one, this test has nothing to check.
set -uo pipefail
pedal="$1"

if [ -e /dev/snd/seq ]; then
    echo "this computer has an ALSA sequencer: nothing to check"
    exit 0
fi

# A Debug build's JUCE prints its version first; that line is not ours.
out=$("$pedal" --scenario healthy 2>&1)
code=$?
out=$(printf '%s\n' "$out" | grep -v '^JUCE v')
echo "$out"

[ "$code" -ne 0 ] || { echo "FAIL: exit code 0"; exit 1; }
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || { echo "FAIL: not exactly one line"; exit 1; }
grep -q "no MIDI service" <<<"$out" || { echo "FAIL: the line does not say why"; exit 1; }

"$pedal" --scenario no-such-thing >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: an unknown scenario is not refused"; exit 1; }
echo "ok"
