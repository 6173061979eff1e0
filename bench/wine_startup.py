#!/usr/bin/env python3
"""Start-up of the Windows program under Wine against a bare Qt program with the same DLLs.

    python3 bench/wine_startup.py [--runs 10] [--zip ZIP] [--bare bare_qt.exe] [--probe wingui_probe.exe]
                                  [--work DIR]

Needs the ZIP (scripts/build-windows), bare_qt.exe built in the same build
(cmake --build build/windows/release --target bare_qt) and wingui_probe.exe from the mingw preset;
the defaults are where those commands put them. bare_qt.exe (bench/wine_startup/bare_qt.cpp) shows the
program's main window and does nothing else. Both programs run from the one unpacked folder of the
ZIP, in a fresh Wine prefix (Russian locale) on an Xvfb of its own, skrilon.exe on a register with its
sett.txt. Two measures, each over runs that alternate between the two programs, after one run of each
that is not counted (the first start of a prefix reads everything from the disk):

- wall time: wingui_probe times the start from asking Windows for the process to its main window
  being visible;
- processor time: what the process (all its threads, as Linux counts them) has used once its main
  window is visible and it has gone idle, which other work on a busy machine changes far less.

Prints each program's medians and their ratios, whose goal is at most 1.05.
"""
import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
spec = importlib.util.spec_from_file_location("wingui_test", os.path.join(top, "tests", "wingui", "wingui_test.py"))
wingui = importlib.util.module_from_spec(spec)
spec.loader.exec_module(wingui)

GOAL = 1.05


def processor_ms(pid):
    """The processor time of all threads of a Linux process so far, from /proc (nanoseconds), in ms."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return total / 1e6


def visible(env, title):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def processor_time_to_idle(s, exe, title, folder):
    """Starts the program under Wine (the Linux process is the Windows one), waits for its main window,
    then until it uses less than 2 ms of processor time in 150 ms, and ends it."""
    p = subprocess.Popen([s.wine.wine, exe], cwd=folder, env=s.wine.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wingui.wait_for(f"the window {title!r}", lambda: visible(s.wine.env, title), 60, 0.05)
        last = -1.0
        while True:
            time.sleep(0.15)
            used = processor_ms(p.pid)
            if used - last < 2:
                return used
            last = used
    finally:
        p.kill()
        p.wait()
        time.sleep(0.2)


def report(kind, times):
    med = {name: statistics.median(t) for name, t in times.items()}
    for name, t in times.items():
        print(f"{name}: {kind} median {med[name]:.1f} ms of {len(t)} runs ({', '.join(f'{v:.0f}' for v in t)})")
    ratio = med["skrilon.exe"] / med["bare_qt.exe"]
    print(f"skrilon.exe / bare_qt.exe, {kind}: {ratio:.3f} (goal: at most {GOAL})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    built = os.path.join(top, "build", "windows")
    zips = sorted(f for f in os.listdir(built) if f.endswith("-windows-x64.zip")) if os.path.isdir(built) else []
    parser.add_argument("--zip", default=os.path.join(built, zips[-1]) if zips else None)
    parser.add_argument("--bare", default=os.path.join(built, "release", "bare_qt.exe"))
    parser.add_argument("--probe", default=os.path.join(top, "build", "mingw", "tests", "win", "wingui_probe.exe"))
    parser.add_argument("--work", default=os.path.join(built, "wine-startup"))
    args = parser.parse_args()
    for what, path in (("the ZIP (scripts/build-windows)", args.zip),
                       ("bare_qt.exe (cmake --build build/windows/release --target bare_qt)", args.bare),
                       ("wingui_probe.exe (the mingw preset)", args.probe)):
        if not path or not os.path.isfile(path):
            print(f"wine_startup: {what} is missing: {path}", file=sys.stderr)
            return 2

    with wingui.Session(args) as s:
        shutil.copy(args.bare, os.path.join(s.program, "bare_qt.exe"))
        reg = wingui.Register(s)  # a register whose sett.txt lets skrilon.exe show its window
        programs = {
            "skrilon.exe": (os.path.join(s.program, "skrilon.exe"), wingui.TITLE),
            "bare_qt.exe": (os.path.join(s.program, "bare_qt.exe"), "bare Qt"),
        }
        wall = {name: [] for name in programs}
        processor = {name: [] for name in programs}
        for run in range(args.runs + 1):
            for name, (exe, title) in programs.items():
                got = s.wine.run([s.probe_exe, "startup", wingui.winpath(exe), title], timeout=120, cwd=reg.folder)
                if got.returncode != 0:
                    print(f"wine_startup: {name} showed no window (probe exit {got.returncode})", file=sys.stderr)
                    return 1
                if run > 0:
                    wall[name].append(float(got.stdout.decode().split()[0]))
        for run in range(args.runs + 1):
            for name, (exe, title) in programs.items():
                used = processor_time_to_idle(s, exe, title, reg.folder)
                if run > 0:
                    processor[name].append(used)
        report("wall time", wall)
        report("processor time", processor)
    return 0


if __name__ == "__main__":
    sys.exit(main())
