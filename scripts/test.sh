#!/usr/bin/env bash
# Sets up a fresh machine, builds the updater (Debug with the tests, and the
# Release product), runs every test, then builds, installs and starts the
# .deb (scripts/package-test.sh), and runs the sanitizer and fuzzing steps
# (scripts/sanitize.sh). Exit status 0 only when all pass.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/debug -j "$jobs"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j "$jobs"

cd build/debug
ctest --output-on-failure --no-tests=error -j "$jobs" "$@"
bash ../../scripts/package-test.sh
cd ../..
bash scripts/sanitize.sh
