#!/usr/bin/env python3
"""Start-up of the Windows program under Wine against a bare Qt program with the same DLLs.

    python3 bench/wine_startup.py [--runs 10] [--zip ZIP] [--probe wingui_probe.exe] [--work DIR]

Needs the ZIP (scripts/build-windows), bare_qt.exe built in the same build
(cmake --build build/windows/release --target bare_qt) and wingui_probe.exe from the mingw preset;
the defaults are where those commands put them. Both programs run from the one unpacked folder of the
ZIP, in a fresh Wine prefix (Russian locale) on an Xvfb of its own, skrilon.exe on a register with its
sett.txt. Each run is timed by wingui_probe from asking Windows for the process to its main window being
visible (the wall time), with the processor time the process had used by then (which other work on a
busy machine changes less); the runs alternate between the two programs, after one run of each that is
not counted (the first start of a prefix loads everything from the disk). Prints each program's medians
and their ratios. The goal is a ratio of at most 1.05.
"""
import argparse
import importlib.util
import os
import shutil
import statistics
import sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
spec = importlib.util.spec_from_file_location("wingui_test", os.path.join(top, "tests", "wingui", "wingui_test.py"))
wingui = importlib.util.module_from_spec(spec)
spec.loader.exec_module(wingui)

GOAL = 1.05


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    zips = sorted(f for f in os.listdir(os.path.join(top, "build", "windows")) if f.endswith("-windows-x64.zip")) \
        if os.path.isdir(os.path.join(top, "build", "windows")) else []
    parser.add_argument("--zip", default=os.path.join(top, "build", "windows", zips[-1]) if zips else None)
    parser.add_argument("--bare", default=os.path.join(top, "build", "windows", "release", "bare_qt.exe"))
    parser.add_argument("--probe", default=os.path.join(top, "build", "mingw", "tests", "win", "wingui_probe.exe"))
    parser.add_argument("--work", default=os.path.join(top, "build", "windows", "wine-startup"))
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
            "skrilon.exe": (wingui.winpath(os.path.join(s.program, "skrilon.exe")), wingui.TITLE),
            "bare_qt.exe": (wingui.winpath(os.path.join(s.program, "bare_qt.exe")), "bare Qt"),
        }
        times = {name: ([], []) for name in programs}
        for run in range(args.runs + 1):
            for name, (exe, title) in programs.items():
                got = s.wine.run([s.probe_exe, "startup", exe, title], timeout=120, cwd=reg.folder)
                if got.returncode != 0:
                    print(f"wine_startup: {name} showed no window (probe exit {got.returncode})", file=sys.stderr)
                    return 1
                if run > 0:
                    wall, cpu = (float(v) for v in got.stdout.decode().split())
                    times[name][0].append(wall)
                    times[name][1].append(cpu)
        for kind, i in (("wall time", 0), ("processor time", 1)):
            med = {name: statistics.median(t[i]) for name, t in times.items()}
            for name, t in times.items():
                print(f"{name}: {kind} median {med[name]:.1f} ms of {len(t[i])} runs "
                      f"({', '.join(f'{v:.0f}' for v in t[i])})")
            ratio = med["skrilon.exe"] / med["bare_qt.exe"]
            print(f"skrilon.exe / bare_qt.exe, {kind}: {ratio:.3f} (goal: at most {GOAL})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
