#!/usr/bin/env bash
# Sets up a fresh machine, builds the updater and starts it. Arguments go to
# the updater (for instance --autoupdate). Without a display it runs under
# Xvfb, where its window is invisible.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target fwupdater

app=build/release/app/fwupdater_artefacts/Release/fwupdater
if [ -z "${DISPLAY:-}" ]; then
    echo "No display: running the updater under Xvfb (its window is not visible)."
    exec xvfb-run -a "$app" "$@"
fi
exec "$app" "$@"
