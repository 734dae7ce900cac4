#!/usr/bin/env python3
"""The updater's benchmarks: timing, cost and responsiveness of the real
builds (Release), each run as a separate process under a private Xvfb display
and a private /var/tmp (the single-instance lock), each measured several
times. Writes docs/BENCHMARKS.md.

    python3 bench/run.py              # the whole suite, about 20 minutes
    python3 bench/run.py --quick      # one repetition of each, to try it out
    python3 bench/run.py --no-windows # without the Windows build under Wine

Not a test: it judges nothing and always rewrites the file, with each goal
beside its figure.
"""

import argparse
import datetime
import json
import os
import platform
import random
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
SIM = os.path.join(BUILD, "app", "fwupdater-sim_artefacts", "Release", "fwupdater-sim")
PRODUCT = os.path.join(BUILD, "app", "fwupdater_artefacts", "Release", "fwupdater")
BARE = os.path.join(BUILD, "bench", "fwbench-bare-sender")
WINDOWS_BUILD = os.path.join(ROOT, "build", "windows")
SIM_EXE = os.path.join(WINDOWS_BUILD, "app", "fwupdater-sim_artefacts", "MinSizeRel", "fwupdater-sim.exe")
WINE = "/usr/lib/wine/wine64"
FINDINGS = os.path.join(ROOT, "bench", "FINDINGS.md")
OUTPUT = os.path.join(ROOT, "docs", "BENCHMARKS.md")

ERASE_MS = 40 * 500
DATA_MESSAGES = 516
SHUTDOWN_PAUSE_MS = 200
IDENTITY_WINDOW_MS = 300
REPORT_PERIOD_MS = 200  # the simulator build rewrites its report this often
IDLE_SECONDS = 20

# SysEx command bytes, after F0 00 6E 2A and the two MIDI id bytes.
ERASE_COMMAND = 0x51
DATA_COMMAND = 0x52


# ---------------------------------------------------------------------------
# Processes


def log(text):
    print(text, flush=True)


def private_namespace():
    """Runs the suite again in a mount namespace of its own with a fresh
    /var/tmp, so that another engineer's updater does not hold the lock."""
    if os.environ.get("FW_BENCH_PRIVATE") == "1":
        return
    env = dict(os.environ, FW_BENCH_PRIVATE="1")
    unshare = ["unshare", "-m"] if os.getuid() == 0 else ["unshare", "-r", "-m"]
    script = 'mount -t tmpfs tmpfs /var/tmp && exec "$0" "$@"'
    args = unshare + ["sh", "-c", script, sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
    os.execvpe(args[0], args, env)


class Display:
    """An Xvfb server on a display number nobody uses. The number is chosen
    here (no lock file, no socket), and the server is taken as ready once a
    client can ask it for its screen size. -noreset keeps it as a desktop's
    X server is: without it Xvfb resets whenever its last client leaves and
    spends about 0.2 s compiling its keymap for the next program's first
    connection, which would be counted as the updater's start-up."""

    def __init__(self):
        rng = random.Random()
        for _ in range(20):
            number = rng.randrange(300, 900)
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            self.name = ":%d" % number
            self.process = subprocess.Popen(
                ["Xvfb", self.name, "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                probe = subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=self.name),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if probe.returncode == 0:
                    return
                time.sleep(0.05)
            self.close()
        raise SystemExit("bench: Xvfb did not start")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


class Run:
    """One program started now; its end is collected with wait4, which gives
    its own processor time and peak resident set (children are not counted)."""

    def __init__(self, argv, display, workdir, env=None):
        env = dict(env or os.environ, DISPLAY=display)
        self.log = open(os.path.join(workdir, "output.log"), "ab")
        self.started = time.monotonic()
        self.process = subprocess.Popen(argv, env=env, cwd=workdir, stdout=self.log, stderr=self.log)
        self.pid = self.process.pid
        self.ended = None
        self.status = None
        self.usage = None

    def poll(self):
        if self.ended is not None:
            return True
        pid, status, usage = os.wait4(self.pid, os.WNOHANG)
        if pid == 0:
            return False
        self.collect(status, usage)
        return True

    def wait(self, limit_seconds):
        """Blocks in wait4 (so that the end is seen at once, and the suite
        takes no processor time from the run while it waits); the program is
        killed when it has not ended within the limit."""
        if self.ended is not None:
            return self

        def expired(signum, frame):
            raise TimeoutError()

        previous = signal.signal(signal.SIGALRM, expired)
        signal.alarm(max(1, int(limit_seconds)))
        try:
            _, status, usage = os.wait4(self.pid, 0)
            signal.alarm(0)
            self.collect(status, usage)
        except TimeoutError:
            os.kill(self.pid, signal.SIGKILL)
            _, status, usage = os.wait4(self.pid, 0)
            self.collect(status, usage)
            raise RuntimeError("bench: %s did not end in %d s" % (self.process.args[0], limit_seconds))
        finally:
            signal.alarm(0)
            signal.signal(signal.SIGALRM, previous)
        return self

    def collect(self, status, usage):
        self.ended = time.monotonic()
        self.status = os.waitstatus_to_exitcode(status)
        self.usage = usage
        self.process.returncode = self.status  # so that Popen does not reap it again
        self.log.close()

    @property
    def wall(self):
        return self.ended - self.started

    @property
    def cpu(self):
        return self.usage.ru_utime + self.usage.ru_stime

    @property
    def peak_mb(self):
        return self.usage.ru_maxrss / 1024.0  # kilobytes on Linux


class ReportWatch:
    """Watches the simulator build's report. The program writes it whole to a
    temporary file and renames it into place, so every rewrite is a new inode:
    polling the name every millisecond times each rewrite to about 1 ms."""

    def __init__(self, path):
        self.path = path
        self.inode = None
        self.latest = None
        self.latest_time = None

    def check(self):
        """True when a new rewrite has been read."""
        try:
            inode = os.stat(self.path).st_ino
        except FileNotFoundError:
            return False
        if inode == self.inode:
            return False
        seen = time.monotonic()
        try:
            with open(self.path) as f:
                report = json.load(f)
        except (OSError, ValueError):
            return False
        self.inode = inode
        self.latest = report
        self.latest_time = seen
        return True

    def window(self, field):
        if self.latest is None or not self.latest.get("window"):
            return None
        return self.latest["window"].get(field)

    def wait_for(self, condition, run, limit_seconds, interval=0.001):
        """Polls every interval: 1 ms where the moment matters, longer where
        parsing the growing report would take the run's processor time."""
        deadline = time.monotonic() + limit_seconds
        while time.monotonic() < deadline:
            if self.check() and condition(self):
                return True
            if run.poll():
                return False
            time.sleep(interval)
        return False


def read_report(path):
    with open(path) as f:
        return json.load(f)


def command_of(message):
    data = bytes.fromhex(message["bytes"])
    return data[6] if len(data) > 6 else None


def transfer_times(report):
    """The pedal's arrival times (the run's milliseconds) of the erase message
    and of every data message."""
    erase = None
    data = []
    for m in report["received"]:
        command = command_of(m)
        if command == ERASE_COMMAND and erase is None:
            erase = m["time"]
        elif command == DATA_COMMAND:
            data.append(m["time"])
    return erase, data


# ---------------------------------------------------------------------------
# Figures


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    rank = (len(ordered) - 1) * p / 100.0
    low = int(rank)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (rank - low)


def summary(values, unit="", digits=1):
    """Median, then the spread as min to max over the repetitions."""
    if not values:
        return "not measured"
    fmt = "%%.%df" % digits
    median = fmt % statistics.median(values)
    if len(values) == 1:
        return "%s%s (1 run)" % (median, unit)
    return "%s%s (%s to %s, %d runs)" % (median, unit, fmt % min(values), fmt % max(values), len(values))


def pacing(report, pause_ms):
    erase, data = transfer_times(report)
    gaps = [b - a for a, b in zip(data, data[1:])]
    budget = ERASE_MS + (DATA_MESSAGES - 1) * pause_ms
    return {
        "messages": len(data),
        "gaps": gaps,
        "min": min(gaps) if gaps else float("nan"),
        "median": statistics.median(gaps) if gaps else float("nan"),
        "p99": percentile(gaps, 99),
        "max": max(gaps) if gaps else float("nan"),
        "overhead": (data[-1] - erase) / budget if data and erase is not None else float("nan"),
    }


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def processor_seconds(pid):
    """User and system time of a running process, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for_pedal_shown(run, watch, limit_s):
    """Watches a starting run's report for at most limit_s seconds. Returns,
    in seconds after the exec: the first report, the last report that did
    not yet show the pedal, and the first that did (None when none did)."""
    first_report = before = shown = None
    deadline = run.started + limit_s
    while time.monotonic() < deadline and not run.poll():
        if watch.check():
            if first_report is None:
                first_report = watch.latest_time - run.started
            if "Halden55" in (watch.window("device") or ""):
                shown = watch.latest_time - run.started
                break
            before = watch.latest_time - run.started
        time.sleep(0.001)
    return first_report, before, shown


class Wine:
    """The Windows build's surroundings: a Wine prefix of the suite's own, its
    wineserver kept running for the whole suite (as Windows' own kernel runs
    before any program starts; started afresh with each program it would add
    about 2 s to each start), and openbox on the suite's display, as a desktop
    has a window manager (without one Wine's X11 driver waits up to 2 s for
    each window the framework hides while it sets the main window up). The
    Linux steps run without openbox, so it runs only while Wine does."""

    def __init__(self, display, workdir):
        self.prefix = os.path.join(workdir, "prefix")
        os.makedirs(self.prefix, exist_ok=True)
        self.env = dict(os.environ, DISPLAY=display, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINELOADER=WINE,
                        # no .NET or HTML engine to install; a crash ends the program
                        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
        self.output = open(os.path.join(workdir, "wine.log"), "ab")
        self.server = subprocess.Popen(["wineserver", "--foreground", "--persistent"], env=self.env,
                                       stdout=self.output, stderr=self.output)
        self.openbox = subprocess.Popen(["openbox"], env=self.env, stdout=self.output, stderr=self.output)
        subprocess.run([WINE, "wineboot", "-u"], env=self.env, stdout=self.output, stderr=self.output, timeout=300,
                       check=True)
        # Once, so that the first measured start does not read Wine's files
        # from the disk.
        subprocess.run([WINE, SIM_EXE, "--version"], env=self.env, cwd=workdir, stdout=self.output, stderr=self.output,
                       timeout=120)

    def server_seconds(self):
        return processor_seconds(self.server.pid)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=self.output, stderr=self.output)
        try:
            self.server.wait(20)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self.openbox.terminate()
        self.openbox.wait()
        self.output.close()


# ---------------------------------------------------------------------------
# The measurements


class Suite:
    def __init__(self, repeats):
        self.repeats = repeats
        self.screen = Display()
        self.work = tempfile.mkdtemp(prefix="fwbench.")
        self.results = {}
        self.loads = []
        self.repeated = []
        self.wine_surroundings = None

    @property
    def display(self):
        return self.screen.name

    def close(self):
        self.close_wine()
        self.screen.close()

    def wine(self):
        """Wine and openbox on the current display, made at the first Windows
        step (the prefix takes about 15 s)."""
        if self.wine_surroundings is None:
            self.wine_surroundings = Wine(self.display, self.workdir("wine"))
        return self.wine_surroundings

    def close_wine(self):
        if self.wine_surroundings is not None:
            self.wine_surroundings.close()
            self.wine_surroundings = None

    def workdir(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path, exist_ok=True)
        return path

    def note_load(self, moment):
        self.loads.append((moment, loadavg()))

    def repeat(self, name, one):
        """Runs one(i) for each repetition. The machine is shared: should the
        X server go away during a repetition (someone ending every Xvfb on
        the machine), a new one is started and the repetition run again."""
        runs = []
        for i in range(self.repeats[name]):
            for attempt in range(3):
                if self.screen.process.poll() is not None:
                    self.close_wine()
                    self.screen = Display()
                try:
                    result = one(i, "%s-%d-%d" % (name, i, attempt))
                except Exception:
                    if self.screen.process.poll() is None:
                        raise
                    result = None
                if result is not None and self.screen.process.poll() is None:
                    runs.append(result)
                    break
                log("  %s %d: the X server went away during the run; run again" % (name, i + 1))
                self.repeated.append(name)
            else:
                raise RuntimeError("bench: the X server keeps going away")
        self.results[name] = runs

    # Real-time automatic updates: pacing, overhead, processor time, memory.
    # With logged, the same run writes the support log (--log FILE) too, so
    # that its pacing can be set beside the run without.
    def automatic(self, name="automatic", logged=False):
        def one(i, label):
            work = self.workdir(label)
            report_path = os.path.join(work, "report.json")
            argv = [SIM, "--autoupdate", "--time-scale", "1", "--report", report_path]
            log_path = os.path.join(work, "run.log")
            if logged:
                argv += ["--log", log_path]
            run = Run(argv, self.display, work)
            run.wait(200)
            if run.status != 0:
                raise RuntimeError("bench: the automatic update ended with %d" % run.status)
            report = read_report(report_path)
            p = pacing(report, 100)
            p.update(wall=run.wall, cpu=run.cpu, share=100.0 * run.cpu / run.wall, peak=run.peak_mb,
                     status=run.status, outcome=report["window"]["status"])
            if logged:
                with open(log_path) as f:
                    p["log_lines"] = sum(1 for _ in f)
            log("  %s %d: exit %d, median gap %.3f ms, p99 %.3f ms, overhead %.5f, cpu %.2f%%, peak %.1f MB, load %s"
                % (name.replace("_", " "), i + 1, run.status, p["median"], p["p99"], p["overhead"], p["share"], p["peak"], loadavg()))
            return p
        self.repeat(name, one)

    def automatic_logged(self):
        self.automatic("automatic_logged", logged=True)

    # Real-time interactive updates: a click on "update", pacing at 125 ms.
    def interactive(self):
        def one(i, label):
            work = self.workdir(label)
            report_path = os.path.join(work, "report.json")
            run = Run([SIM, "--time-scale", "1", "--report", report_path], self.display, work)
            watch = ReportWatch(report_path)
            try:
                if not watch.wait_for(lambda w: w.window("updateEnabled") is True, run, 20):
                    raise RuntimeError("bench: the update button was never enabled")
                window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Firmware Updater$"],
                                        env=dict(os.environ, DISPLAY=self.display), capture_output=True, text=True,
                                        timeout=20).stdout.split()[0]
                # The "update" button's centre in the window, as the report gives it.
                button = watch.window("updateButton")
                x, y = button["x"] + button["width"] // 2, button["y"] + button["height"] // 2
                for _ in range(10):
                    # Reached from outside the window, so that the button sees
                    # the pointer arrive before the click.
                    subprocess.run(["xdotool", "mousemove", "0", "0", "mousemove", "--window", window, str(x), str(y),
                                    "click", "1"], env=dict(os.environ, DISPLAY=self.display), timeout=20)
                    if watch.wait_for(lambda w: w.window("updateEnabled") is False, run, 1):
                        break
                else:
                    raise RuntimeError("bench: ten clicks on \"update\" did not start the update")
                if not watch.wait_for(lambda w: (w.window("status") or "").startswith("Status: Firmware upgrade"), run, 200,
                                      interval=0.5):
                    raise RuntimeError("bench: the interactive update did not end")
                status = watch.window("status")
            finally:
                if not run.poll():
                    os.kill(run.pid, signal.SIGINT)
                run.wait(20)
            report = read_report(report_path)
            p = pacing(report, 125)
            p.update(wall=run.wall, cpu=run.cpu, peak=run.peak_mb, outcome=status)
            log("  interactive %d: %s, median gap %.3f ms, p99 %.3f ms, overhead %.5f, load %s"
                % (i + 1, status, p["median"], p["p99"], p["overhead"], loadavg()))
            return p
        self.repeat("interactive", one)

    # The floor: the bare sender at real time, automatic pace. It opens no
    # window, but is run on the display as the others are.
    def bare(self):
        def one(i, label):
            work = self.workdir(label)
            times_path = os.path.join(work, "times.txt")
            run = Run([BARE, "--time-scale", "1", "--times", times_path], self.display, work)
            run.wait(200)
            with open(times_path) as f:
                times = [float(line) for line in f if line.strip()]
            gaps = [b - a for a, b in zip(times[1:], times[2:])]
            result = {"wall": run.wall, "cpu": run.cpu, "share": 100.0 * run.cpu / run.wall, "peak": run.peak_mb,
                      "status": run.status, "median": statistics.median(gaps), "p99": percentile(gaps, 99),
                      "overhead": (times[-1] - times[0]) / (ERASE_MS + (DATA_MESSAGES - 1) * 100)}
            log("  bare sender %d: exit %d, cpu %.3f s (%.3f%%), peak %.1f MB, median gap %.3f ms, p99 %.3f ms"
                % (i + 1, run.status, run.cpu, result["share"], run.peak_mb, result["median"], result["p99"]))
            return result
        self.repeat("bare", one)

    # Start-up: from exec to the first report that shows the pedal.
    def startup(self):
        def one(i, label):
            work = self.workdir(label)
            report_path = os.path.join(work, "report.json")
            run = Run([SIM, "--time-scale", "1", "--report", report_path], self.display, work)
            first_report, before, shown = wait_for_pedal_shown(run, ReportWatch(report_path), 20)
            if not run.poll():
                os.kill(run.pid, signal.SIGINT)
            run.wait(20)
            if shown is None:
                raise RuntimeError("bench: the pedal was never shown (exit %s)" % run.status)
            received = read_report(report_path)["received"]
            identity = received[0]["time"] if received else float("nan")
            result = {"upper": shown * 1000, "lower": (before or 0) * 1000, "first": first_report * 1000,
                      "identity": identity}
            log("  start-up %d: shown between %.0f and %.0f ms after exec (first report %.0f ms, identity request at %.1f ms of the run)"
                % (i + 1, result["lower"], result["upper"], result["first"], identity))
            return result
        self.repeat("startup", one)

    # Finding the pedal at start, with 0 and with 16 silent, equally named
    # port pairs listed before it: exec to the window's device line showing
    # the pedal, and the longest time the message thread handled nothing
    # (the simulator build's stall meter ticks every 2 ms) from the window's
    # start to 2.5 s after the pedal was shown. With --baseline-sim, the same
    # with that build (the code before a change) beside this one.
    def search(self, baseline=None):
        def measure(key, sim, scenario):
            def one(i, label):
                work = self.workdir(label)
                report_path = os.path.join(work, "report.json")
                if os.path.exists(report_path):
                    os.remove(report_path)  # the work directory is shared by the builds and scenarios
                epoch_at_exec = time.time()
                run = Run([sim, "--time-scale", "1", "--pedal", scenario, "--report", report_path], self.display, work)
                watch = ReportWatch(report_path)
                shown = watch.wait_for(lambda w: "Halden55" in (w.window("device") or ""), run, 20, 0.005)
                time.sleep(2.5)
                if not run.poll():
                    os.kill(run.pid, signal.SIGINT)
                run.wait(20)
                report = read_report(report_path)
                if not shown:
                    raise RuntimeError("bench: %s never showed the pedal (exit %s)" % (scenario, run.status))
                # The first report that showed it: an upper bound, as the
                # report is rewritten every 200 ms (and not while the message
                # thread stalls); the same for both builds.
                # Where the build's stall meter stamped the moment the line
                # changed (it ticks every 2 ms on the message thread), that
                # stamp is the figure; else the report's upper bound.
                stamped = report.get("deviceShownAtEpochMs", -1)
                upper = (watch.latest_time - run.started) * 1000
                exact = stamped - epoch_at_exec * 1000 if stamped and stamped > 0 else None
                result = {"shown": exact if exact is not None else upper,
                          "stall": report["longestMessageThreadStallMs"]}
                log("  search %s, %s %d: device line %.0f ms after exec (%s; report upper bound %.0f ms), longest message-thread stall %.1f ms"
                    % (key, scenario, i + 1, result["shown"], "stamped" if exact is not None else "upper bound", upper, result["stall"]))
                return result
            return one

        for key, sim in (("before", baseline), ("after", SIM)):
            if sim is None:
                continue
            for pairs, scenario in ((0, "healthy"), (16, "many-ports")):
                self.repeat("search", measure(key, sim, scenario))
                self.results["search_%s_%d" % (key, pairs)] = self.results.pop("search")

    # The baseline: the simulator build's window open, no update, no report,
    # for IDLE_SECONDS; what it costs to have the window at all.
    def idle(self):
        def one(i, label):
            work = self.workdir(label)
            run = Run([SIM, "--time-scale", "1"], self.display, work)
            time.sleep(IDLE_SECONDS)
            if not run.poll():
                os.kill(run.pid, signal.SIGINT)
            run.wait(20)
            if run.status != 0:
                raise RuntimeError("bench: the idle window ended with %d" % run.status)
            result = {"wall": run.wall, "cpu": run.cpu, "share": 100.0 * run.cpu / run.wall, "peak": run.peak_mb}
            log("  idle window %d: cpu %.3f s over %.1f s (%.2f%%), peak %.1f MB"
                % (i + 1, run.cpu, run.wall, result["share"], run.peak_mb))
            return result
        self.repeat("idle", one)

    # The product's window with nothing to update (no pedal; here no MIDI
    # system either): processor time over IDLE_SECONDS, from /proc, after
    # its start-up.
    def product_idle(self):
        def one(i, label):
            run = Run([PRODUCT], self.display, self.workdir(label))
            time.sleep(2)
            before = processor_seconds(run.pid)
            time.sleep(IDLE_SECONDS)
            used = processor_seconds(run.pid) - before
            if not run.poll():
                os.kill(run.pid, signal.SIGINT)
            run.wait(20)
            result = {"cpu": used, "share": 100.0 * used / IDLE_SECONDS}
            log("  product idle %d: cpu %.2f s over %d s (%.2f%%)" % (i + 1, used, IDLE_SECONDS, result["share"]))
            return result
        self.repeat("product_idle", one)

    # The product with no MIDI ports at all, automatic run: exec to exit.
    def no_pedal(self):
        def one(i, label):
            run = Run([PRODUCT, "--autoupdate"], self.display, self.workdir(label)).wait(30)
            if run.status != 255:
                raise RuntimeError("bench: the product without a pedal ended with %d" % run.status)
            log("  no pedal %d: exit %d after %.0f ms, peak %.1f MB" % (i + 1, run.status, run.wall * 1000, run.peak_mb))
            return {"wall": run.wall * 1000, "status": run.status, "cpu": run.cpu, "peak": run.peak_mb}
        self.repeat("no_pedal", one)

    # SIGINT at a random moment of the upload (erase wait and first data
    # messages), real time: from the signal to the process's end.
    def close_during_upload(self):
        rng = random.Random()

        def one(i, label):
            work = self.workdir(label)
            report_path = os.path.join(work, "report.json")
            run = Run([SIM, "--autoupdate", "--time-scale", "1", "--report", report_path], self.display, work)
            watch = ReportWatch(report_path)
            if not watch.wait_for(lambda w: any(command_of(m) == ERASE_COMMAND for m in w.latest["received"]), run, 20):
                if not run.poll():
                    os.kill(run.pid, signal.SIGKILL)
                run.wait(20)
                raise RuntimeError("bench: the upload did not start")
            # The erase wait is 20 s; up to 6 s more reaches into the data messages.
            delay = rng.uniform(0.0, 26.0)
            time.sleep(delay)
            if run.poll():
                raise RuntimeError("bench: the update ended before the signal (exit %d)" % run.status)
            signalled = time.monotonic()
            os.kill(run.pid, signal.SIGINT)
            run.wait(30)
            result = {"moment": delay, "close": (run.ended - signalled) * 1000, "status": run.status}
            log("  close %d: SIGINT %.1f s into the upload, ended after %.0f ms, exit %d"
                % (i + 1, delay, result["close"], run.status))
            return result
        self.repeat("close", one)


    # The Windows build under Wine, a real-time automatic update as above.
    # wait4 on the wine64 loader gives the Windows program's own process
    # (the loader becomes it): its processor time and its peak resident set,
    # Wine's own libraries in it included. The wineserver, which does the
    # work of Windows' kernel for every wait and message, is another process:
    # its processor time over the run is read from /proc and given apart.
    def windows_automatic(self):
        def one(i, label):
            wine = self.wine()
            work = self.workdir(label)
            load = loadavg()
            server_before = wine.server_seconds()
            run = Run([WINE, SIM_EXE, "--autoupdate", "--time-scale", "1", "--report", "report.json"], self.display,
                      work, wine.env)
            run.wait(300)
            server = wine.server_seconds() - server_before
            if run.status != 0:
                raise RuntimeError("bench: the automatic update under Wine ended with %d" % run.status)
            report = read_report(os.path.join(work, "report.json"))
            p = pacing(report, 100)
            p.update(wall=run.wall, cpu=run.cpu, share=100.0 * run.cpu / run.wall, peak=run.peak_mb,
                     server_share=100.0 * server / run.wall, status=run.status, outcome=report["window"]["status"],
                     load="%s; %s" % (load, loadavg()))
            log("  windows automatic %d: exit %d, gaps %.3f / %.3f / %.3f ms (shortest, median, p99), overhead %.5f, "
                "cpu %.2f%% + wineserver %.2f%%, peak %.1f MB, load %s"
                % (i + 1, run.status, p["min"], p["median"], p["p99"], p["overhead"], p["share"], p["server_share"],
                   p["peak"], p["load"]))
            return p
        self.repeat("windows_automatic", one)

    # Start-up of the Windows build under Wine, as the Linux start-up above:
    # from the exec of wine64 (Wine's own process start included) to the
    # first report that shows the pedal.
    def windows_startup(self):
        def one(i, label):
            wine = self.wine()
            work = self.workdir(label)
            version = Run([WINE, SIM_EXE, "--version"], self.display, work, wine.env).wait(60)
            run = Run([WINE, SIM_EXE, "--time-scale", "1", "--report", "report.json"], self.display, work, wine.env)
            _, before, shown = wait_for_pedal_shown(run, ReportWatch(os.path.join(work, "report.json")), 60)
            # Wine makes no console event of a signal for a windowed program:
            # it is ended outright, and the wineserver frees what it held.
            if not run.poll():
                os.kill(run.pid, signal.SIGKILL)
            run.wait(20)
            if shown is None:
                raise RuntimeError("bench: under Wine the pedal was never shown (exit %s)" % run.status)
            result = {"upper": shown * 1000, "lower": (before or 0) * 1000, "version": version.wall * 1000,
                      "load": loadavg()}
            log("  windows start-up %d: shown between %.0f and %.0f ms after exec (--version: %.0f ms), load %s"
                % (i + 1, result["lower"], result["upper"], result["version"], result["load"]))
            return result
        self.repeat("windows_startup", one)


# ---------------------------------------------------------------------------
# The file


def machine():
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        total_kb = int(f.readline().split()[1])
    return "%s, %d cores, %.1f GB memory, Linux %s" % (model, os.cpu_count(), total_kb / 1048576.0, platform.release())


def verdict(ok):
    return "met" if ok else "**missed**"


PRODUCT_IDLE_MEASURE = "Processor time, product window with nothing to update, no MIDI system"


def product_idle_row(values):
    ok = all(x["share"] <= 0.5 for x in values)
    return "| %s | %s | at most 0.5 %% | %s |" % (PRODUCT_IDLE_MEASURE, summary([x["share"] for x in values], " %", 2),
                                                verdict(ok) if values else "not measured")


def write_product_idle_row(values):
    """Measured alone: only its row changes, after the idle baseline's."""
    with open(OUTPUT) as f:
        lines = f.read().split("\n")
    new = product_idle_row(values)
    at = [i for i, line in enumerate(lines) if line.startswith("| " + PRODUCT_IDLE_MEASURE)]
    if at:
        lines[at[0]] = new
    else:
        after = [i for i, line in enumerate(lines) if line.startswith("| Processor time, window open and idle")]
        lines.insert(after[0] + 1 if after else len(lines), new)
    with open(OUTPUT, "w") as f:
        f.write("\n".join(lines))


def write_file(suite, started, ended, quick):
    r = suite.results
    auto, inter, bare = r.get("automatic", []), r.get("interactive", []), r.get("bare", [])
    start, nop, close = r.get("startup", []), r.get("no_pedal", []), r.get("close", [])

    rows = []

    def row(measure, values, figure, goal, ok):
        judged = "" if goal == "none" else verdict(ok) if values else "not measured"
        rows.append("| %s | %s | %s | %s |" % (measure, figure, goal, judged))

    row("Pacing, automatic (100 ms): median gap", auto, summary([x["median"] for x in auto], " ms", 3),
        "within 1 ms of 100 ms", all(abs(x["median"] - 100) <= 1 for x in auto))
    row("Pacing, automatic (100 ms): 99th percentile gap", auto, summary([x["p99"] for x in auto], " ms", 3),
        "at most 104 ms", all(x["p99"] <= 104 for x in auto))
    logged = r.get("automatic_logged", [])
    row("Pacing, automatic with `--log FILE`: median gap", logged, summary([x["median"] for x in logged], " ms", 3),
        "within 1 ms of 100 ms", all(abs(x["median"] - 100) <= 1 for x in logged))
    row("Pacing, automatic with `--log FILE`: 99th percentile gap", logged, summary([x["p99"] for x in logged], " ms", 3),
        "at most 104 ms", all(x["p99"] <= 104 for x in logged))
    row("Overhead over the pause budget, automatic with `--log FILE`", logged, summary([x["overhead"] for x in logged], "", 5),
        "at most 1.002", all(x["overhead"] <= 1.002 for x in logged))
    row("Pacing, interactive (125 ms): median gap", inter, summary([x["median"] for x in inter], " ms", 3),
        "within 1 ms of 125 ms", all(abs(x["median"] - 125) <= 1 for x in inter))
    row("Pacing, interactive (125 ms): 99th percentile gap", inter, summary([x["p99"] for x in inter], " ms", 3),
        "at most 129 ms", all(x["p99"] <= 129 for x in inter))
    row("Overhead over the pause budget, automatic", auto, summary([x["overhead"] for x in auto], "", 5),
        "at most 1.002", all(x["overhead"] <= 1.002 for x in auto))
    row("Overhead over the pause budget, interactive", inter, summary([x["overhead"] for x in inter], "", 5),
        "at most 1.002", all(x["overhead"] <= 1.002 for x in inter))
    row("Processor time, automatic update (share of wall time)", auto, summary([x["share"] for x in auto], " %", 2),
        "at most 2 %", all(x["share"] <= 2 for x in auto))
    idle = r.get("idle", [])
    row("Processor time, window open and idle, no update (baseline, no goal)", idle,
        summary([x["share"] for x in idle], " %", 2), "none", True)
    rows.append(product_idle_row(r.get("product_idle", [])))
    row("Peak resident set, simulator build, whole automatic update", auto,
        summary([x["peak"] for x in auto], " MB"), "at most 50 MB", all(x["peak"] <= 50 for x in auto))
    row("Peak resident set, product (`fwupdater --autoupdate`, no MIDI ports)", nop,
        summary([x["peak"] for x in nop], " MB"), "at most 50 MB", all(x["peak"] <= 50 for x in nop))
    row("Start-up: exec to the device line showing the pedal (upper bound)", start,
        summary([x["upper"] for x in start], " ms", 0), "at most %d ms" % (IDENTITY_WINDOW_MS + 300),
        all(x["upper"] <= IDENTITY_WINDOW_MS + 300 for x in start))
    row("No pedal, automatic run: exec to exit", nop, summary([x["wall"] for x in nop], " ms", 0),
        "at most %d ms" % (SHUTDOWN_PAUSE_MS + 300), all(x["wall"] <= SHUTDOWN_PAUSE_MS + 300 for x in nop))
    row("Close during the upload: SIGINT to exit", close, summary([x["close"] for x in close], " ms", 0),
        "at most %d ms, every time" % (SHUTDOWN_PAUSE_MS + 300),
        all(x["close"] <= SHUTDOWN_PAUSE_MS + 300 for x in close))

    def ratio(a, b):
        return a / b if b else float("nan")

    cpu_ratio = ratio(statistics.median([x["cpu"] for x in auto]), statistics.median([x["cpu"] for x in bare])) if auto and bare else float("nan")
    mem_ratio = ratio(statistics.median([x["peak"] for x in auto]), statistics.median([x["peak"] for x in bare])) if auto and bare else float("nan")

    out = []
    out.append("# Benchmarks")
    out.append("")
    out.append("Written by `python3 bench/run.py` (see the README); do not edit by hand: every run rewrites it.")
    if quick:
        out.append("")
        out.append("**A quick run (`--quick`): one repetition of each measurement; not for comparison.**")
    out.append("")
    out.append("- Date: %s to %s (UTC)" % (started.strftime("%Y-%m-%d %H:%M"), ended.strftime("%H:%M")))
    out.append("- Machine: %s" % machine())
    out.append("- Code: %s" % git_description())
    out.append("- Builds: Release (`build/release`), each program a separate process under a private Xvfb display")
    out.append("- Load average (1, 5, 15 min): %s" % "; ".join("%s: %s" % (m, l) for m, l in suite.loads))
    busiest = max(float(l.split()[0]) for _, l in suite.loads)
    if busiest > 1.0:
        out.append("  Other work ran beside the suite (a 1-minute load above 1 on %d cores), so processor shares and"
                   % os.cpu_count())
        out.append("  worst cases include its interference.")
    else:
        out.append("  Nothing else of note ran on the machine: the suite's own programs make the load.")
    out.append("")
    out.append("Figures are medians over the repetitions, with the spread (smallest to largest) in brackets.")
    out.append("")
    out.append("| Measure | Figure | Goal | |")
    out.append("|---|---|---|---|")
    out.extend(rows)
    out.append("")
    out.append("## Beside the bare sender")
    out.append("")
    out.append("`fwbench-bare-sender` (bench/BareSender.cpp) sends the same image with the same pauses through the same")
    out.append("virtual MIDI service to the same simulated pedal on the same scaled clock at time scale 1, and does")
    out.append("nothing else: no window, no message loop, no reconnection or version check after the transfer.")
    out.append("")
    out.append("| | Updater (simulator build, automatic) | Bare sender | Ratio |")
    out.append("|---|---|---|---|")
    out.append("| Processor time (user + system), s | %s | %s | %.1f |"
               % (summary([x["cpu"] for x in auto], "", 3), summary([x["cpu"] for x in bare], "", 3), cpu_ratio))
    out.append("| Share of wall time | %s | %s | |"
               % (summary([x["share"] for x in auto], " %", 3), summary([x["share"] for x in bare], " %", 3)))
    out.append("| Peak resident set | %s | %s | %.1f |"
               % (summary([x["peak"] for x in auto], " MB"), summary([x["peak"] for x in bare], " MB"), mem_ratio))
    out.append("| Wall time, s | %s | %s | |"
               % (summary([x["wall"] for x in auto], "", 1), summary([x["wall"] for x in bare], "", 1)))
    out.append("| Median gap (100 ms) | %s | %s | |"
               % (summary([x["median"] for x in auto], " ms", 3), summary([x["median"] for x in bare], " ms", 3)))
    out.append("| 99th percentile gap | %s | %s | |"
               % (summary([x["p99"] for x in auto], " ms", 3), summary([x["p99"] for x in bare], " ms", 3)))
    out.append("| Erase to last data message over the pause budget | %s | %s | |"
               % (summary([x["overhead"] for x in auto], "", 5), summary([x["overhead"] for x in bare], "", 5)))
    out.append("")
    out.append("The updater's wall time also holds the pedal's restart (3 s), the reconnection (1 s steps), the")
    out.append("version check and the 200 ms shutdown pause, which the bare sender does not do; its processor")
    out.append("time is therefore compared as a total, and the share of wall time given for both.")
    out.append("")
    out.extend(windows_section(r))
    out.append("## How each figure is taken")
    out.append("")
    out.append("- **Pacing and overhead**: `fwupdater-sim --autoupdate --time-scale 1 --report FILE`, %d runs of about"
               % len(auto))
    out.append("  80 s; the interactive pace from `fwupdater-sim --time-scale 1`, the \"update\" button clicked with")
    out.append("  xdotool, %d runs of about 90 s, closed with SIGINT after the outcome. Gaps are between the pedal's" % len(inter))
    out.append("  arrival times of consecutive data messages (515 gaps a run), in the run's own milliseconds (the")
    out.append("  report's times, sub-millisecond). The overhead is the time from the erase message to the last data")
    out.append("  message over 40 x 500 ms + 515 pauses. Worst gap in any run: automatic %s, interactive %s."
               % (summary([x["max"] for x in auto], " ms", 3), summary([x["max"] for x in inter], " ms", 3)))
    out.append("- **With the support log**: the same automatic update with `--log FILE` added, %d runs; the log is"
               % len(r.get("automatic_logged", [])))
    out.append("  kept in memory by the threads that send and receive and written by a thread of its own, so the")
    out.append("  gaps should match the run without. Lines written a run: %s."
               % summary([x["log_lines"] for x in r.get("automatic_logged", [])], "", 0))
    out.append("- **Processor time and memory**: `wait4` on each child gives its own user and system time and its")
    out.append("  peak resident set (`ru_maxrss`, the same figure as VmHWM), per process; the share is over the")
    out.append("  run's whole wall time, exec to exit. The product cannot run a whole update here (the machine has")
    out.append("  no ALSA sequencer), so its peak is from its no-pedal automatic run; the simulator build is the")
    out.append("  same program with a virtual MIDI service, and its peak covers the whole update.")
    out.append("- **Start-up**: the simulator build, one pedal pair (`healthy`), time scale 1. The window's texts are")
    out.append("  seen only through the report, which is written once before the message loop and then every %d ms;"
               % REPORT_PERIOD_MS)
    out.append("  the suite polls it every millisecond and times each rewrite to about 1 ms. The figure is the")
    out.append("  first rewrite showing the pedal, an upper bound; the device line changed after the last rewrite")
    out.append("  without it, the lower bound: %s. The resolution is therefore the %d ms rewrite period;"
               % (summary([x["lower"] for x in start], " ms", 0), REPORT_PERIOD_MS))
    out.append("  the goal is met for certain when the upper bound meets it. The pedal received the identity request")
    out.append("  %s after the run's clock was made (at the simulator's start), the 300 ms identity window follows."
               % summary([x["identity"] for x in start], " ms", 1))
    out.append("  First report (before the message loop): %s after exec." % summary([x["first"] for x in start], " ms", 0))
    out.append("- **Idle window**: `fwupdater-sim --time-scale 1` without a report, the window open for %d s, no"
               % IDLE_SECONDS)
    out.append("  click, then SIGINT; processor time over exec to exit, %d runs." % len(idle))
    out.append("- **No pedal**: `fwupdater --autoupdate`, the product, no MIDI ports; exec to exit, %d runs; exit codes %s."
               % (len(nop), ", ".join(sorted(set(str(x["status"]) for x in nop)))))
    out.append("- **Close during the upload**: `fwupdater-sim --autoupdate --time-scale 1`; SIGINT at a moment drawn")
    out.append("  uniformly from the first 26 s after the report shows the pedal's erase message (the 20 s erase wait")
    out.append("  and the first data messages), %d runs; the figure is from the signal to the end seen by `wait4`." % len(close))
    out.append("  Moments (s) and times (ms): %s." % ", ".join("%.1f: %.0f" % (x["moment"], x["close"]) for x in close))
    out.append("")
    if suite.repeated:
        out.append("Repetitions run again because someone ended the X server during them: %s." % ", ".join(suite.repeated))
        out.append("")
    out.append("The suite's repetitions (%s) keep it to about 20 minutes: most of it is the real-time updates"
               % ", ".join("%s %d" % (k.replace("_", " "), v) for k, v in suite.repeats.items()))
    out.append("(about 80 s each), whose 515 gaps a run give the percentiles their numbers.")
    out.append("")
    if os.path.exists(FINDINGS):
        with open(FINDINGS) as f:
            out.append(f.read().rstrip())
        out.append("")

    os.makedirs(os.path.dirname(OUTPUT), exist_ok=True)
    with open(OUTPUT, "w") as f:
        f.write("\n".join(out))


def windows_section(r):
    """The Windows build under Wine, beside the Linux figures of the same run."""
    win, wstart = r.get("windows_automatic", []), r.get("windows_startup", [])
    auto, start = r.get("automatic", []), r.get("startup", [])
    if not win and not wstart:
        return []
    out = []

    def row(measure, field, values, linux, unit, digits, goal, ok):
        figure = summary([x[field] for x in values], unit, digits)
        beside = summary([x[field] for x in linux], unit, digits) if linux else "not measured in this run"
        judged = "" if goal == "none" else verdict(ok) if values else "not measured"
        out.append("| %s | %s | %s | %s | %s |" % (measure, figure, beside, goal, judged))

    out.append("## The Windows build under Wine")
    out.append("")
    out.append("`fwupdater-sim.exe` of the cross build (`build/windows`, the shipped -O1 configuration) under %s,"
               % wine_version())
    out.append("on the same Xvfb display with openbox as its window manager, beside the Linux simulator build of the same")
    out.append("run. A real-time automatic update, as in the table above.")
    out.append("")
    out.append("| Measure | Windows, under Wine | Linux | Goal | |")
    out.append("|---|---|---|---|---|")
    row("Shortest data gap (100 ms)", "min", win, auto, " ms", 3, "at least 100 ms",
        all(x["min"] >= 100 for x in win))
    row("Median data gap", "median", win, auto, " ms", 3, "within 2 ms of 100 ms",
        all(abs(x["median"] - 100) <= 2 for x in win))
    row("99th percentile gap", "p99", win, auto, " ms", 3, "none", True)
    row("Longest gap", "max", win, auto, " ms", 3, "none", True)
    row("Erase to last data message over the pause budget", "overhead", win, auto, "", 5, "at most 1.005",
        all(x["overhead"] <= 1.005 for x in win))
    row("Peak resident set of the program's process", "peak", win, auto, " MB", 1, "none", True)
    row("Processor time of the program's process (share of wall time)", "share", win, auto, " %", 2, "none", True)
    if win:
        out.append("| Processor time of the wineserver over the same run | %s | | none | |"
                   % summary([x["server_share"] for x in win], " %", 2))
    row("Start-up: exec to the device line showing the pedal (upper bound)", "upper", wstart, start, " ms", 0, "none",
        True)
    out.append("")
    out.append("- The program's process is the one `wine64` becomes: its peak resident set (`ru_maxrss` from `wait4`, as")
    out.append("  for the Linux programs) holds the program and every library it has loaded, Wine's own Windows DLLs")
    out.append("  (ntdll, kernel32, user32, gdi32, ...) and their Unix side (X11, FreeType, fontconfig) included;")
    out.append("  under Wine `GetProcessMemoryInfo` gives a program the same figure as its `PeakWorkingSetSize`. Not")
    out.append("  in it: the wineserver and Wine's service processes (services.exe, explorer.exe, winedevice.exe, ...),")
    out.append("  which a Windows machine runs as part of the system. The Linux figure is the simulator build's,")
    out.append("  measured the same way.")
    out.append("- Processor time: the program's own process from `wait4`; the wineserver, which does the work of")
    out.append("  Windows' kernel for every wait, event and window message, from /proc over the run, given apart.")
    out.append("- Start-up: Wine's own process start (its loader, its DLLs, the connection to the running wineserver)")
    out.append("  is in the figure; the wineserver and a first start to warm the file cache run before the first")
    out.append("  measured start. Lower bounds (the last report without the pedal): %s. Wine's own share: the same"
               % summary([x["lower"] for x in wstart], " ms", 0))
    out.append("  program with `--version` (the framework starts, prints the versions and quits: no window, no")
    out.append("  MIDI) took %s from exec to exit." % summary([x["version"] for x in wstart], " ms", 0))
    out.append("- Load average (1, 5, 15 min) at the start and end of each update under Wine: %s; at each start-up: %s."
               % (", ".join("(%s)" % x["load"] for x in win) or "none",
                  ", ".join(x["load"].split()[0] for x in wstart) or "none"))
    out.append("")
    return out


def wine_version():
    try:
        return subprocess.run([WINE, "--version"], capture_output=True, text=True, timeout=30).stdout.strip() or "Wine"
    except (OSError, subprocess.TimeoutExpired):
        return "Wine"


def git_description():
    try:
        head = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %s"], capture_output=True, text=True).stdout.strip()
        # Neither this file nor the findings copied into it count as a change.
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no", "--", ".",
                                ":(exclude)docs/BENCHMARKS.md", ":(exclude)bench/FINDINGS.md"], capture_output=True, text=True).stdout.strip()
        return "commit %s%s" % (head, " (with uncommitted changes)" if dirty else "")
    except OSError:
        return "unknown"


def build(windows):
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "setup.sh")], check=True)
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", "2", "--target", "fwupdater", "fwupdater-sim", "fwbench-bare-sender"],
                   check=True)
    if windows:
        # The shipped configuration, without the installer (Wine included).
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "build-windows.sh"), "--no-package"], check=True)


SEARCH_SECTION = "## Finding the pedal"
SEARCH_GOAL_MS = 400
STALL_GOAL_MS = 20


def search_section(results, baseline, loads):
    """The search rows, before and after a change where both were measured."""
    out = [SEARCH_SECTION, ""]
    out.append("Written by `python3 bench/run.py` (also alone: `--only search`, with `--baseline-sim PATH` for the")
    out.append("simulator build of the code before a change); the simulator build's window, time scale 1, the pedal")
    out.append("in boot mode with 0 or 16 silent, equally named port pairs listed before it.")
    if baseline:
        out.append("Before: `%s`." % baseline)
    out.append("Measured %s (UTC); load average (1, 5, 15 min): %s."
               % (datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M"),
                  "; ".join("%s: %s" % (m, l) for m, l in loads)))
    out.append("")
    out.append("| Measure | Build | Figure | Goal | Verdict |")
    out.append("|---|---|---|---|---|")
    for pairs in (0, 16):
        for key in ("before", "after"):
            runs = results.get("search_%s_%d" % (key, pairs), [])
            if not runs:
                continue
            shown = [x["shown"] for x in runs]
            stall = [x["stall"] for x in runs]
            out.append("| Exec to the device line (the moment the window changed, as the build stamps it), %d silent pairs before the pedal | %s | %s | at most %d ms | %s |"
                       % (pairs, key, summary(shown, " ms", 0), SEARCH_GOAL_MS, verdict(all(v <= SEARCH_GOAL_MS for v in shown))))
            out.append("| Longest message-thread stall, %d silent pairs before the pedal | %s | %s | at most %d ms | %s |"
                       % (pairs, key, summary(stall, " ms", 1), STALL_GOAL_MS, verdict(all(v <= STALL_GOAL_MS for v in stall))))
    out.append("")
    return "\n".join(out)


def write_search_section(results, baseline, loads):
    """Replaces the search section of the benchmarks file, or adds it at the end."""
    try:
        with open(OUTPUT) as f:
            text = f.read()
    except FileNotFoundError:
        text = "# Benchmarks\n\n"
    section = search_section(results, baseline, loads)
    start = text.find(SEARCH_SECTION)
    if start < 0:
        text = text.rstrip("\n") + "\n\n" + section
    else:
        end = text.find("\n## ", start + len(SEARCH_SECTION))
        text = text[:start] + section + (text[end + 1:] if end >= 0 else "")
    with open(OUTPUT, "w") as f:
        f.write(text)


WINMM_SECTION = "## The Windows port layer under a slow MIDI service"
WINMM_TESTS = os.path.join(WINDOWS_BUILD, "tests", "fwtests.exe")
WINMM_CASE = "(e) 80 other endpoints"
PACE_MS = 100


def winmm_figures(tests_exe):
    """The stand-in's case (e) in fwtests.exe under Wine: a whole automatic
    update on the driven clock, 80 other endpoints, each list read costing
    20 ms. Its figures are the driven clock's: the same on every run."""
    work = tempfile.mkdtemp(prefix="fwbench-winmm-")
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    out = subprocess.run(["xvfb-run", "-a", WINE, tests_exe, "--gtest_filter=WinMmStandIn.updates_*"],
                         env=env, cwd=work, capture_output=True, text=True, timeout=900).stdout
    line = next((l for l in out.splitlines() if l.startswith("[ stand-in ] " + WINMM_CASE)), None)
    if line is None:
        raise RuntimeError("no line for case (e) from %s:\n%s" % (tests_exe, out[-2000:]))
    number = lambda pattern: float(re.search(pattern, line).group(1))
    return {"upload_reads": number(r"\((\d+) in the upload\)"), "reads": number(r"(\d+) list reads"),
            "median": number(r"median gap ([\d.]+) ms"), "longest": number(r"longest gap ([\d.]+) ms"),
            "stall": number(r"longest message-thread call ([\d.]+) ms"), "line": line}


def write_winmm_section(baseline_exe):
    """Replaces the section of the Windows port layer in the benchmarks file, or adds it at the end."""
    rows = []
    if baseline_exe:
        rows.append(("before", winmm_figures(baseline_exe)))
    rows.append(("after", winmm_figures(WINMM_TESTS)))
    out = [WINMM_SECTION, ""]
    out.append("Written by `python3 bench/run.py --only winmm` (with `--baseline-tests PATH` for fwtests.exe built from the code")
    out.append("before a change): the stand-in for WinMM in fwtests.exe (tests/windows/WinMmStandIn.cpp), case (e): a whole")
    out.append("automatic update through the real Downloader and Windows port layer, with 80 other endpoints listed before")
    out.append("the pedal and every list read (`midiInGetNumDevs`, `midiOutGetNumDevs`) costing 20 ms, as under the new")
    out.append("Windows MIDI service with many endpoints. Times are the driven clock's, so one run gives them exactly.")
    if baseline_exe:
        out.append("Before: `%s`." % baseline_exe)
    out.append("Measured %s (UTC)." % datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M"))
    out.append("")
    out.append("| Measure | Build | Figure | Goal | Verdict |")
    out.append("|---|---|---|---|---|")
    for key, f in rows:
        out.append("| Input-list reads from the erase message to the last data message | %s | %d | none |  |" % (key, f["upload_reads"]))
        out.append("| Input-list reads in the whole run (search, upload, reconnection) | %s | %d | none |  |" % (key, f["reads"]))
        out.append("| Median data gap | %s | %.1f ms | within 1 ms of %d ms | %s |" % (key, f["median"], PACE_MS, verdict(abs(f["median"] - PACE_MS) <= 1)))
        out.append("| Longest data gap | %s | %.1f ms | none |  |" % (key, f["longest"]))
        out.append("| Longest message-thread stall in a MIDI call | %s | %.1f ms | at most %d ms | %s |" % (key, f["stall"], STALL_GOAL_MS, verdict(f["stall"] <= STALL_GOAL_MS)))
    out.append("")
    section = "\n".join(out)
    try:
        with open(OUTPUT) as f:
            text = f.read()
    except FileNotFoundError:
        text = "# Benchmarks\n\n"
    start = text.find(WINMM_SECTION)
    if start < 0:
        text = text.rstrip("\n") + "\n\n" + section
    else:
        end = text.find("\n## ", start + len(WINMM_SECTION))
        text = text[:start] + section + (text[end + 1:] if end >= 0 else "")
    with open(OUTPUT, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="one repetition of each measurement")
    parser.add_argument("--built", action="store_true", help="skip set-up and build")
    parser.add_argument("--no-windows", action="store_true", help="leave out the Windows build under Wine")
    parser.add_argument("--only", help="comma-separated measurements to run (for trying the suite out): "
                        "startup, no_pedal, close, idle, product_idle, automatic, automatic_logged, bare, interactive, "
                        "windows_startup, windows_automatic, search; or winmm alone")
    parser.add_argument("--baseline-sim", help="search: also measure this simulator build (the code before a change)")
    parser.add_argument("--baseline-tests", help="winmm: also measure this fwtests.exe (the code before a change)")
    args = parser.parse_args()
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
               "close": 8, "product_idle": 2, "windows_startup": 5, "windows_automatic": 2, "search": 5}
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
                 ("search", lambda: suite.search(args.baseline_sim)))
        for name, step in steps:
            if args.only and name not in args.only.split(","):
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
