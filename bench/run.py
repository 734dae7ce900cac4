#!/usr/bin/env python3
"""The updater's benchmarks: timing, cost and responsiveness of the real
builds (Release), each run as a separate process under a private Xvfb display
and a private /var/tmp (the single-instance lock), each measured several
times. Writes docs/BENCHMARKS.md.

    python3 bench/run.py              # the whole suite, about 20 minutes
    python3 bench/run.py --quick      # one repetition of each, to try it out
    python3 bench/run.py --no-windows # without the Windows build under Wine

Not a test: it judges nothing and always rewrites the file, with each goal
beside its figure. The pauses of an update are read from the simulator's
report ("pacing"), where the product writes its own; without them the suite
stops. The harness, the measurements and the file are in bench/fwbench.
"""

import argparse
import datetime
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fwbench.harness import build, loadavg, log, private_namespace, simreport  # noqa: E402
from fwbench.measure import Suite  # noqa: E402
from fwbench.report import (OUTPUT, write_file, write_product_idle_row, write_responsiveness_section,  # noqa: E402
                            write_search_section, write_winmm_section)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="one repetition of each measurement")
    parser.add_argument("--built", action="store_true", help="skip set-up and build")
    parser.add_argument("--no-windows", action="store_true", help="leave out the Windows build under Wine")
    parser.add_argument("--only", help="comma-separated measurements to run (for trying the suite out): "
                        "startup, no_pedal, close, idle, product_idle, automatic, automatic_logged, bare, interactive, "
                        "windows_startup, windows_automatic, search; or winmm or windows_responsiveness alone")
    parser.add_argument("--baseline-sim", help="search: also measure this simulator build (the code before a change)")
    parser.add_argument("--baseline-tests", help="winmm: also measure this fwtests.exe (the code before a change)")
    args = parser.parse_args()
    try:
        run(args)
    except simreport.MissingPacing as e:
        raise SystemExit("bench: %s: the update's pauses are unknown, so nothing is measured" % e)


def run(args):
    # The Windows port layer's figures come from the driven clock of fwtests.exe: its own section, alone.
    if args.only == "winmm":
        write_winmm_section(args.baseline_tests)
        log("Wrote %s" % OUTPUT)
        return
    windows = not args.no_windows and (not args.only or "windows" in args.only)

    if not args.built and os.environ.get("FW_BENCH_PRIVATE") != "1":
        build(windows)
    private_namespace()

    repeats = {"automatic": 3, "automatic_logged": 2, "interactive": 2, "bare": 3, "idle": 2, "startup": 10, "no_pedal": 10,
               "close": 8, "product_idle": 2, "windows_startup": 5, "windows_automatic": 2, "search": 5,
               "windows_responsiveness": 1}
    if args.quick:
        repeats = {k: 1 for k in repeats}

    suite = Suite(repeats)
    started = datetime.datetime.now(datetime.timezone.utc)
    suite.note_load("start")
    try:
        steps = (("startup", suite.startup), ("no_pedal", suite.no_pedal), ("close", suite.close_during_upload),
                 ("idle", suite.idle), ("product_idle", suite.product_idle), ("automatic", suite.automatic), ("automatic_logged", suite.automatic_logged),
                 ("bare", suite.bare),
                 ("interactive", suite.interactive),
                 ("windows_startup", suite.windows_startup), ("windows_automatic", suite.windows_automatic),
                 ("search", lambda: suite.search(args.baseline_sim)),
                 ("windows_responsiveness", suite.windows_responsiveness))
        for name, step in steps:
            if args.only and name not in args.only.split(","):
                continue
            # Its own section, alone (about 4 minutes).
            if name == "windows_responsiveness" and args.only != name:
                continue
            if name.startswith("windows") and not windows:
                continue
            log("%s (load %s)" % (name, loadavg()))
            step()
    finally:
        suite.close()
    suite.note_load("end")
    ended = datetime.datetime.now(datetime.timezone.utc)
    # The search alone rewrites only its own section, the product's idle
    # window only its row.
    if args.only == "windows_responsiveness":
        write_responsiveness_section(suite.results.get("windows_responsiveness", []))
        log("Wrote %s" % OUTPUT)
        return
    if args.only == "product_idle":
        write_product_idle_row(suite.results.get("product_idle", []))
        log("Wrote %s" % OUTPUT)
        return
    if args.only != "search":
        write_file(suite, started, ended, args.quick)
    write_search_section(suite.results, args.baseline_sim, suite.loads)
    log("Wrote %s" % OUTPUT)


if __name__ == "__main__":
    main()
