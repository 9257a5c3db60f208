"""Desktop benchmark: zoq-meet next to WebKitGTK's MiniBrowser and Chromium in app mode.

Run it through bench/run-desktop, which builds the yardsticks and enters the private namespace of
the end-to-end tests (stand-in service, test CA, /etc/hosts). Every launch gets a desktop session
of its own (Xvfb, openbox, trayer, session bus) and fresh XDG folders, so every profile is fresh.
Contenders take turns within each round, and the order rotates from round to round, so that a
drift in the machine's load falls on all of them alike.

Nothing here asserts anything: it measures and prints.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import signal
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import numpy as np

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness import expect  # noqa: E402
from harness.service import StandInService  # noqa: E402
from harness.session import DesktopSession, become_subreaper, descendants, kill_all, reap_zombies  # noqa: E402
from harness.xwin import unique_colours  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
CHROMIUM = "/usr/bin/chromium"
LAUNCHER_FILE = (REPO / "desktop-ui" / "index.html").as_uri()
SETTLE = 3.0  # seconds between a page's load and the memory reading
WINDOW_TIMEOUT = 30.0
PAGE_TIMEOUT = 30.0
SIZE = (940, 620)
BEFORE = "zoq-meet before"
VIEWPORT_REPORT = (f"<script>setTimeout(function () {{ __e2eReport('viewport', "
                   f"{{width: innerWidth, height: innerHeight}}); }}, {int(SETTLE * 500)});</script>")
LOGS = Path("/tmp")  # set by main(): where each launch's process output goes
# The service page a start opens, and memory is read on: the connect page (`zoqmeet://signin`). A
# meeting link opens a page in the window only where the engine holds calls; Debian's WebKitGTK
# does not, and zoq-meet hands meetings to the system browser there.
PAGE_LINK, PAGE_URL, PAGE_PATH = expect.SERVICE_PAGE_LINK, expect.CONNECT_URL, expect.SERVICE_PAGE_PATH


# -- memory -----------------------------------------------------------------------------------
@dataclass
class Memory:
    pss: int = 0  # KiB
    uss: int = 0  # KiB
    footprint: int = 0  # KiB
    processes: dict[str, int] = field(default_factory=dict)  # name -> PSS KiB
    counts: dict[str, int] = field(default_factory=dict)  # name -> how many processes

    def fields(self) -> dict:
        return {"pss": self.pss / 1024, "uss": self.uss / 1024, "footprint": self.footprint / 1024,
                "processes": self.processes, "counts": self.counts}


PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = np.uint64(1 << 63)
PFN_MASK = np.uint64((1 << 55) - 1)


def resident_frames(pid: int) -> np.ndarray:
    """Physical frame numbers of every resident page of `pid` (root reads them from pagemap)."""
    ranges = []
    start = end = 0
    try:
        with open(f"/proc/{pid}/smaps") as smaps:
            for line in smaps:
                if line[0] in "0123456789abcdef" and "-" in line.split(" ", 1)[0]:
                    low, high = line.split(" ", 1)[0].split("-")
                    start, end = int(low, 16), int(high, 16)
                elif line.startswith("Rss:") and int(line.split()[1]) > 0:
                    ranges.append((start, end))
        frames = []
        with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            for low, high in ranges:
                pagemap.seek(low // PAGE * 8)
                entries = np.frombuffer(pagemap.read((high - low) // PAGE * 8), dtype="<u8")
                frames.append(entries[(entries & PRESENT) != 0] & PFN_MASK)
    except OSError:
        return np.empty(0, dtype="<u8")
    return np.concatenate(frames) if frames else np.empty(0, dtype="<u8")


def _process_name(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def tree_memory(root: int) -> Memory:
    """Memory of `root` and all its descendants.

    PSS and USS are summed from /proc/PID/smaps_rollup. PSS splits a shared page among all the
    processes of the machine that map it, so it drifts with whatever else runs (another WebKit
    program lowers it); the footprint counts each physical page the tree maps once, whoever else
    maps it: the memory the program would hold on a machine of its own.
    """
    memory = Memory()
    pids = [root, *descendants(root)]
    frames = [resident_frames(pid) for pid in pids]
    memory.footprint = len(np.unique(np.concatenate(frames))) * PAGE // 1024 if frames else 0
    for pid in pids:
        try:
            rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
        except OSError:
            continue
        values = {}
        for line in rollup.splitlines()[1:]:
            key, _, rest = line.partition(":")
            parts = rest.split()
            if parts and parts[0].isdigit():
                values[key] = int(parts[0])
        pss = values.get("Pss", 0)
        memory.pss += pss
        memory.uss += values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)
        name = _process_name(pid)
        memory.processes[name] = memory.processes.get(name, 0) + pss
        memory.counts[name] = memory.counts.get(name, 0) + 1
    return memory


# -- contenders -------------------------------------------------------------------------------
@dataclass
class Contender:
    name: str
    open_url: Callable[[DesktopSession, str | None], list[str]]  # argv that shows a URL (None: launcher)
    # Height to give its window so that the page gets SIZE, when no option sets it (0: leave it).
    window_height: int = 0


def zoq_contender(app: str, name: str = "zoq-meet") -> Contender:
    def argv(session: DesktopSession, url: str | None) -> list[str]:
        return [app] if url is None else [app, url]

    return Contender(name, argv)


def minibrowser_contender() -> Contender:
    def argv(session: DesktopSession, url: str | None) -> list[str]:
        return [MINIBROWSER, url or LAUNCHER_FILE]

    # MiniBrowser opens at 1024 x 768 whatever it is told (--geometry is unused); its toolbar
    # takes 38 px of that.
    return Contender("MiniBrowser", argv, window_height=SIZE[1] + 38)


def trust_test_ca(session: DesktopSession) -> None:
    """Chromium reads the user's NSS store, not the system bundle: the test CA goes there."""
    store = session.folders.home / ".pki" / "nssdb"
    if store.exists():
        return
    store.mkdir(parents=True)
    subprocess.run(["certutil", "-d", f"sql:{store}", "-N", "--empty-password"], check=True)
    subprocess.run(["certutil", "-d", f"sql:{store}", "-A", "-t", "C,,", "-n", "stand-in test CA",
                    "-i", os.environ["ZOQ_E2E_CA"]], check=True)


def chromium_argv(session: DesktopSession, url: str) -> list[str]:
    trust_test_ca(session)
    profile = session.folders.root / "chromium-profile"
    # --window-size is the outer size, and the app window draws its own 56 px title bar.
    return [
        CHROMIUM, f"--app={url}", f"--user-data-dir={profile}", f"--window-size={SIZE[0]},{SIZE[1] + 56}",
        "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--password-store=basic",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ]


def chromium_contender() -> Contender:
    def argv(session: DesktopSession, url: str | None) -> list[str]:
        return chromium_argv(session, url or LAUNCHER_FILE)

    return Contender("Chromium --app", argv)


# -- one launch -------------------------------------------------------------------------------
class Launch:
    """One contender in a desktop session of its own; `close()` ends both."""

    def __init__(self, scratch: Path, name: str, with_tray: bool = True):
        self.session = DesktopSession(scratch / f"s{time.monotonic_ns()}", LOGS / name, with_tray=with_tray).start()
        self.procs: list[subprocess.Popen] = []

    def fit_window(self, contender: Contender) -> None:
        """Gives the contender's window the size that leaves its page SIZE, where it needs help."""
        if not contender.window_height:
            return
        x = self.session.x

        def window():
            found = [w for w in x.managed_windows() if x.state(w).viewable and x.state(w).title != "panel"]
            return found[0] if found else None

        wid = wait_for(window, WINDOW_TIMEOUT, f"{contender.name}'s window")
        x.xdotool("windowsize", str(wid), str(SIZE[0]), str(contender.window_height))

    def spawn(self, argv: list[str]) -> tuple[subprocess.Popen, float]:
        log = open(self.session.artifacts / f"{Path(argv[0]).name}-{len(self.procs)}.log", "ab")
        started = time.monotonic()
        proc = subprocess.Popen(argv, env=self.session.env(), stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT)
        log.close()
        self.procs.append(proc)
        return proc, started

    def close(self) -> None:
        pids = [pid for proc in self.procs for pid in (proc.pid, *descendants(proc.pid))]
        for proc in self.procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + 5
        for proc in self.procs:
            try:
                proc.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
        kill_all(pids)
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait(5)
        self.session.stop()
        reap_zombies()


def wait_for(condition, timeout: float, what: str):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise TimeoutError(f"timed out after {timeout:.0f}s waiting for {what}")


def meeting_load(service: StandInService, since: float) -> dict | None:
    reports = service.reports(lambda r: expect.is_top_load(PAGE_PATH)(r) and r["receivedAt"] >= since)
    return reports[0] if reports else None


def measure_meeting(scratch: Path, service: StandInService, contender: Contender) -> dict:
    """Start to the service page's first script, and the tree's memory SETTLE s after it."""
    launch = Launch(scratch, contender.name)
    try:
        url = PAGE_LINK if contender.name.startswith("zoq-meet") else PAGE_URL
        proc, started = launch.spawn(contender.open_url(launch.session, url))
        launch.fit_window(contender)
        report = wait_for(lambda: meeting_load(service, started), PAGE_TIMEOUT, f"{contender.name}'s service page")
        start = report["receivedAt"] - started
        time.sleep(SETTLE)
        memory = tree_memory(proc.pid)
        viewports = service.reports(lambda r: r.get("kind") == "viewport" and r["receivedAt"] >= started)
        viewport = f"{viewports[-1]['width']}x{viewports[-1]['height']}" if viewports else "?"
        return {"start": start, "viewport": viewport, **memory.fields()}
    finally:
        launch.close()


def measure_launcher(scratch: Path, service: StandInService, contender: Contender) -> tuple[dict, dict | None]:
    """Memory with the launcher page shown: its window painted, then SETTLE s of idling.

    zoq-meet then opens the service page from there (a second start with its link, as a link
    clicked elsewhere would), and its memory is read again SETTLE s after the service page loads:
    what the launcher leaves behind shows up there.
    """
    launch = Launch(scratch, contender.name)
    try:
        proc, _ = launch.spawn(contender.open_url(launch.session, None))
        launch.fit_window(contender)
        x = launch.session.x
        wid = x.wait_for_window(expect.TITLE, WINDOW_TIMEOUT, exact=False)
        shot = str(launch.session.artifacts / "launcher.png")
        wait_for(lambda: unique_colours(x.screenshot(shot, wid)) > 200, PAGE_TIMEOUT, "the launcher page's picture")
        time.sleep(SETTLE)
        launcher = tree_memory(proc.pid).fields()
        if not contender.name.startswith("zoq-meet"):
            return launcher, None
        _, started = launch.spawn(contender.open_url(launch.session, PAGE_LINK))
        wait_for(lambda: meeting_load(service, started), PAGE_TIMEOUT, f"{contender.name}'s service page")
        time.sleep(SETTLE)
        return launcher, tree_memory(proc.pid).fields()
    finally:
        launch.close()


def timed_run(launch: Launch, argv: list[str], timeout: float = 30.0) -> tuple[float, float]:
    proc, started = launch.spawn(argv)
    proc.wait(timeout)
    return started, time.monotonic() - started


def measure_second_starts(scratch: Path, service: StandInService, app: str, minimal: str, per_round: int) -> dict:
    """Second starts while a first instance runs: zoq-meet, a minimal GtkApplication, Chromium."""
    out: dict[str, list[float]] = {"zoq-meet": [], "GtkApplication": [], "Chromium --app": [],
                                   "deep link zoq-meet": [], "deep link Chromium --app": []}

    launch = Launch(scratch, "zoq-meet-second")
    try:
        launch.spawn([app])
        launch.session.x.wait_for_window(expect.TITLE, WINDOW_TIMEOUT)
        time.sleep(1.0)
        for _ in range(per_round):
            out["zoq-meet"].append(timed_run(launch, [app, "zoqmeet://open"])[1])
        proc, started = launch.spawn([app, expect.SERVICE_PAGE_LINK])
        request = service.wait_for_request(
            lambda r: r.path == expect.SERVICE_PAGE_PATH and r.time >= started, PAGE_TIMEOUT)
        out["deep link zoq-meet"].append(request.time - started)
        proc.wait(10)
    finally:
        launch.close()

    launch = Launch(scratch, "minimal-second")
    try:
        launch.spawn([minimal])
        launch.session.x.wait_for_window("Minimal hand-over", WINDOW_TIMEOUT)
        time.sleep(1.0)
        for _ in range(per_round):
            out["GtkApplication"].append(timed_run(launch, [minimal, "zoqmeet://open"])[1])
    finally:
        launch.close()

    launch = Launch(scratch, "chromium-second")
    try:
        launch.spawn(chromium_argv(launch.session, LAUNCHER_FILE))
        launch.session.x.wait_for_window(expect.TITLE, WINDOW_TIMEOUT, exact=False)
        time.sleep(1.0)
        started, duration = timed_run(launch, chromium_argv(launch.session, expect.CONNECT_URL))
        out["Chromium --app"].append(duration)
        request = service.wait_for_request(
            lambda r: r.path == expect.SERVICE_PAGE_PATH and r.time >= started, PAGE_TIMEOUT)
        out["deep link Chromium --app"].append(request.time - started)
    finally:
        launch.close()
    return out


# -- a link while the launcher idles ----------------------------------------------------------
def launcher_shown(scratch: Path, contender: Contender) -> Launch:
    """A fresh instance whose launcher page is drawn."""
    launch = Launch(scratch, f"{contender.name}-idle")
    try:
        launch.spawn(contender.open_url(launch.session, None))
        x = launch.session.x
        wid = x.wait_for_window(expect.TITLE, WINDOW_TIMEOUT, exact=False)
        shot = str(launch.session.artifacts / "launcher.png")
        wait_for(lambda: unique_colours(x.screenshot(shot, wid)) > 200, PAGE_TIMEOUT, "the launcher page's picture")
    except BaseException:
        launch.close()
        raise
    return launch


def follow_link(launch: Launch, service: StandInService, contender: Contender) -> dict:
    """`zoq-meet zoqmeet://signin` into the running instance: spawn to the service's GET of the
    connect page, and to that page's load beacon (its first script's report)."""
    warmed = {r.connection for r in service.warm_ups()}
    _, started = launch.spawn(contender.open_url(launch.session, expect.SERVICE_PAGE_LINK))
    request = service.wait_for_request(
        lambda r: r.path == expect.SERVICE_PAGE_PATH and r.time >= started, PAGE_TIMEOUT)
    report = wait_for(lambda: service.reports(lambda r: expect.is_top_load(expect.SERVICE_PAGE_PATH)(r)
                                              and r["receivedAt"] >= started), PAGE_TIMEOUT, "the connect page's load")
    return {"get": request.time - started, "load": report[0]["receivedAt"] - started,
            "warmed connection": request.connection in warmed}


def measure_links_while_idle(scratch: Path, service: StandInService, contenders: list[Contender], idle: float,
                             runs: int) -> dict[str, list[dict]]:
    """Each run starts every contender, lets all their launchers idle `idle` seconds together, then
    opens the link in each in turn (the order rotating), so that long idles cost one wait a run."""
    out: dict[str, list[dict]] = {c.name: [] for c in contenders}
    for run in range(runs):
        shift = run % len(contenders)
        order = contenders[shift:] + contenders[:shift]
        launches: dict[str, tuple[Launch, float]] = {}
        try:
            for contender in order:
                launch = launcher_shown(scratch, contender)
                launches[contender.name] = (launch, time.monotonic())
            for contender in order:
                launch, shown = launches[contender.name]
                time.sleep(max(0.0, shown + idle - time.monotonic()))
                result = follow_link(launch, service, contender)
                out[contender.name].append(result)
                print(f"  idle {idle:g} s, {contender.name:16} GET {result['get'] * 1000:6.1f} ms  load "
                      f"{result['load'] * 1000:6.1f} ms  warmed connection: {result['warmed connection']}",
                      flush=True)
        finally:
            for launch, _ in launches.values():
                launch.close()
    return out


# -- summary ----------------------------------------------------------------------------------
def median(values: list[float]) -> float:
    return statistics.median(values) if values else float("nan")


def p90(values: list[float]) -> float:
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(0.9 * (len(ordered) - 1)))]


def machine() -> str:
    cpu = "?"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem = Path("/proc/meminfo").read_text().splitlines()[0].split()[1]
    webkit = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "libwebkit2gtk-4.1-0"],
                            capture_output=True, text=True).stdout.strip()
    chromium = subprocess.run([CHROMIUM, "--version"], capture_output=True, text=True).stdout.strip()
    load = os.getloadavg()
    return (f"{cpu}, {os.cpu_count()} cores, {int(mem) // 1024} MiB RAM; {platform.platform()}; "
            f"WebKitGTK {webkit or '?'}; {chromium}; "
            f"load average at start {load[0]:.1f}")


def summarise(results: dict, names: list[str]) -> list[tuple[str, dict[str, float], str]]:
    """Rows: (metric, median per contender, unit)."""
    rows = []
    for metric, key, unit, scale in (("start to service page's first script", "start", "ms", 1000),
                                     ("service page: PSS", "pss", "MiB", 1),
                                     ("service page: USS", "uss", "MiB", 1),
                                     ("service page: footprint", "footprint", "MiB", 1)):
        rows.append((metric, {n: median([r[key] for r in results["meeting"][n]]) * scale for n in names}, unit))
    for metric, key in (("launcher idle: PSS", "pss"), ("launcher idle: USS", "uss"),
                        ("launcher idle: footprint", "footprint")):
        rows.append((metric, {n: median([r[key] for r in results["launcher"][n]]) for n in names}, "MiB"))
    return rows


def print_report(results: dict, names: list[str]) -> list[dict]:
    zoq, others = names[0], names[1:]
    ratios = []
    viewports = {n: sorted({r["viewport"] for r in results["meeting"][n]}) for n in names}
    print(f"\nMachine: {results['machine']}")
    print("Meeting page viewport: " + ", ".join(f"{n} {'/'.join(v)}" for n, v in viewports.items()))
    print(f"Rounds: {results['rounds']} (after {results['warmup']} warm-up), interleaved, fresh profiles\n")
    head = f"{'metric':40} " + " ".join(f"{n:>16}" for n in names) + " " + " ".join(
        f"{'÷ ' + o:>18}" for o in others)
    print(head)
    print("-" * len(head))
    for metric, values, unit in summarise(results, names):
        cells = " ".join(f"{values[n]:>12.1f} {unit:<3}" for n in names)
        rel = " ".join(f"{values[zoq] / values[o]:>18.2f}" for o in others)
        print(f"{metric:40} {cells} {rel}")
        for o in others:
            ratios.append({"metric": metric, "against": o, "ratio": values[zoq] / values[o]})
    print()
    for key in ("pss", "uss", "footprint"):
        launcher = median([r[key] for r in results["launcher"][zoq]])
        meeting = median([r[key] for r in results["meeting"][zoq]])
        print(f"zoq-meet: launcher idle / service page, {key}: {launcher / meeting:.2f} "
              f"({launcher:.1f} / {meeting:.1f} MiB)")
        ratios.append({"metric": f"launcher idle / service page ({key})", "against": "zoq-meet itself",
                       "ratio": launcher / meeting})
    for name, runs in results["joined"].items():
        fields = {key: median([r[key] for r in runs]) for key in ("pss", "uss", "footprint")}
        print(f"{name}: service page joined from the launcher: PSS {fields['pss']:.1f}, USS {fields['uss']:.1f}, "
              f"footprint {fields['footprint']:.1f} MiB")

    print_idle_links(results)
    second = results["second"]
    print("\nSecond start while one instance runs (spawn to exit), and deep link to the service's request:")
    for name, values in second.items():
        if values:
            print(f"  {name:28} median {median(values) * 1000:7.1f} ms   p90 {p90(values) * 1000:7.1f} ms   n={len(values)}")
    pairs = (("second start", "zoq-meet", "GtkApplication"), ("second start", "zoq-meet", "Chromium --app"),
             ("deep link to request", "deep link zoq-meet", "deep link Chromium --app"))
    for metric, a, b in pairs:
        if second.get(a) and second.get(b):
            ratio = median(second[a]) / median(second[b])
            against = b.replace("deep link ", "")
            print(f"  {metric}: zoq-meet / {against} = {ratio:.2f}")
            ratios.append({"metric": metric, "against": against, "ratio": ratio})

    for page in ("meeting", "launcher"):
        print(f"\nPSS by process, medians of the {page} runs (MiB; how many processes):")
        for n in names:
            by_name: dict[str, list[float]] = {}
            counts: dict[str, set[int]] = {}
            for run in results[page][n]:
                for proc, kib in run["processes"].items():
                    by_name.setdefault(proc, []).append(kib / 1024)
                    counts.setdefault(proc, set()).add(run["counts"][proc])
            parts = ", ".join(f"{p} {median(v):.1f} ({'/'.join(map(str, sorted(counts[p])))})"
                              for p, v in sorted(by_name.items(), key=lambda kv: -median(kv[1])))
            print(f"  {n}: {parts}")
    return ratios


def print_idle_links(results: dict) -> None:
    for idle, by_name in results.get("idle links", {}).items():
        print(f"\nzoqmeet://signin into an instance whose launcher idled {idle} s (spawn to GET of the connect page, "
              "and to its load beacon):")
        for name, runs in by_name.items():
            if not runs:
                continue
            gets = [r["get"] * 1000 for r in runs]
            loads = [r["load"] * 1000 for r in runs]
            reused = sum(1 for r in runs if r["warmed connection"])
            print(f"  {name:16} GET median {median(gets):6.1f} ms p90 {p90(gets):6.1f}   load median "
                  f"{median(loads):6.1f} ms p90 {p90(loads):6.1f}   on the warm-up's connection {reused}/{len(runs)}")


def plot(ratios: list[dict], path: Path, title: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    labels = [f"{r['metric']}\nvs {r['against']}" for r in ratios]
    values = [r["ratio"] for r in ratios]
    fig, ax = plt.subplots(figsize=(10, 0.55 * len(ratios) + 1.5))
    colours = ["#2f7d4f" if v <= 1 else "#b5452b" for v in values]
    ax.barh(range(len(values)), values, color=colours)
    ax.set_yticks(range(len(values)), labels, fontsize=8)
    ax.invert_yaxis()
    ax.axvline(1.0, color="#333", linewidth=1)
    ax.axvline(0.9, color="#333", linewidth=1, linestyle="--")
    for i, v in enumerate(values):
        ax.text(v, i, f" {v:.2f}", va="center", fontsize=8)
    ax.set_xlabel("zoq-meet ÷ the other (lower is better; dashed line: 0.90)")
    ax.set_title(title, fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--minimal", required=True, help="the minimal GtkApplication (minimal_handover.c)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--second-per-round", type=int, default=3)
    parser.add_argument("--out", required=True)
    parser.add_argument("--before", help="another zoq-meet build to compare with (e.g. an older commit)")
    parser.add_argument("--skip-second", action="store_true", help="leave out the second-start block")
    parser.add_argument("--idle-runs", type=int, default=10,
                        help="runs of the link into a launcher idle 0.5 s (0: none)")
    parser.add_argument("--long-idle-runs", type=int, default=5,
                        help="runs of the link into a launcher idle 70 s, after the engine dropped idle connections")
    parser.add_argument("--only-idle-links", action="store_true",
                        help="measure only the links into an idle launcher")
    args = parser.parse_args()

    become_subreaper()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    global LOGS
    LOGS = out / "logs"
    scratch = Path(os.environ["ZOQ_E2E_RUN_DIR"]) / "bench"
    scratch.mkdir(parents=True, exist_ok=True)
    contenders = [zoq_contender(args.app), minibrowser_contender(), chromium_contender()]
    if args.before:
        contenders.append(zoq_contender(args.before, BEFORE))
    names = [c.name for c in contenders]
    results = {"machine": machine(), "rounds": args.rounds, "warmup": args.warmup,
               "meeting": {n: [] for n in names}, "launcher": {n: [] for n in names},
               "joined": {}, "second": {}}

    service = StandInService(os.environ["ZOQ_E2E_CERT"], os.environ["ZOQ_E2E_KEY"]).start()
    # The service page says how large it is shown, once the window has settled.
    service.set_extra(PAGE_PATH, VIEWPORT_REPORT)
    zoq_builds = [c for c in contenders if c.name.startswith("zoq-meet")]
    try:
        results["idle links"] = {}
        for idle, runs in ((0.5, args.idle_runs), (70.0, args.long_idle_runs)):
            if runs:
                results["idle links"][f"{idle:g}"] = measure_links_while_idle(scratch, service, zoq_builds, idle, runs)
        for round_index in range(0 if args.only_idle_links else args.warmup + args.rounds):
            keep = round_index >= args.warmup
            shift = round_index % len(contenders)
            order = contenders[shift:] + contenders[:shift]
            print(f"round {round_index + 1}/{args.warmup + args.rounds}" + ("" if keep else " (warm-up)"),
                  flush=True)
            for contender in order:
                meeting = measure_meeting(scratch, service, contender)
                launcher, joined = measure_launcher(scratch, service, contender)
                print(f"  {contender.name:16} start {meeting['start'] * 1000:5.0f} ms  meeting PSS/USS/footprint "
                      f"{meeting['pss']:5.1f} {meeting['uss']:5.1f} {meeting['footprint']:5.1f} MiB  launcher "
                      f"{launcher['pss']:5.1f} {launcher['uss']:5.1f} {launcher['footprint']:5.1f} MiB", flush=True)
                if keep:
                    results["meeting"][contender.name].append(meeting)
                    results["launcher"][contender.name].append(launcher)
                    if joined:
                        results["joined"].setdefault(contender.name, []).append(joined)
            if args.skip_second:
                continue
            second = measure_second_starts(scratch, service, args.app, args.minimal, args.second_per_round)
            print("  second starts: " + ", ".join(f"{k} {median(v) * 1000:.0f} ms" for k, v in second.items() if v),
                  flush=True)
            if keep:
                for key, values in second.items():
                    results["second"].setdefault(key, []).extend(values)
    finally:
        service.stop()

    if args.only_idle_links:
        print_idle_links(results)
        (out / "desktop.json").write_text(json.dumps(results, indent=1))
        return 0
    ratios = print_report(results, names)
    results["ratios"] = ratios
    (out / "desktop.json").write_text(json.dumps(results, indent=1))
    plot(ratios, out / "desktop.png", f"zoq-meet against MiniBrowser and Chromium --app, {args.rounds} rounds")
    print(f"\nwrote {out / 'desktop.json'} and {out / 'desktop.png'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
