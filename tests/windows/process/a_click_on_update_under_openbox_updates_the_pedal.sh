#!/usr/bin/env bash
# A click on "Update" in fwupdater-sim.exe's window, under openbox, starts
# the update: the pedal receives the image byte for byte and the window says
# "Status: Firmware upgrade successful".
. "$(dirname "$0")/common.sh"

start "$sim" --time-scale 0.1 --report click.json >click.log 2>&1
clicked=$last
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
# The report is replaced every 200 ms, and one read may catch the
# replacement: the status successful and the image not whole, in a file that
# holds it whole a moment later. The image gets a few reads.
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
end_simulators
wait_for_exit "$clicked" 20
