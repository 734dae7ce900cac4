"""The benchmarks' file, docs/BENCHMARKS.md: the suite's table, each figure
beside its goal, the Windows build's table, how each figure is taken, and
the sections the measurements run alone rewrite (the search, the Windows port
layer, the message thread under Wine)."""

import datetime
import os
import statistics

from .harness import FINDINGS, OUTPUT, TESTS_EXE, git_description, machine, wine_version
from .measure import IDENTITY_WINDOW_MS, IDLE_SECONDS, REPORT_PERIOD_MS, SHUTDOWN_PAUSE_MS, winmm_figures

PRODUCT_IDLE_MEASURE = "Processor time, product window with nothing to update, no MIDI system"


def summary(values, unit="", digits=1):
    """Median, then the spread as min to max over the repetitions."""
    if not values:
        return "not measured"
    fmt = "%%.%df" % digits
    median = fmt % statistics.median(values)
    if len(values) == 1:
        return "%s%s (1 run)" % (median, unit)
    return "%s%s (%s to %s, %d runs)" % (median, unit, fmt % min(values), fmt % max(values), len(values))


def verdict(ok):
    return "met" if ok else "**missed**"


def pace_words(values):
    """The words of a pacing row: the pause its runs reported ("100 ms"), and
    the longest 99th percentile gap allowed, 4 ms more."""
    if not values or "pause" not in values[0]:
        return {"pause": "the pause", "p99": "the pause + 4 ms"}
    pause = values[0]["pause"]
    return {"pause": "%g ms" % pause, "p99": "%g ms" % (pause + 4)}


def erase_words(values):
    if not values or "erase_steps" not in values[0]:
        return "the erase steps"
    return "%d x %g ms" % (values[0]["erase_steps"], values[0]["erase_step_ms"])


# The suite's table: measure, the measurement's name, the figure's field,
# unit, digits, goal ("none": no verdict) and the goal's test of one run. The
# pacing rows' words take the pause their runs reported ({pause}, {p99}).
SUITE_ROWS = (
    ("Pacing, automatic ({pause}): median gap", "automatic", "median", " ms", 3,
     "within 1 ms of {pause}", lambda x: abs(x["median"] - x["pause"]) <= 1),
    ("Pacing, automatic ({pause}): 99th percentile gap", "automatic", "p99", " ms", 3,
     "at most {p99}", lambda x: x["p99"] <= x["pause"] + 4),
    ("Pacing, automatic with `--log FILE`: median gap", "automatic_logged", "median", " ms", 3,
     "within 1 ms of {pause}", lambda x: abs(x["median"] - x["pause"]) <= 1),
    ("Pacing, automatic with `--log FILE`: 99th percentile gap", "automatic_logged", "p99", " ms", 3,
     "at most {p99}", lambda x: x["p99"] <= x["pause"] + 4),
    ("Overhead over the pause budget, automatic with `--log FILE`", "automatic_logged", "overhead", "", 5,
     "at most 1.002", lambda x: x["overhead"] <= 1.002),
    ("Pacing, interactive ({pause}): median gap", "interactive", "median", " ms", 3,
     "within 1 ms of {pause}", lambda x: abs(x["median"] - x["pause"]) <= 1),
    ("Pacing, interactive ({pause}): 99th percentile gap", "interactive", "p99", " ms", 3,
     "at most {p99}", lambda x: x["p99"] <= x["pause"] + 4),
    ("Overhead over the pause budget, automatic", "automatic", "overhead", "", 5,
     "at most 1.002", lambda x: x["overhead"] <= 1.002),
    ("Overhead over the pause budget, interactive", "interactive", "overhead", "", 5,
     "at most 1.002", lambda x: x["overhead"] <= 1.002),
    ("Processor time, automatic update (share of wall time)", "automatic", "share", " %", 2,
     "at most 2 %", lambda x: x["share"] <= 2),
    ("Processor time, window open and idle, no update (baseline, no goal)", "idle", "share", " %", 2,
     "none", None),
    (PRODUCT_IDLE_MEASURE, "product_idle", "share", " %", 2,
     "at most 0.5 %", lambda x: x["share"] <= 0.5),
    ("Peak resident set, simulator build, whole automatic update", "automatic", "peak", " MB", 1,
     "at most 50 MB", lambda x: x["peak"] <= 50),
    ("Peak resident set, product (`fwupdater --autoupdate`, no MIDI ports)", "no_pedal", "peak", " MB", 1,
     "at most 50 MB", lambda x: x["peak"] <= 50),
    ("Start-up: exec to the device line showing the pedal (upper bound)", "startup", "upper", " ms", 0,
     "at most %d ms" % (IDENTITY_WINDOW_MS + 300), lambda x: x["upper"] <= IDENTITY_WINDOW_MS + 300),
    ("No pedal, automatic run: exec to exit", "no_pedal", "wall", " ms", 0,
     "at most %d ms" % (SHUTDOWN_PAUSE_MS + 300), lambda x: x["wall"] <= SHUTDOWN_PAUSE_MS + 300),
    ("Close during the upload: SIGINT to exit", "close", "close", " ms", 0,
     "at most %d ms, every time" % (SHUTDOWN_PAUSE_MS + 300), lambda x: x["close"] <= SHUTDOWN_PAUSE_MS + 300),
)


def table_row(spec, results):
    measure, name, field, unit, digits, goal, ok = spec
    values = results.get(name, [])
    words = pace_words(values)
    judged = "" if goal == "none" else verdict(all(ok(x) for x in values)) if values else "not measured"
    return "| %s | %s | %s | %s |" % (measure.format(**words), summary([x[field] for x in values], unit, digits),
                                      goal.format(**words), judged)


def write_product_idle_row(values):
    """Measured alone: only its row changes, after the idle baseline's."""
    with open(OUTPUT) as f:
        lines = f.read().split("\n")
    spec = next(s for s in SUITE_ROWS if s[0] == PRODUCT_IDLE_MEASURE)
    new = table_row(spec, {"product_idle": values})
    at = [i for i, line in enumerate(lines) if line.startswith("| " + PRODUCT_IDLE_MEASURE)]
    if at:
        lines[at[0]] = new
    else:
        after = [i for i, line in enumerate(lines) if line.startswith("| Processor time, window open and idle")]
        lines.insert(after[0] + 1 if after else len(lines), new)
    with open(OUTPUT, "w") as f:
        f.write("\n".join(lines))


# Beside the bare sender: measure, field, unit, digits (the processor time's
# and the peak's ratio are added).
BARE_ROWS = (
    ("Processor time (user + system), s", "cpu", "", 3),
    ("Share of wall time", "share", " %", 3),
    ("Peak resident set", "peak", " MB", 1),
    ("Wall time, s", "wall", "", 1),
    ("Median gap ({pause})", "median", " ms", 3),
    ("99th percentile gap", "p99", " ms", 3),
    ("Erase to last data message over the pause budget", "overhead", "", 5),
)


def write_file(suite, started, ended, quick):
    r = suite.results
    auto, inter, bare = r.get("automatic", []), r.get("interactive", []), r.get("bare", [])
    start, nop, close = r.get("startup", []), r.get("no_pedal", []), r.get("close", [])

    idle = r.get("idle", [])
    rows = [table_row(spec, r) for spec in SUITE_ROWS]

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
    ratios = {"cpu": cpu_ratio, "peak": mem_ratio}
    for measure, field, unit, digits in BARE_ROWS:
        ratio_of = ratios.get(field)
        out.append("| %s | %s | %s | %s |" % (measure.format(**pace_words(auto or bare)), summary([x[field] for x in auto], unit, digits),
                                             summary([x[field] for x in bare], unit, digits),
                                             "%.1f" % ratio_of if ratio_of is not None else ""))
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
    out.append("  message over %s + 515 pauses. Worst gap in any run: automatic %s, interactive %s."
               % (erase_words(auto or inter), summary([x["max"] for x in auto], " ms", 3),
                  summary([x["max"] for x in inter], " ms", 3)))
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
    out.append("  uniformly from the %s erase wait and 6 s more, from when the report shows the pedal's erase message"
               % erase_words(close))
    out.append("  (the wait and the first data messages), %d runs; the figure is from the signal to the end seen by `wait4`." % len(close))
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


# The Windows build's table: measure, field, unit, digits, goal ("none": no
# verdict), the goal's test of one run. Start-up is set beside the Linux
# start-up; the wineserver's share has no Linux figure.
WINDOWS_ROWS = (
    ("Shortest data gap ({pause})", "min", " ms", 3, "at least {pause}", lambda x: x["min"] >= x["pause"]),
    ("Median data gap", "median", " ms", 3, "within 2 ms of {pause}", lambda x: abs(x["median"] - x["pause"]) <= 2),
    ("99th percentile gap", "p99", " ms", 3, "none", None),
    ("Longest gap", "max", " ms", 3, "none", None),
    ("Erase to last data message over the pause budget", "overhead", "", 5, "at most 1.005",
     lambda x: x["overhead"] <= 1.005),
    ("Peak resident set of the program's process", "peak", " MB", 1, "none", None),
    ("Processor time of the program's process (share of wall time)", "share", " %", 2, "none", None),
    ("Processor time of the wineserver over the same run", "server_share", " %", 2, "none", None),
    ("Start-up: exec to the device line showing the pedal (upper bound)", "upper", " ms", 0, "none", None),
)


def windows_section(r):
    """The Windows build under Wine, beside the Linux figures of the same run."""
    win, wstart = r.get("windows_automatic", []), r.get("windows_startup", [])
    auto, start = r.get("automatic", []), r.get("startup", [])
    if not win and not wstart:
        return []
    out = []

    def row(measure, field, values, linux, unit, digits, goal, ok):
        words = pace_words(values)
        figure = summary([x[field] for x in values], unit, digits)
        beside = summary([x[field] for x in linux], unit, digits) if linux else "not measured in this run"
        judged = "" if goal == "none" else verdict(all(ok(x) for x in values)) if values else "not measured"
        out.append("| %s | %s | %s | %s | %s |" % (measure.format(**words), figure, beside, goal.format(**words), judged))

    out.append("## The Windows build under Wine")
    out.append("")
    out.append("`fwupdater-sim.exe` of the cross build (`build/windows`, the shipped -O1 configuration) under %s,"
               % wine_version())
    out.append("on the same Xvfb display with openbox as its window manager, beside the Linux simulator build of the same")
    out.append("run. A real-time automatic update, as in the table above.")
    out.append("")
    out.append("| Measure | Windows, under Wine | Linux | Goal | |")
    out.append("|---|---|---|---|---|")
    for measure, field, unit, digits, goal, ok in WINDOWS_ROWS:
        if field == "upper":
            row(measure, field, wstart, start, unit, digits, goal, ok)
        elif field == "server_share":
            if win:
                out.append("| %s | %s | | none | |" % (measure, summary([x[field] for x in win], unit, digits)))
        else:
            row(measure, field, win, auto, unit, digits, goal, ok)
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


def replace_section(title, section):
    """Replaces the section of the benchmarks file that starts with the
    heading title, up to the next heading, or adds it at the end."""
    try:
        with open(OUTPUT) as f:
            text = f.read()
    except FileNotFoundError:
        text = "# Benchmarks\n\n"
    start = text.find(title)
    if start < 0:
        text = text.rstrip("\n") + "\n\n" + section
    else:
        end = text.find("\n## ", start + len(title))
        text = text[:start] + section + (text[end + 1:] if end >= 0 else "")
    with open(OUTPUT, "w") as f:
        f.write(text)


SEARCH_SECTION = "## Finding the pedal"
BUILD_LABELS = {"before": "baseline", "after": "this build"}
SEARCH_GOAL_MS = 400
STALL_GOAL_MS = 20


def search_section(results, baseline, loads):
    """The search rows, of this build and of a baseline where one was measured."""
    out = [SEARCH_SECTION, ""]
    out.append("Written by `python3 bench/run.py` (also alone: `--only search`, with `--baseline-sim PATH` for another")
    out.append("simulator build to compare with); the simulator build's window, time scale 1, the pedal")
    out.append("in boot mode with 0 or 16 silent, equally named port pairs listed before it.")
    if baseline:
        out.append("Baseline: `%s`." % baseline)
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
                       % (pairs, BUILD_LABELS[key], summary(shown, " ms", 0), SEARCH_GOAL_MS, verdict(all(v <= SEARCH_GOAL_MS for v in shown))))
            out.append("| Longest message-thread stall, %d silent pairs before the pedal | %s | %s | at most %d ms | %s |"
                       % (pairs, BUILD_LABELS[key], summary(stall, " ms", 1), STALL_GOAL_MS, verdict(all(v <= STALL_GOAL_MS for v in stall))))
    out.append("")
    return "\n".join(out)


def write_search_section(results, baseline, loads):
    """Replaces the search section of the benchmarks file, or adds it at the end."""
    replace_section(SEARCH_SECTION, search_section(results, baseline, loads))


WINMM_SECTION = "## The Windows port layer under a slow MIDI service"
PACE_MS = 100  # the automatic pace the stand-in's case (e) runs at (its line gives no pause)


def write_winmm_section(baseline_exe):
    """Replaces the section of the Windows port layer in the benchmarks file, or adds it at the end."""
    rows = []
    if baseline_exe:
        rows.append(("baseline", winmm_figures(baseline_exe)))
    rows.append(("this build", winmm_figures(TESTS_EXE)))
    out = [WINMM_SECTION, ""]
    out.append("Written by `python3 bench/run.py --only winmm` (with `--baseline-tests PATH` for another fwtests.exe")
    out.append("to compare with): the stand-in for WinMM in fwtests.exe (tests/windows/WinMmMidiServiceTests.cpp), case (e): a whole")
    out.append("automatic update through the real Downloader and Windows port layer, with 80 other endpoints listed before")
    out.append("the pedal and every list read (`midiInGetNumDevs`, `midiOutGetNumDevs`) costing 20 ms, as under the new")
    out.append("Windows MIDI service with many endpoints. Times are the driven clock's, so one run gives them exactly.")
    if baseline_exe:
        out.append("Baseline: `%s`." % baseline_exe)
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
    replace_section(WINMM_SECTION, "\n".join(out))


RESPONSIVENESS_SECTION = "## The message thread under Wine"


def write_responsiveness_section(runs):
    """Replaces the section of the message thread's answers under Wine, or adds it at the end."""
    out = [RESPONSIVENESS_SECTION, ""]
    out.append("Written by `python3 bench/run.py --only windows_responsiveness`: `fwupdater-sim.exe` under %s at real"
               % wine_version())
    out.append("time, probed from another process by tests/windows/HangProbe.cpp, which sends the window a message")
    out.append("every few milliseconds and notes each answer later than 100 ms (Windows calls a window that answers")
    out.append("nothing for 5 s \"not responding\"): the search at start-up and whole updates whose version check fails.")
    out.append("Measured %s (UTC)." % datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M"))
    out.append("")
    out.append("| Run | Options | Exit status | Answers later than 100 ms | Longest |")
    out.append("|---|---|---|---|---|")
    for i, run in enumerate(runs):
        for name, f in run.items():
            longest = f["longest"].split(": ", 1)[-1]
            out.append("| %s (%d) | `%s` | %s | %d | %s |" % (name, i + 1, f["args"], f["status"], f["stalls"], longest))
    out.append("")
    paces = [run["another-version"]["pace"] for run in runs if "pace" in run.get("another-version", {})]
    for pace in paces:
        out.append("Pace of the data messages of the update to another version, as the pedal saw them: %d gaps, shortest"
                   % pace["gaps"])
        out.append("%.1f ms, median %.1f ms, longest %.1f ms, %.1f s in all." % (pace["shortest"], pace["median"],
                                                                              pace["longest"], pace["total_s"]))
        out.append("")
    replace_section(RESPONSIVENESS_SECTION, "\n".join(out))
