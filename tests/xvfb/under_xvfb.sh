#!/usr/bin/env bash
# Runs the window tests under a private Xvfb, with a screen large enough for
# the windows to be centred on it; where no X server can be started, says so
# in one line and skips (77).
xvfb_run=$(command -v xvfb-run) || { echo "SKIPPED: no X server to start: xvfb-run is not installed (scripts/setup.sh installs it)"; exit 77; }
exec "$xvfb_run" -a -s "-screen 0 1280x1024x24" "$@"
