#!/usr/bin/env python3
"""The Windows program, skrilon.exe from the ZIP that scripts/build-windows packs, driven under Wine.

    wingui_test.py --zip skrilon-<version>-windows-x64.zip --probe wingui_probe.exe --work DIR

Each run makes a fresh Wine prefix (Russian locale, so the ANSI code page is 1251) in --work, starts its
own Xvfb, and drives the real windows with xdotool: the main window's frame and size, a filing through
the Windows open-file dialog with a typed path, opening by number through a .txt association of the
prefix, a number typed right after a click back into the field from another window, the settings
window writing a Cyrillic folder (pasted through the clipboard: typed Cyrillic does not reach Wine), the
information window, a refused start-up and the ZIP's Russian note and licences; then skrilon-reestr.exe:
its window with no console, `list` in cmd's console (on a pseudo-terminal, Cyrillic as the console shows
it) and `file` on a folder; last, two desks under Wine, each with a prefix of its own, filing into one
register at once with it. wingui_probe.exe, a helper of ours run under the same Wine, reads window
styles and client areas, reads shortcuts with our reader and stands in for the .txt application. Every
wait is bounded. The last line says how many cases passed, failed and
were skipped; the exit status is 1 when one failed.
"""
import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import zipfile

WS_THICKFRAME = 0x00040000
WS_MAXIMIZEBOX = 0x00010000
WS_CAPTION = 0x00C00000
WS_SYSMENU = 0x00080000

TITLE = "Скрилон писем"


class Skip(Exception):
    pass


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def wait_for(what, probe, timeout, step=0.25):
    """Calls probe() until it gives something true, at most `timeout` seconds."""
    end = time.monotonic() + timeout
    while True:
        got = probe()
        if got:
            return got
        if time.monotonic() > end:
            raise Failed(f"gave up after {timeout} s waiting for {what}")
        time.sleep(step)


def winpath(path):
    """The Windows form of a Linux path through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine:
    def __init__(self, work, display):
        self.work = work
        self.prefix = os.path.join(work, "prefix")
        wine = "/usr/lib/wine/wine64"
        self.wine = wine if os.access(wine, os.X_OK) else shutil.which("wine64") or shutil.which("wine")
        server = os.path.join(os.path.dirname(self.wine), "wineserver")
        self.server = server if os.access(server, os.X_OK) else shutil.which("wineserver")
        self.env = dict(os.environ)
        self.env.update(
            WINEPREFIX=self.prefix,
            WINEDEBUG="-all",
            # No Mono, Gecko or menu builder: nothing here needs them, and their installers would ask.
            WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d",
            LANG="ru_RU.UTF-8",
            LC_ALL="ru_RU.UTF-8",
            DISPLAY=display,
        )
        self.env.pop("WAYLAND_DISPLAY", None)

    def run(self, args, timeout=60, cwd=None, env=None):
        """Runs a Windows program to its end; its output is read from files, not pipes: a Wine process
        that it starts on the way (the desktop's explorer.exe) would hold a pipe open for good."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run(
                [self.wine, *args], env=env or self.env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                timeout=timeout,
            )
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(done.args, done.returncode, out.read(), err.read())

    def start(self, args, cwd, env=None):
        with open(os.path.join(self.work, "programs.log"), "ab") as log:
            return subprocess.Popen(
                [self.wine, *args], env=env or self.env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, stderr=log
            )

    def boot(self):
        self.run(["wineboot.exe", "--init"], timeout=240)
        subprocess.run([self.server, "-w"], env=self.env, timeout=120)
        # One wineserver for the whole run, started here with no pipe of ours: a server that a probe's run
        # started would hold that run's output pipe open, and reading it would never end.
        subprocess.run(
            [self.server, "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, timeout=60,
        )
        # Wine's own services start with the first program: run one now, its output into a file.
        with open(os.path.join(self.work, "wine-services.log"), "wb") as log:
            subprocess.run([self.wine, "cmd.exe", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=log, stderr=log, timeout=120)

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, timeout=60)


class Session:
    """One Xvfb, one prefix, the program's folder and the probe."""

    def __init__(self, args):
        self.work = os.path.abspath(args.work)
        self.zip = os.path.abspath(args.zip)
        name = os.path.basename(self.zip)
        check(name.startswith("skrilon-") and name.endswith("-windows-x64.zip"), f"not the program's ZIP: {name}")
        self.version = name[len("skrilon-") : -len("-windows-x64.zip")]
        # The program runs from the ZIP as a user unpacks it: its one folder.
        self.program = os.path.join(self.work, "unpacked", name[: -len(".zip")])
        self.probe_exe = winpath(args.probe)
        self.xvfb = None
        self.clip = None
        self.wine = None

    def __enter__(self):
        try:
            return self.set_up()
        except BaseException:
            self.__exit__()
            raise

    def set_up(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        with zipfile.ZipFile(self.zip) as z:
            z.extractall(os.path.join(self.work, "unpacked"))
        if not os.path.exists(os.path.join(self.program, "skrilon.exe")):
            raise Failed(f"the ZIP has no {os.path.basename(self.program)}/skrilon.exe")
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write)
        number = b""
        end = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < end:
            if not select.select([read], [], [], max(0.0, end - time.monotonic()))[0]:
                break
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise Skip("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.wine = Wine(self.work, self.display)
        self.wine.boot()
        return self

    def __exit__(self, *exc):
        if self.clip and self.clip.poll() is None:
            self.clip.kill()
        try:
            if self.wine:
                self.wine.stop()
        except Exception:
            pass
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()

    # --- helpers ---------------------------------------------------------------------------------------

    def probe(self, *args):
        got = self.wine.run([self.probe_exe, *args], timeout=60)
        return got.returncode, got.stdout.decode("utf-8", "replace")

    def window(self, title):
        """The window titled `title`: {style, exstyle, client (x, y, w, h), frame, class} or None."""
        code, out = self.probe("window", title)
        if code != 0:
            return None
        facts = {}
        for field in out.split():
            name, _, value = field.partition("=")
            facts[name] = value
        return {
            "style": int(facts["style"], 16),
            "exstyle": int(facts["exstyle"], 16),
            "client": tuple(int(v) for v in facts["client"].split(",")),
            "frame": tuple(int(v) for v in facts["frame"].split(",")),
            "class": facts.get("class", ""),
        }

    def close(self, title):
        """Closes a secondary window the way its close control does, and waits until it is gone."""
        if self.window(title) is None:
            return
        self.probe("close", title)
        wait_for(f'the window "{title}" to close', lambda: self.window(title) is None, 20)

    def windows(self):
        code, out = self.probe("windows")
        check(code == 0, f"wingui_probe windows: exit {code}")
        return [line for line in out.splitlines() if line.strip()]

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.wine.env, check=True, timeout=30)

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", str(x), str(y))
        time.sleep(0.2)
        self.xdotool("click", "1")

    def point_at(self, win):
        """Puts the pointer on a window's client area, where the keyboard then goes."""
        x, y, w, h = win["client"]
        self.xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
        time.sleep(0.2)

    def keys(self, *names):
        self.xdotool("key", "--delay", "60", *names)

    def type(self, text):
        self.xdotool("type", "--delay", "40", text)

    def to_clipboard(self, text):
        if self.clip and self.clip.poll() is None:
            self.clip.kill()
            self.clip.wait()
        self.clip = subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-i"],
            env=self.wine.env,
            stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.clip.stdin.write(text.encode("utf-8"))
        self.clip.stdin.close()
        time.sleep(0.3)

    def screen(self, x, y, w, h):
        """The pixels of a screen rectangle: rows of (r, g, b)."""
        out = subprocess.run(
            ["import", "-display", self.display, "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "ppm:-"],
            capture_output=True,
            check=True,
            timeout=60,
        ).stdout
        fields = []
        pos = 0
        while len(fields) < 4:
            while out[pos : pos + 1].isspace():
                pos += 1
            start = pos
            while not out[pos : pos + 1].isspace():
                pos += 1
            fields.append(out[start:pos])
        pos += 1
        check(fields[0] == b"P6" and fields[3] == b"255", "unexpected screenshot format")
        width, height = int(fields[1]), int(fields[2])
        data = out[pos:]
        return [
            [tuple(data[(r * width + c) * 3 : (r * width + c) * 3 + 3]) for c in range(width)] for r in range(height)
        ]

    def start_program(self, folder, env=None):
        return self.wine.start([winpath(os.path.join(self.program, "skrilon.exe"))], cwd=folder, env=env)


def dark(pixel):
    return sum(pixel) < 3 * 110


def unlike(pixel, background):
    return sum(abs(a - b) for a, b in zip(pixel, background)) > 60


def runs(flags, gap=1):
    """[start, end) runs of true flags, two runs closer than `gap` false ones made one."""
    found = []
    for i, flag in enumerate(flags):
        if not flag:
            continue
        if found and i - found[-1][1] < gap:
            found[-1][1] = i + 1
        else:
            found.append([i, i + 1])
    return [tuple(r) for r in found]


# --- The register the cases share -------------------------------------------------------------------------


class Register:
    def __init__(self, session):
        self.s = session
        base = os.path.join(session.work, "register")
        self.folder = os.path.join(base, "program-folder")
        self.links = os.path.join(base, "Ссылки")
        self.files = os.path.join(base, "Файлы")
        self.incoming = os.path.join(base, "incoming")
        for d in (self.folder, self.links, self.files, self.incoming):
            os.makedirs(d, exist_ok=True)
        self.sett = os.path.join(self.folder, "sett.txt")
        with open(self.sett, "wb") as f:
            f.write(f"{winpath(self.links)}\r\n{winpath(self.files)}\r\n0\r\n".encode("cp1251"))
        self.record = os.path.join(session.work, "recorded.txt")
        self.env = dict(session.wine.env, SKRILON_RECORD=winpath(self.record))
        self.proc = None
        self.main = None

    def lines(self):
        """sett.txt's lines; none while an update is replacing the file."""
        try:
            with open(self.sett, "rb") as f:
                return f.read().decode("cp1251").splitlines()
        except FileNotFoundError:
            return []

    def start(self):
        self.proc = self.s.start_program(self.folder, env=self.env)
        self.main = wait_for(f'the window "{TITLE}"', lambda: self.s.window(TITLE), 90, 0.5)
        return self.main

    def menu_bar_items(self):
        """The x centres of the menu bar's entries, from the text drawn on it."""
        x, y, w, h = self.main["client"]
        bar = h - 300
        pixels = self.s.screen(x, y, w, bar)
        # The entries' text is grey while another window is active: anything unlike the bar's far end.
        background = pixels[bar // 2][w - 2]
        columns = [any(unlike(row[c], background) for row in pixels[2 : bar - 2]) for c in range(w)]
        return [x + (a + b) // 2 for a, b in runs(columns, gap=8)], y + bar // 2

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=30)


# --- Cases -------------------------------------------------------------------------------------------------


def case_main_window(reg):
    win = reg.start()
    style = win["style"]
    check(style & WS_CAPTION == WS_CAPTION and style & WS_SYSMENU, f"the main window has no title bar: 0x{style:08x}")
    check(not style & WS_MAXIMIZEBOX, f"the main window has a maximize box: style 0x{style:08x}")
    check(not style & WS_THICKFRAME, f"the main window has a sizing border: style 0x{style:08x}")
    x, y, w, h = win["client"]
    # Qt draws its menu bar inside the client area: 450 wide, the bar and then 300 below it, where the
    # buttons begin (the top edge of "Открыть файл", away from the bar's entries).
    check(w == 450, f"the main window's inside is {w} wide, not 450")
    column = [row[0] for row in reg.s.screen(x + w * 3 // 4, y, 1, h)]
    below = [r for r in range(2, h) if unlike(column[r], column[1])]
    check(below, "no edge between the menu bar and the buttons")
    bar = below[0]
    check(10 <= bar <= 60 and h - bar == 300, f"the inside is {h} high with the buttons from {bar} down, not 300")
    items, _ = reg.menu_bar_items()
    check(len(items) == 2, f"the menu bar shows {len(items)} entries, not 2")
    return f"style 0x{style:08x}, inside {w}x{h}: menu bar {bar}, 450x300 below it"


def case_filing(reg):
    check(reg.main is not None, "the main window did not come up")
    document = os.path.join(reg.incoming, "letter.txt")
    with open(document, "w", encoding="utf-8") as f:
        f.write("письмо\n")
    before = set(reg.s.windows())
    x, y, w, h = reg.main["client"]
    reg.s.click(x + w // 4, y + (h - 300) + 150)  # "Добавить файл", the left half

    def dialog():
        for line in reg.s.windows():
            if line not in before and "class=#32770" in line:
                return line
        return None

    found = wait_for("the open-file dialog", dialog, 60, 0.5)
    title = found.split("title=", 1)[1]
    check(title.strip() != "", f"the open-file dialog has an empty title: {found}")
    dlg = wait_for("the dialog's frame", lambda: reg.s.window(title), 20)
    reg.s.point_at(dlg)
    time.sleep(1.0)
    reg.s.type(winpath(document))
    time.sleep(0.3)
    reg.s.keys("Return")

    link = os.path.join(reg.links, "1.lnk")
    wait_for("1.lnk in the links folder", lambda: os.path.exists(link), 30)
    wait_for("the count 1 in sett.txt", lambda: reg.lines()[2:3] == ["1"], 30)
    filed = os.path.join(reg.files, "letter.txt")
    check(os.path.exists(filed) and not os.path.exists(document), "the document was not moved into the files folder")
    lines = reg.lines()
    check(lines[:2] == [winpath(reg.links), winpath(reg.files)], f"sett.txt's folders changed: {lines}")

    code, out = reg.s.probe("lnk", winpath(link))
    check(code == 0 and out.strip() == winpath(filed), f"our reader finds {out.strip()!r} in 1.lnk (exit {code})")
    shown = subprocess.run(["lnkinfo", "-c", "windows-1251", link], capture_output=True, timeout=60,
                           env=dict(os.environ, LC_ALL="C"))
    text = shown.stdout.decode("utf-8", "replace")
    local = [l.split(":", 1)[1].strip() for l in text.splitlines() if l.strip().startswith("Local path")]
    check(shown.returncode == 0 and local == [winpath(filed)], f"lnkinfo shows local path {local}:\n{text}")
    return f'dialog "{title}", 1.lnk -> {out.strip()}'


def case_open_by_number(reg):
    check(os.path.exists(os.path.join(reg.links, "1.lnk")), "no 1.lnk: the filing did not happen")
    # The .txt association that every Windows has, here pointing at the recorder.
    classes = "HKEY_CLASSES_ROOT"
    command = f'"{reg.s.probe_exe}" record "%1"'
    for key, value in ((f"{classes}\\.txt", "skrilon.test.txt"), (f"{classes}\\skrilon.test.txt\\shell\\open\\command", command)):
        got = reg.s.wine.run(["reg.exe", "add", key, "/ve", "/d", value, "/f"], timeout=60)
        if got.returncode != 0:
            raise Skip(f"cannot register the .txt association: {got.stderr.decode('utf-8', 'replace')}")
    if os.path.exists(reg.record):
        os.remove(reg.record)
    x, y, w, h = reg.main["client"]
    reg.s.click(x + w * 3 // 4, y + (h - 300) + 150)  # "Открыть файл", the right half
    win = wait_for('the window "Открыть файл"', lambda: reg.s.window("Открыть файл"), 30)
    style = win["style"]
    check(not style & (WS_MAXIMIZEBOX | WS_THICKFRAME), f'"Открыть файл" can be resized: style 0x{style:08x}')
    reg.s.point_at(win)
    reg.s.keys("Tab")  # no field has the focus at first: Tab gives it to the number field
    reg.s.type("1")
    reg.s.keys("Return")
    wait_for("the recorder to be started with the document", lambda: os.path.exists(reg.record), 30)
    time.sleep(0.5)
    with open(reg.record, encoding="utf-8") as f:
        got = f.read().strip()
    want = winpath(os.path.join(reg.files, "letter.txt"))
    check(got.lower() == want.lower(), f"the .txt application got {got!r}, not {want!r}")
    return f"the .txt application got {got}"


def field_centre(s, win):
    """The centre of the number field of an "Открыть файл" window: the white run in its left quarter."""
    x, y, w, h = win["client"]
    column = [row[0] for row in s.screen(x + w // 4, y, 1, h)]
    white = runs([min(p) >= 250 for p in column], gap=2)
    check(white, 'no white field in the left quarter of "Открыть файл"')
    a, b = max(white, key=lambda r: r[1] - r[0])
    return x + w // 4, y + (a + b) // 2


def case_refocused_field(reg):
    check(os.path.exists(os.path.join(reg.links, "1.lnk")), "no 1.lnk: the filing did not happen")
    x, y, w, h = reg.main["client"]
    neutral = (x + w - 10, y + (h - 300) // 2)  # the main window's menu bar, right of its entries
    reg.s.click(*neutral)
    time.sleep(0.5)
    reg.s.click(x + w * 3 // 4, y + (h - 300) + 100)  # "Открыть файл"
    win = wait_for('the window "Открыть файл"', lambda: reg.s.window("Открыть файл"), 30)
    time.sleep(1.0)
    at = field_centre(reg.s, win)
    got = []
    # The clerk clicks another window (the main window), then clicks back into the field and types at
    # once: every digit must reach the field. Twice: before the field ever had the focus, and after
    # (then the 1 typed first is taken back: a key lost fails either way).
    for typed in (["1"], ["BackSpace", "1"]):
        if os.path.exists(reg.record):
            os.remove(reg.record)
        reg.s.click(*neutral)
        time.sleep(0.7)
        reg.s.click(*at)
        reg.s.keys(*typed, "Return")
        wait_for(f"the recorder to be started after typing {typed!r} into the refocused field",
                 lambda: os.path.exists(reg.record), 20)
        time.sleep(0.5)
        with open(reg.record, encoding="utf-8") as f:
            got.append(f.read().strip())
    want = winpath(os.path.join(reg.files, "letter.txt"))
    check([g.lower() for g in got] == [want.lower()] * 2, f"the .txt application got {got}, not {want} twice")
    return "the refocused field took the number twice"


def settings_buttons(reg, win):
    """The centres of the settings window's three "Изменить" buttons, top to bottom, from the picture."""
    x, y, w, h = win["client"]
    pixels = reg.s.screen(x, y, w, h)
    background = pixels[h - 1][w - 1]
    differs = lambda p: unlike(p, background)
    # The buttons are the rightmost things in the window; their borders cross a column just inside them.
    right = max(c for c in range(w) if any(differs(pixels[r][c]) for r in range(h)))
    column = [differs(pixels[r][right - 4]) for r in range(h)]
    edges = runs(column, gap=2)
    if len(edges) == 3:  # filled buttons: one run each
        return [(x + right - 20, y + (a + b) // 2) for a, b in edges]
    check(len(edges) == 6, f"cannot see three buttons at the settings window's right edge: {edges}")
    return [(x + right - 20, y + (edges[i][0] + edges[i + 1][1]) // 2) for i in (0, 2, 4)]


def case_settings(reg):
    check(reg.main is not None, "the main window did not come up")
    items, bar_y = reg.menu_bar_items()
    check(len(items) == 2, f"the menu bar shows {len(items)} entries")
    reg.s.click(items[0], bar_y)  # "Настройки"
    win = wait_for('the window "Настройки"', lambda: reg.s.window("Настройки"), 30)
    style = win["style"]
    check(not style & (WS_MAXIMIZEBOX | WS_THICKFRAME), f'"Настройки" can be resized: style 0x{style:08x}')
    time.sleep(1.0)
    buttons = settings_buttons(reg, win)
    new_files = os.path.join(reg.s.work, "register", "Новые письма")
    os.makedirs(new_files, exist_ok=True)
    reg.s.to_clipboard(winpath(new_files))
    reg.s.point_at(win)
    # Tab goes through the fields in the order they were made: the files folder's comes first.
    reg.s.keys("Tab", "ctrl+a", "ctrl+v")
    time.sleep(0.5)
    reg.s.click(*buttons[1])  # the files folder's "Изменить", the second row shown
    want = winpath(new_files)
    wait_for("the new files folder in sett.txt", lambda: reg.lines()[1:2] == [want], 20)
    with open(reg.sett, "rb") as f:
        raw = f.read()
    check(want.encode("cp1251") + b"\r\n" in raw, f"sett.txt does not hold the folder in CP1251: {raw!r}")
    check(reg.lines()[0] == winpath(reg.links) and reg.lines()[2].strip() == "1", f"other lines changed: {reg.lines()}")
    return f"sett.txt line 2: {want}"


def case_info(reg):
    check(reg.main is not None, "the main window did not come up")
    items, bar_y = reg.menu_bar_items()
    check(len(items) == 2, f"the menu bar shows {len(items)} entries")
    reg.s.click(items[1], bar_y)  # "Инфо"
    win = wait_for('the window "Информация"', lambda: reg.s.window("Информация"), 30)
    style = win["style"]
    check(not style & (WS_MAXIMIZEBOX | WS_THICKFRAME), f'"Информация" can be resized: style 0x{style:08x}')
    time.sleep(1.0)
    x, y, w, h = win["client"]
    pixels = reg.s.screen(x, y, w, h)
    # Marks above letters (й, ё) stand a row or two apart from them; lines stand further apart.
    lines = runs([any(dark(p) for p in row) for row in pixels], gap=4)
    check(len(lines) == 7, f"the information window shows {len(lines)} lines of text, not 7: rows {lines}")
    # Each line is centred on the widest: the left and right margins of every line are equal.
    for a, b in lines:
        cols = [c for c in range(w) if any(dark(pixels[r][c]) for r in range(a, b))]
        left, right = cols[0], w - 1 - cols[-1]
        check(abs(left - right) <= 3, f"a line of the information window is not centred: {left} and {right}")
    return f"7 lines, {w}x{h}"


def case_registry(reg):
    got = reg.s.wine.run(["reg.exe", "query", "HKCU\\Software\\QtProject"], timeout=60)
    check(got.returncode != 0, "the program wrote HKCU\\Software\\QtProject:\n" + got.stdout.decode("utf-8", "replace"))
    return "no HKCU\\Software\\QtProject"


def case_resources(s):
    exe = os.path.join(s.program, "skrilon.exe")
    code, out = s.probe("resources", winpath(exe))
    check(code == 0, f"wingui_probe resources: exit {code}")
    head, _, manifest = out.partition("manifest:")
    facts = dict(line.split("=", 1) for line in head.splitlines() if "=" in line)
    check(facts.get("product") == TITLE, f"the product name is {facts.get('product')!r}")
    check(facts.get("version") == s.version, f"the product version is {facts.get('version')!r}, not {s.version}")
    check(int(facts.get("icons", "0")) >= 1, "skrilon.exe carries no icon")
    for needed in ('level="asInvoker"', "PerMonitorV2", 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'):
        check(needed in " ".join(manifest.split()), f"the manifest lacks {needed}:\n{manifest}")
    return f"{facts['product']} {facts['version']}, {facts['icons']} icon, manifest"


def case_papers(s):
    """What the ZIP tells its users: the Russian note, and the licences as LGPL-3 asks of a ZIP passed on."""
    def read(name):
        path = os.path.join(s.program, *name.split("/"))
        check(os.path.isfile(path), f"the ZIP has no {name}")
        with open(path, "rb") as f:
            return f.read()

    note = read("ПРОЧТИ.txt")
    check(note.startswith(b"\xef\xbb\xbf") and b"\r\n" in note and b"\n" not in note.replace(b"\r\n", b""),
          "ПРОЧТИ.txt is not UTF-8 with a byte-order mark and Windows line breaks")
    text = " ".join(note.decode("utf-8-sig").split())  # one line, to find words across line breaks
    for needed in ("«Добавить файл»", "ПЕРЕНОСИТ", "«Открыть файл»", "остаётся на прежнем месте", "sett.txt",
                   "ANSI", "«п»ї»", "Выполнить в любом случае", "licenses"):
        check(needed in text, f"ПРОЧТИ.txt says nothing of {needed}")
    notices = read("licenses/Qt/third-party-notices.txt").decode("utf-8")
    # Real notices, not the licence templates: PCRE2's copyright holder and zlib's authors by name.
    for needed in ("PCRE2", "University of Cambridge", "Jean-loup Gailly", "LibPNG", "Unicode"):
        check(needed in notices, f"the third-party notices lack {needed}")
    source = read("licenses/Qt/SOURCE.txt").decode("utf-8")
    dsc = [n for n in os.listdir(os.path.join(s.program, "licenses", "Qt")) if n.endswith(".dsc")]
    check(len(dsc) == 1, f"licenses/Qt holds {len(dsc)} .dsc files, not 1")
    control = read("licenses/Qt/" + dsc[0]).decode("utf-8")
    sums = control.split("Checksums-Sha256:", 1)[1].split("\nFiles:", 1)[0].split()
    check(sums and all(v in source for v in sums[0::3]), "SOURCE.txt does not give the .dsc's SHA-256 sums")
    check("https://snapshot.debian.org/package/qt6-base/" in source, "SOURCE.txt names no lasting place")
    build = read("licenses/Qt/build/qt-build.txt").decode("utf-8")
    script = read("licenses/Qt/build/build-windows.sh.txt").decode("utf-8")
    check("qt_options=(" in script, "the build script in licenses/Qt/build is not the one with qt_options")
    check("-DBUILD_SHARED_LIBS=ON" in build and "-DFEATURE_sql=OFF" in build, "qt-build.txt lacks the options")
    readme = read("licenses/README.txt").decode("utf-8")
    check("in their place" in readme and "Qt6Core.dll" in readme, "licenses/README.txt says not how to replace Qt")
    return f"ПРОЧТИ.txt, {notices.count(chr(10) + '=')} notices, source {dsc[0]}"


def case_refusal(s):
    folder = os.path.join(s.work, "no-sett")
    os.makedirs(folder, exist_ok=True)
    proc = s.start_program(folder)
    seen = False
    end = time.monotonic() + 90
    while proc.poll() is None and time.monotonic() < end:
        seen = seen or s.window(TITLE) is not None
        time.sleep(0.3)
    if proc.poll() is None:
        proc.kill()
        proc.wait(timeout=30)
        raise Failed("the program without sett.txt was still running after 90 s")
    check(not seen, "the program without sett.txt showed its main window")
    check(proc.returncode == 1, f"the program without sett.txt ended with status {proc.returncode}, not 1")
    return "exit status 1, no window"


# --- skrilon-reestr.exe -------------------------------------------------------------------------------------

REESTR_TITLE = "Реестр писем"


def reestr_exe(s):
    return winpath(os.path.join(s.program, "skrilon-reestr.exe"))


def run_in_console(s, args, cwd, timeout=90):
    """Runs a program in cmd.exe's console on a pseudo-terminal of its own, as a user types a command in
    cmd: Wine's console then draws on the terminal, so what reaches it is what the console shows. Ends
    when the program has ended (a Wine process started on the way may hold the terminal open)."""
    import fcntl
    import pty
    import struct
    import termios

    pid, fd = pty.fork()
    if pid == 0:
        try:
            # Wide enough that no line of the output is wrapped by the console.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
            os.chdir(cwd)
            os.execve(s.wine.wine, [s.wine.wine, "cmd.exe", "/c", *args], s.wine.env)
        finally:
            os._exit(127)
    out = b""
    end = time.monotonic() + timeout
    status = None
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            out += chunk
            if chunk:
                continue
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = st
            break
    if status is None:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        raise Failed(f"cmd /c {' '.join(args)} was still running after {timeout} s")
    # Wine's console may draw the program's last lines on the terminal after cmd has ended (on a busy
    # machine, after the last look above): what comes within a second of quiet, at most 10 s, is read too.
    drain_end = time.monotonic() + 10
    while time.monotonic() < drain_end:
        ready, _, _ = select.select([fd], [], [], 1.0)
        if not ready:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.close(fd)
    code = os.waitstatus_to_exitcode(status)
    # The console's own control sequences (cursor shown and hidden, line ends) aside.
    text = out.decode("utf-8", "replace").replace("\x1b[?25l", "").replace("\x1b[?25h", "").replace("\x1b[K", "")
    return code, text.replace("\r", "")


def reestr_typed(s):
    """skrilon-reestr as a clerk types it in cmd: no extension, so cmd runs skrilon-reestr.com."""
    return winpath(os.path.join(s.program, "skrilon-reestr"))


def case_reestr_window(reg):
    s = reg.s
    before = set(s.windows())
    proc = s.wine.start([reestr_exe(s)], cwd=reg.folder, env=reg.env)
    try:
        win = wait_for(f'the window "{REESTR_TITLE}"', lambda: s.window(REESTR_TITLE), 90, 0.5)
        check(win["style"] & WS_CAPTION == WS_CAPTION, f"the register window has no title bar: 0x{win['style']:08x}")
        # A windowed program: Explorer, or a start like this one, shows no console beside it.
        consoles = [l for l in s.windows() if l not in before and "ConsoleWindowClass" in l]
        check(not consoles, f"a console window came up beside the register window: {consoles}")
        x, y, w, h = win["client"]
        check(w > 300 and h > 200, f"the register window's inside is only {w}x{h}")
        s.probe("close", REESTR_TITLE)
        wait_for("skrilon-reestr.exe to end once its window is closed", lambda: proc.poll() is not None, 30)
        check(proc.returncode == 0, f"skrilon-reestr.exe ended with status {proc.returncode}")
        return f"style 0x{win['style']:08x}, inside {w}x{h}, no console"
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=30)


def case_reestr_list_in_console(reg):
    check(os.path.exists(os.path.join(reg.links, "1.lnk")), "no 1.lnk: the filing did not happen")
    code, shown = run_in_console(reg.s, [reestr_typed(reg.s), "list"], reg.folder)
    check(code == 0, f"cmd /c skrilon-reestr list ended with status {code}: {shown!r}")
    lines = [l for l in shown.splitlines() if l.strip()]
    # The settings case moved the files folder: letter.txt, filed under 1, lies outside the new one.
    want = winpath(os.path.join(reg.files, "letter.txt"))
    check(len(lines) == 1, f"cmd's console shows {len(lines)} lines, not 1: {shown!r}")
    fields = lines[0].split()
    check(fields[:1] == ["1"] and "вне папки файлов" in lines[0] and lines[0].endswith(want),
          f"cmd's console shows {lines[0]!r}, not number 1 «вне папки файлов» {want}")
    # cmd waits for the command and takes its exit status: the check finds number 1's document astray.
    code, shown = run_in_console(reg.s, [reestr_typed(reg.s), "check"], reg.folder)
    check(code == 1, f"cmd /c skrilon-reestr check ended with status {code}, not 1: {shown!r}")
    check(any(l.split()[:1] == ["1"] and "вне папки файлов" in l for l in shown.splitlines()),
          f"the check's findings in cmd's console: {shown!r}")
    # skrilon-reestr.exe typed in full writes to the console too.
    code, shown = run_in_console(reg.s, [reestr_exe(reg.s), "list"], reg.folder)
    check(lines[0] in shown, f"skrilon-reestr.exe list in cmd's console shows {shown!r}")
    return lines[0]


def case_reestr_file_folder(reg):
    scans = os.path.join(reg.s.work, "register", "сканы")
    os.makedirs(scans, exist_ok=True)
    for name in ("скан 10.txt", "скан 9.txt"):
        with open(os.path.join(scans, name), "w", encoding="utf-8") as f:
            f.write(name)
    got = reg.s.wine.run([reestr_exe(reg.s), "file", winpath(scans)], cwd=reg.folder, env=reg.env, timeout=90)
    out = got.stdout.decode("utf-8", "replace")
    check(got.returncode == 0, f"file ended with status {got.returncode}: {got.stderr.decode('utf-8', 'replace')}")
    want = f"2\t{winpath(os.path.join(scans, 'скан 9.txt'))}\n3\t{winpath(os.path.join(scans, 'скан 10.txt'))}\n"
    check(out.replace("\r", "") == want, f"file printed {out!r}, not {want!r}")
    check(reg.lines()[2:3] == ["3"], f"the count is {reg.lines()[2:3]}, not 3")
    check(os.listdir(scans) == [], f"the folder still holds {os.listdir(scans)}")
    files = reg.lines()[1]
    code, target = reg.s.probe("lnk", winpath(os.path.join(reg.links, "3.lnk")))
    check(code == 0 and target.strip() == files + "\\скан 10.txt", f"3.lnk names {target.strip()!r}")
    return f"2 and 3 filed, 3.lnk -> {target.strip()}"


def case_two_prefixes(s):
    """Two desks under Wine, each with its own prefix (as two machines, or two users of one, have), filing
    into one register at once with skrilon-reestr.exe: every number once, each shortcut naming its own
    document. Wine's LockFileEx is not seen from another prefix, so this rests on the lock folder."""
    base = os.path.join(s.work, "two-desks")
    links, files = os.path.join(base, "links"), os.path.join(base, "files")
    inboxes = [os.path.join(base, f"inbox{d}") for d in (1, 2)]
    for d in (links, files, *inboxes):
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(base, "sett.txt"), "wb") as f:
        f.write(f"{winpath(links)}\r\n{winpath(files)}\r\n0\r\n".encode("cp1251"))
    each = 15
    for d, inbox in enumerate(inboxes, 1):
        for i in range(each):
            with open(os.path.join(inbox, f"desk{d}-{i:02}.txt"), "w", encoding="utf-8") as f:
                f.write(f"desk {d}, letter {i}\n")
    other = Wine(os.path.join(s.work, "desk2"), s.display)
    os.makedirs(other.work, exist_ok=True)
    other.boot()
    try:
        desks = []
        for wine, inbox in ((s.wine, inboxes[0]), (other, inboxes[1])):
            log = open(os.path.join(s.work, f"{os.path.basename(inbox)}.log"), "wb")
            desks.append((log, subprocess.Popen([wine.wine, reestr_exe(s), "file", winpath(inbox)], cwd=base, env=wine.env,
                                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)))
        for log, proc in desks:
            try:
                proc.wait(timeout=180)
            finally:
                if proc.poll() is None:
                    proc.kill()
                log.close()
        for (log, proc), inbox in zip(desks, inboxes):
            with open(log.name, encoding="utf-8", errors="replace") as f:
                check(proc.returncode == 0, f"the desk filing {os.path.basename(inbox)} ended with {proc.returncode}: {f.read()[-800:]}")
    finally:
        other.stop()
    with open(os.path.join(base, "sett.txt"), "rb") as f:
        count = f.read().decode("cp1251").splitlines()[2]
    check(count == str(2 * each), f"the count is {count}, not {2 * each}")
    targets = []
    for n in range(1, 2 * each + 1):
        code, out = s.probe("lnk", winpath(os.path.join(links, f"{n}.lnk")))
        check(code == 0, f"{n}.lnk cannot be read (exit {code})")
        targets.append(out.strip())
    filed = sorted(winpath(os.path.join(files, n)) for n in os.listdir(files))
    check(sorted(targets) == filed and len(filed) == 2 * each,
          f"the shortcuts name {len(set(targets))} different documents of the {len(filed)} filed")
    check(not any(os.listdir(d) for d in inboxes), "documents are left in the inboxes")
    return f"{2 * each} numbers, each shortcut naming its own document"


def closing(case, title):
    """The case, then its window closed, so that it covers nothing of the main window for the next."""

    def run(reg, *args):
        try:
            return case(reg, *args)
        finally:
            reg.s.close(title)

    return run


class Runner:
    """Runs the cases of one group: a line PASS, SKIP or FAIL for each, a line of the tally file for each
    that passed ("ran", or `ran` as given) or was skipped, and a picture of the screen when one failed."""

    def __init__(self, group, tally_file, work, ran="ran"):
        self.group, self.tally_file, self.work, self.ran = group, tally_file, work, ran
        self.results = []
        self.session = None

    def tally(self, kind, name, reason=""):
        if self.tally_file:
            with open(self.tally_file, "a", encoding="utf-8") as f:
                f.write(f"{kind}\t{self.group}\t{name}\t{' '.join(reason.split())}\n")

    def __call__(self, name, fn, *fn_args):
        started = time.monotonic()
        try:
            said = fn(*fn_args)
            self.results.append("passed")
            self.tally(self.ran, name)
            print(f"PASS {name}: {said} ({time.monotonic() - started:.1f} s)", flush=True)
        except Skip as e:
            self.results.append("skipped")
            self.tally("skipped", name, str(e))
            print(f"SKIP {name}: skipped, {e}", flush=True)
        except Exception as e:
            self.results.append("failed")
            detail = str(e) if isinstance(e, Failed) else traceback.format_exc()
            shot = os.path.join(self.work, name.replace(" ", "-") + ".png")
            if self.session:
                subprocess.run(["import", "-display", self.session.display, "-window", "root", shot], timeout=60,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print(f"FAIL {name}: {detail} (the screen: {shot})", flush=True)

    def skip_all(self, reason, names=("all",)):
        for name in names:
            self.tally("skipped", name, reason)
        print(f"SKIP all: skipped, {reason}")
        print(f"{self.group}: 0 passed, 0 failed, {len(names)} skipped")
        return 0

    def end(self):
        passed, failed, skipped = (self.results.count(k) for k in ("passed", "failed", "skipped"))
        print(f"{self.group}: {passed} passed, {failed} failed, {skipped} skipped")
        return 1 if failed else 0


def arguments():
    """The arguments every script of these tests takes."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True, help="skrilon-<version>-windows-x64.zip from scripts/build-windows")
    parser.add_argument("--probe", required=True, help="wingui_probe.exe")
    parser.add_argument("--work", required=True, help="a folder of its own for the prefix and the files")
    parser.add_argument("--tally", help="a file to add a line to for each case (see scripts/test-tally)")
    return parser


def main():
    args = arguments().parse_args()

    run = Runner("wingui", args.tally, args.work)
    missing = [t for t in ("Xvfb", "xdotool", "xclip", "import", "lnkinfo") if not shutil.which(t)]
    if missing:
        return run.skip_all(f"missing {missing}")
    try:
        with Session(args) as session:
            run.session = s = session
            reg = Register(s)
            try:
                run("main window", case_main_window, reg)
                run("filing through the open-file dialog", case_filing, reg)
                run("opening by number", closing(case_open_by_number, "Открыть файл"), reg)
                run("typing after a click back into the field", closing(case_refocused_field, "Открыть файл"), reg)
                run("settings window", closing(case_settings, "Настройки"), reg)
                run("information window", closing(case_info, "Информация"), reg)
                run("no Qt settings in the registry", case_registry, reg)
                run("skrilon-reestr.exe: its window, no console", case_reestr_window, reg)
                run("skrilon-reestr.exe list in cmd's console", case_reestr_list_in_console, reg)
                run("skrilon-reestr.exe file on a folder", case_reestr_file_folder, reg)
            finally:
                reg.stop()
            run("the program's icon, version and manifest", case_resources, s)
            run("the ZIP's note and licences", case_papers, s)
            run("start-up without sett.txt", case_refusal, s)
            run("two Wine prefixes filing into one register at once", case_two_prefixes, s)
    except Skip as e:
        return run.skip_all(str(e))
    return run.end()


if __name__ == "__main__":
    sys.exit(main())
