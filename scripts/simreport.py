#!/usr/bin/env python3
"""Reads the simulator build's report (`fwupdater-sim --report FILE`, written
by sim/SimPlatform.cpp): for the scripts from the command line, for the
benchmarks (bench/) as a module.

    simreport.py wait REPORT SECONDS CONDITION...  0 once every condition holds, 1 after SECONDS
    simreport.py get REPORT FIELD                  prints a field: window.status, exitCode, pedal.mode, ...
    simreport.py count REPORT COMMAND...           how many messages the pedal received with one of
                                                   these command bytes (hex: 51 52 for the firmware)
    simreport.py image REPORT IMAGE.syx            0 when the erase and data messages the pedal
                                                   received are the image, byte for byte

A CONDITION is FIELD, an operator (==, !=, >, <) and a JSON value:
window.updateEnabled==true, window.progress>0.2, 'window.status=="Status: ..."'.
A field that is absent reads as null. Strings are printed as they are, other
values as JSON.

The program writes the report whole to a temporary file and renames it into
place, so each rewrite is a new file: it is read again only once it has been
replaced, and a file caught half-written reads as no report.
"""

import json
import os
import re
import sys
import time

# The command byte of a message to the pedal, after F0 00 6E 2A and the two
# MIDI id bytes.
ERASE_COMMAND = 0x51
DATA_COMMAND = 0x52


def load(path):
    """The report as a dict, or None while there is none to read whole."""
    try:
        with open(path) as f:
            report = json.load(f)
    except (OSError, ValueError):
        return None
    return report if isinstance(report, dict) else None


def field(report, name):
    """A dotted field of the report (window.status), None when absent."""
    value = report
    for part in name.split("."):
        if not isinstance(value, dict):
            return None
        value = value.get(part)
    return value


class MissingPacing(Exception):
    pass


def pacing(report):
    """The update's pauses as the product holds them (the report's "pacing":
    eraseStepMs, eraseSteps, autoUpdatePackagePauseMs,
    interactivePackagePauseMs)."""
    values = report.get("pacing") if report else None
    names = ("eraseStepMs", "eraseSteps", "autoUpdatePackagePauseMs", "interactivePackagePauseMs")
    if not isinstance(values, dict) or any(not isinstance(values.get(n), (int, float)) for n in names):
        raise MissingPacing("the simulator's report has no \"pacing\" object with %s" % ", ".join(names))
    return {n: values[n] for n in names}


def command_of(message):
    data = bytes.fromhex(message["bytes"])
    return data[6] if len(data) > 6 else None


def received(report, commands):
    """The messages the pedal received whose command is one of commands, in order."""
    return [m for m in report.get("received", []) if command_of(m) in commands]


def firmware_bytes(report):
    """The erase and data messages the pedal received, in order, as one byte string."""
    return b"".join(bytes.fromhex(m["bytes"]) for m in received(report, (ERASE_COMMAND, DATA_COMMAND)))


def transfer_times(report):
    """The pedal's arrival times (the run's milliseconds) of the first erase
    message and of every data message."""
    erase = None
    data = []
    for m in report.get("received", []):
        command = command_of(m)
        if command == ERASE_COMMAND and erase is None:
            erase = m["time"]
        elif command == DATA_COMMAND:
            data.append(m["time"])
    return erase, data


class Watch:
    """Watches a report for rewrites. Polling the file every millisecond times
    each rewrite to about 1 ms (latest_time, on the monotonic clock)."""

    def __init__(self, path):
        self.path = path
        self.seen = None
        self.latest = None
        self.latest_time = None

    def check(self):
        """True when a new rewrite has been read."""
        try:
            st = os.stat(self.path)
        except OSError:
            return False
        version = (st.st_ino, st.st_size, st.st_mtime_ns)
        if version == self.seen:
            return False
        now = time.monotonic()
        report = load(self.path)
        if report is None:
            return False
        self.seen = version
        self.latest = report
        self.latest_time = now
        return True

    def window(self, name):
        return field(self.latest, "window." + name) if self.latest else None

    def wait_for(self, condition, limit_seconds, interval=0.001, ended=lambda: False):
        """Polls every interval (1 ms where the moment matters, longer where
        reading the growing report would take the run's processor time) until
        condition(watch) holds on a rewrite; False after limit_seconds, or
        once ended() says the program has ended."""
        deadline = time.monotonic() + limit_seconds
        while time.monotonic() < deadline:
            if self.check() and condition(self):
                return True
            if ended():
                return False
            time.sleep(interval)
        return False


CONDITION = re.compile(r"^([A-Za-z0-9_.]+)\s*(==|!=|>|<)\s*(.+)$", re.S)


def parse_condition(text):
    match = CONDITION.match(text)
    if not match:
        raise SystemExit("simreport: not a condition: %s" % text)
    name, op, value = match.group(1), match.group(2), json.loads(match.group(3))

    def holds(report):
        actual = field(report, name)
        if op == "==":
            return actual == value
        if op == "!=":
            return actual != value
        if not isinstance(actual, (int, float)) or isinstance(actual, bool):
            return False
        return actual > value if op == ">" else actual < value

    return holds


def show(value):
    return value if isinstance(value, str) else json.dumps(value)


def main(argv):
    usage = __doc__.split("\n\n")[1]
    if len(argv) < 2:
        print(usage, file=sys.stderr)
        return 2
    command, path, rest = argv[0], argv[1], argv[2:]
    if command == "wait" and len(rest) >= 2:
        conditions = [parse_condition(c) for c in rest[1:]]
        watch = Watch(path)
        ok = watch.wait_for(lambda w: all(c(w.latest) for c in conditions), float(rest[0]), interval=0.1)
        return 0 if ok else 1
    report = load(path)
    if command == "get" and len(rest) == 1:
        if report is None:
            print("no report")
            return 1
        print(show(field(report, rest[0])))
        return 0
    if command == "count" and rest:
        print(len(received(report or {}, [int(c, 16) for c in rest])))
        return 0
    if command == "image" and len(rest) == 1:
        with open(rest[0], "rb") as f:
            return 0 if report is not None and firmware_bytes(report) == f.read() else 1
    print(usage, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
