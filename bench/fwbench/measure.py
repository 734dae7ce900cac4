"""The measurements: each runs one program several times (Suite.repeat) and
keeps each run's figures in Suite.results under its name."""

import os
import random
import re
import signal
import statistics
import subprocess
import tempfile
import time

from .harness import (BARE, HANG_PROBE_EXE, PRODUCT, SIM, SIM_EXE, WINE, Display, Run, Wine, loadavg, log,
                      processor_seconds, simreport)

SHUTDOWN_PAUSE_MS = 200
IDENTITY_WINDOW_MS = 300
REPORT_PERIOD_MS = 200  # the simulator build rewrites its report this often
IDLE_SECONDS = 20
# The pause of each kind of run, as the report's "pacing" names it.
AUTOMATIC = "autoUpdatePackagePauseMs"
INTERACTIVE = "interactivePackagePauseMs"


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    rank = (len(ordered) - 1) * p / 100.0
    low = int(rank)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (rank - low)



def read_report(path):
    report = simreport.load(path)
    if report is None:
        raise RuntimeError("bench: no report to read in %s" % path)
    return report


def pacing(report, kind):
    """The data messages' gaps and the overhead over the pause budget (the
    erase steps, then a pause of this kind of run between data messages), the
    pauses read from the run's own report."""
    pauses = simreport.pacing(report)
    erase, data = simreport.transfer_times(report)
    return transfer_figures(erase, data, pauses, kind)


def transfer_figures(erase, data, pauses, kind):
    gaps = [b - a for a, b in zip(data, data[1:])]
    budget = pauses["eraseStepMs"] * pauses["eraseSteps"] + (len(data) - 1) * pauses[kind]
    return {
        "pause": pauses[kind],
        "erase_step_ms": pauses["eraseStepMs"],
        "erase_steps": pauses["eraseSteps"],
        "messages": len(data),
        "gaps": gaps,
        "min": min(gaps) if gaps else float("nan"),
        "median": statistics.median(gaps) if gaps else float("nan"),
        "p99": percentile(gaps, 99),
        "max": max(gaps) if gaps else float("nan"),
        "overhead": (data[-1] - erase) / budget if data and erase is not None else float("nan"),
    }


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


class Suite:
    def __init__(self, repeats):
        self.repeats = repeats
        self.screen = Display()
        self.work = tempfile.mkdtemp(prefix="fwbench.")
        self.results = {}
        self.loads = []
        self.repeated = []
        self.wine_surroundings = None
        self.pauses_read = None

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

    def pauses(self):
        """The update's pauses as the simulator build reports them (its
        report's "pacing"), for runs that write no report: read once, from
        the first report of a short run."""
        if self.pauses_read is None:
            work = self.workdir("pacing")
            report_path = os.path.join(work, "report.json")
            run = Run([SIM, "--time-scale", "1", "--report", report_path], self.display, work)
            watch = simreport.Watch(report_path)
            watch.wait_for(lambda w: True, 20, ended=run.poll)
            if not run.poll():
                os.kill(run.pid, signal.SIGINT)
            run.wait(20)
            self.pauses_read = simreport.pacing(watch.latest)
        return self.pauses_read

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
            p = pacing(report, AUTOMATIC)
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
            watch = simreport.Watch(report_path)
            try:
                if not watch.wait_for(lambda w: w.window("updateEnabled") is True, 20, ended=run.poll):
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
                    if watch.wait_for(lambda w: w.window("updateEnabled") is False, 1, ended=run.poll):
                        break
                else:
                    raise RuntimeError("bench: ten clicks on \"update\" did not start the update")
                if not watch.wait_for(lambda w: (w.window("status") or "").startswith("Status: Firmware upgrade"), 200,
                                      interval=0.5, ended=run.poll):
                    raise RuntimeError("bench: the interactive update did not end")
                status = watch.window("status")
            finally:
                if not run.poll():
                    os.kill(run.pid, signal.SIGINT)
                run.wait(20)
            report = read_report(report_path)
            p = pacing(report, INTERACTIVE)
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
            # The erase message, then the data messages, at the automatic pace.
            result = transfer_figures(times[0], times[1:], self.pauses(), AUTOMATIC)
            result.update(wall=run.wall, cpu=run.cpu, share=100.0 * run.cpu / run.wall, peak=run.peak_mb,
                          status=run.status)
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
            first_report, before, shown = wait_for_pedal_shown(run, simreport.Watch(report_path), 20)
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
                watch = simreport.Watch(report_path)
                shown = watch.wait_for(lambda w: "Halden55" in (w.window("device") or ""), 20, 0.005, ended=run.poll)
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
            watch = simreport.Watch(report_path)
            if not watch.wait_for(lambda w: simreport.received(w.latest, (simreport.ERASE_COMMAND,)), 20, ended=run.poll):
                if not run.poll():
                    os.kill(run.pid, signal.SIGKILL)
                run.wait(20)
                raise RuntimeError("bench: the upload did not start")
            # The erase wait, and up to 6 s more into the data messages.
            pauses = simreport.pacing(watch.latest)
            delay = rng.uniform(0.0, pauses["eraseStepMs"] * pauses["eraseSteps"] / 1000.0 + 6.0)
            time.sleep(delay)
            if run.poll():
                raise RuntimeError("bench: the update ended before the signal (exit %d)" % run.status)
            signalled = time.monotonic()
            os.kill(run.pid, signal.SIGINT)
            run.wait(30)
            result = {"moment": delay, "close": (run.ended - signalled) * 1000, "status": run.status,
                      "erase_steps": pauses["eraseSteps"], "erase_step_ms": pauses["eraseStepMs"]}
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
            p = pacing(report, AUTOMATIC)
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
            _, before, shown = wait_for_pedal_shown(run, simreport.Watch(os.path.join(work, "report.json")), 60)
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


    # The message thread of the Windows build under Wine at real time: how
    # long it leaves window messages unanswered (tests/windows/HangProbe.cpp,
    # from another process; Windows calls a window that answers nothing for
    # 5 s "not responding") in the search at start-up (the pedal's ports after
    # two silent pairs of the same name, a pedal that answers 400 ms late, no
    # pedal) and in whole updates whose version check fails; and the pace of
    # the data messages of such an update as the pedal saw it.
    def windows_responsiveness(self):
        probes = (("synth-first", 15, ["--pedal", "synth-first"]),
                  ("identity-late", 15, ["--pedal", "identity-after-400ms"]),
                  ("absent", 15, ["--pedal", "absent"]),
                  ("another-version", 150, ["--autoupdate", "--pedal", "returns-with-another-version"]),
                  ("silent", 150, ["--autoupdate", "--pedal", "returns-silent"]))

        def one(i, label):
            wine = self.wine()
            work = self.workdir(label)
            result = {}
            for name, limit, args in probes:
                report_path = os.path.join(work, "%s.json" % name)
                run = Run([WINE, SIM_EXE] + args + ["--report", report_path], self.display, work, wine.env)
                probe = subprocess.run([WINE, HANG_PROBE_EXE, "Firmware Updater", str(limit)], env=wine.env, cwd=work,
                                       capture_output=True, text=True, timeout=limit + 60).stdout.replace("\r", "")
                subprocess.run([WINE, "taskkill", "/f", "/im", "fwupdater-sim.exe"], env=wine.env, cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
                run.wait(20)
                longest = next((l for l in probe.splitlines() if l.startswith("longest")), "longest: none")
                figures = {"args": " ".join(args), "status": run.status,
                           "stalls": sum(1 for l in probe.splitlines() if l.startswith("stall")), "longest": longest}
                if name == "another-version":
                    erase, data = simreport.transfer_times(read_report(report_path))
                    gaps = sorted(b - a for a, b in zip(data, data[1:]))
                    if gaps:
                        figures["pace"] = {"gaps": len(gaps), "shortest": gaps[0], "median": gaps[len(gaps) // 2],
                                           "longest": gaps[-1], "total_s": (data[-1] - data[0]) / 1000.0}
                log("  %s (%s): exit status %s; %d stalls over 100 ms; %s"
                    % (name, figures["args"], run.status, figures["stalls"], longest))
                result[name] = figures
            return result
        self.repeat("windows_responsiveness", one)


WINMM_CASE = "(e) 80 other endpoints"


def winmm_figures(tests_exe):
    """The stand-in's case (e) in fwtests.exe under Wine: a whole automatic
    update on the driven clock, 80 other endpoints, each list read costing
    20 ms. Its figures are the driven clock's: the same on every run."""
    work = tempfile.mkdtemp(prefix="fwbench-winmm-")
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    out = subprocess.run(["xvfb-run", "-a", WINE, tests_exe, "--gtest_filter=WinMmStandIn/*.updates_*"],
                         env=env, cwd=work, capture_output=True, text=True, timeout=900).stdout
    line = next((l for l in out.splitlines() if l.startswith("[ stand-in ] " + WINMM_CASE)), None)
    if line is None:
        raise RuntimeError("no line for case (e) from %s:\n%s" % (tests_exe, out[-2000:]))
    number = lambda pattern: float(re.search(pattern, line).group(1))
    return {"upload_reads": number(r"\((\d+) in the upload\)"), "reads": number(r"(\d+) list reads"),
            "median": number(r"median gap ([\d.]+) ms"), "longest": number(r"longest gap ([\d.]+) ms"),
            "stall": number(r"longest message-thread call ([\d.]+) ms"), "line": line}


