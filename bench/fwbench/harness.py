"""The benchmarks' harness: the builds' paths, the programs each run as a
separate process on a private Xvfb display (its own processor time and peak
memory from wait4), Wine's surroundings for the Windows build, and the
machine's description."""

import os
import platform
import random
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build", "release")
SIM = os.path.join(BUILD, "sim", "fwupdater-sim_artefacts", "Release", "fwupdater-sim")
PRODUCT = os.path.join(BUILD, "app", "fwupdater_artefacts", "Release", "fwupdater")
BARE = os.path.join(BUILD, "bench", "fwbench-bare-sender")
WINDOWS_BUILD = os.path.join(ROOT, "build", "windows")
SIM_EXE = os.path.join(WINDOWS_BUILD, "sim", "fwupdater-sim_artefacts", "MinSizeRel", "fwupdater-sim.exe")
TESTS_EXE = os.path.join(WINDOWS_BUILD, "tests", "fwtests.exe")
HANG_PROBE_EXE = os.path.join(WINDOWS_BUILD, "tests", "windows", "fwhangprobe.exe")
WINE = "/usr/lib/wine/wine64"
FINDINGS = os.path.join(ROOT, "bench", "FINDINGS.md")
OUTPUT = os.path.join(ROOT, "docs", "BENCHMARKS.md")

# The simulator's report has one reader, shared with the scripts.
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import simreport  # noqa: E402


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
    args = unshare + ["sh", "-c", script, sys.executable, os.path.join(ROOT, "bench", "run.py")] + sys.argv[1:]
    os.execvpe(args[0], args, env)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def processor_seconds(pid):
    """User and system time of a running process, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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
