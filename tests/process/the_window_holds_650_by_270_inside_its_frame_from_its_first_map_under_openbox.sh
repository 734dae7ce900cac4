#!/usr/bin/env bash
# Under a window manager (openbox), the main window's size hints say minimum
# and maximum 650 by 270 as soon as the window is on the screen, its content
# is 650 x 270, and a resize request changes neither.
set -u
. "$(dirname "$0")/common.sh"
under_xvfb 1280x1024x24 "$0" "$@"
app=$1
start_openbox

"$app" >/dev/null 2>&1 &
first=$!
at_exit '[ -n "$first" ] && kill "$first" 2>/dev/null'
wait_for_window "the updater"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)

# The content's size, as the window system has it for the program's window
# (the frame is the window manager's own window around it).
size() { xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
before=$(size)

grep -q "program specified minimum size: 650 by 270" <<<"$hints" || fail "hints at the first map: $hints"
grep -q "program specified maximum size: 650 by 270" <<<"$hints" || fail "hints at the first map: $hints"
[ "$before" = 650x270 ] || fail "the content is $before, not 650x270"

xdotool windowsize "$window" 900 500
# A resize the window manager lets through shows within a moment; a second
# of looking catches it on a loaded machine too.
after=$before
for _ in $(seq 1 20); do
    after=$(size)
    [ "$after" = "$before" ] || break
    sleep 0.05
done
hints_after=$(xprop -id "$window" WM_NORMAL_HINTS)
[ "$after" = 650x270 ] || fail "after a resize request the content is $after"
grep -q "program specified minimum size: 650 by 270" <<<"$hints_after" || fail "hints after a resize request: $hints_after"

kill -INT "$first"
wait_for_exit "$first" 10
first=""
echo "window $window: hints min and max 650 by 270 at its first map; content $before, after a resize request $after"
