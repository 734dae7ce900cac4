#!/usr/bin/env bash
# Runs the benchmark suite (bench/run.py) on a machine set up by the
# project's own script, Python included. Arguments go to run.py.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --bench
exec python3 bench/run.py "$@"
