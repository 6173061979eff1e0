#!/usr/bin/env python3
"""The Windows program under Wine with its register on an office share.

    wingui_share_test.py --zip skrilon-<version>-windows-x64.zip --probe wingui_probe.exe --work DIR
                         --share-run share_run [--tally FILE]

share_run (tests/share) starts a real Samba server in a network namespace of its own and mounts its share
through the FUSE client smbnetfs; it needs root, and without root every case is skipped with that reason.
This script runs itself inside share_run. A fresh Wine prefix (wingui_test.py's session: Russian locale,
its own Xvfb) maps the drive S: to the share, as a Windows desk maps \\\\server\\share to a drive, and the
register (sett.txt, links, files) lies in S:\\Реестр. skrilon.exe from the ZIP is started in that folder
and driven as wingui_test.py drives it: opening two documents by number, filing a document from the share
and one from the local drive through the open-file dialog, and «Изменить» of the files folder.

Wine cannot rename a file on this mount (wineserver renames a file through a descriptor of its own open on
it, and the server refuses to rename a file that smbnetfs holds open without delete sharing), and every
filing and every change of sett.txt needs a rename. wingui_probe.exe asks first; where the rename is
refused, the filings and the change must be refused whole, each with its sentence: the documents where
they were, sett.txt as it was, no shortcut and no filed document, and skrilon-reestr's check finding the
register whole (see settled() for what Wine may leave beside it). Where it is allowed, they must be done. The two documents
opened by number are filed beforehand by skrilon-reestr.exe with S: on the served folder itself, which a
desk reaches without the FUSE client. Every wait is bounded. The last line says how many cases passed,
failed and were skipped; the exit status is 1 when one failed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wingui_test as w  # noqa: E402

DRIVE = "S:"
GROUP = "wingui share"
CASES = ("opening by number on the share", "filing a document from the share", "filing a document from the local drive",
         "changing the files folder on the share")


class ShareRegister(w.Register):
    """The register in S:\\Реестр; `root` is the folder that S: leads to."""

    def __init__(self, session, root):
        self.s = session
        self.root = root
        self.folder = os.path.join(root, "Реестр")
        self.links = os.path.join(self.folder, "Ссылки")
        self.files = os.path.join(self.folder, "Файлы")
        # Typed into the open-file dialog, so ASCII: typed Cyrillic does not reach Wine.
        self.incoming = os.path.join(root, "incoming")
        self.local = os.path.join(session.work, "local")
        self.sett = os.path.join(self.folder, "sett.txt")
        self.record = os.path.join(session.work, "recorded.txt")
        self.log = os.path.join(session.work, "programs.log")
        self.said_from = 0
        self.env = dict(session.wine.env, SKRILON_RECORD=w.winpath(self.record))
        self.proc = None
        self.main = None

    def make(self):
        for d in (self.folder, self.links, self.files, self.incoming, self.local):
            os.makedirs(d, exist_ok=True)
        with open(self.sett, "wb") as f:
            f.write(f"{self.win(self.links)}\r\n{self.win(self.files)}\r\n0\r\n".encode("cp1251"))

    def win(self, path):
        """A path under `root` as the desk names it: on the mapped drive."""
        rel = os.path.relpath(path, self.root)
        return DRIVE + "\\" + ("" if rel == "." else rel.replace("/", "\\"))

    def start(self):
        # The program's sentences go to the debug output, as on Windows; Wine writes it into the log.
        self.said_from = os.path.getsize(self.log) if os.path.exists(self.log) else 0
        self.proc = self.s.start_program(self.folder, env=dict(self.env, WINEDEBUG="-all,warn+seh"))
        self.main = w.wait_for(f'the window "{w.TITLE}"', lambda: self.s.window(w.TITLE), 90, 0.5)
        return self.main

    def sentences(self):
        """What the program has said since it started."""
        with open(self.log, "rb") as f:
            f.seek(self.said_from)
            text = f.read()
        found = []
        marker = b':OutputDebugStringA "'
        for line in text.splitlines():
            at = line.find(marker)
            if at >= 0:
                found.append(unescape(line[at + len(marker) :].rsplit(b'"', 1)[0]).rstrip("\n"))
        return found

    def on(self, root):
        """The same register, reached through another folder that S: leads to."""
        other = ShareRegister(self.s, root)
        other.env = self.env
        return other

    def leftovers(self):
        """The program's temporary names in the register's folders."""
        return [n for d in (self.folder, self.links, self.files) for n in os.listdir(d) if n.startswith(".skrilon-")]


def unescape(quoted):
    """Wine's debug form of a string (C escapes, \\xHH for each byte outside ASCII) in the ANSI code page."""
    out, i = bytearray(), 0
    simple = {ord("n"): b"\n", ord("r"): b"\r", ord("t"): b"\t", ord("\\"): b"\\", ord('"'): b'"'}
    while i < len(quoted):
        if quoted[i] == ord("\\") and i + 1 < len(quoted):
            if quoted[i + 1] == ord("x") and i + 3 < len(quoted):
                out.append(int(quoted[i + 2 : i + 4], 16))
                i += 4
                continue
            out += simple.get(quoted[i + 1], quoted[i : i + 2])
            i += 2
            continue
        out.append(quoted[i])
        i += 1
    return out.decode("cp1251", "replace")


def map_drive(s, root):
    """S: in the prefix leads to `root`, as a mapped network drive does on a Windows desk."""
    link = os.path.join(s.wine.prefix, "dosdevices", DRIVE.lower())
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(root, link)


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def file_beforehand(s, server):
    """Files two documents with S: on the served folder itself, then gives the register to the account
    that the server works as; returns the register there."""
    map_drive(s, server)
    reg = ShareRegister(s, server)
    reg.make()
    write(os.path.join(reg.incoming, "letter.txt"), "письмо\n")
    write(os.path.join(reg.local, "note.txt"), "записка\n")
    reestr = w.winpath(os.path.join(s.program, "skrilon-reestr.exe"))
    documents = [reg.win(os.path.join(reg.incoming, "letter.txt")), w.winpath(os.path.join(reg.local, "note.txt"))]
    got = s.wine.run([reestr, "file", *documents], cwd=reg.folder, env=reg.env, timeout=90)
    said = got.stderr.decode("utf-8", "replace")
    w.check(got.returncode == 0 and reg.lines()[2:3] == ["2"], f"skrilon-reestr file on the served folder: {got.returncode}, {said}")
    owner = os.stat(server)
    for top, dirs, files in os.walk(server):
        for name in dirs + files:
            os.chown(os.path.join(top, name), owner.st_uid, owner.st_gid)
    return reg


PROBE_FILES = ("wingui-probe-a.tmp", "wingui-probe-b.tmp")


def renames_on(s, reg, served):
    """Whether Wine renames a closed file in the files folder on S:. The probe's own files are then
    removed in the served folder itself, as its DeleteFileW may leave one behind (see `settled`), where
    the register's check would find a document without a number; the mount must see them gone."""
    code, out = s.probe("rename", reg.win(reg.files))
    w.check(code == 0 and out.split()[:1] in (["renamed"], ["refused"]), f"wingui_probe rename: exit {code}, {out!r}")
    for name in PROBE_FILES:
        left = os.path.join(served.files, name)
        if os.path.lexists(left):
            os.remove(left)
    gone = lambda: not any(os.path.lexists(os.path.join(reg.files, n)) for n in PROBE_FILES)
    w.wait_for("the probe's files gone from S:", gone, 30)
    return out.strip()


def settled(reg, what, seconds=6):
    """Waits until the register has stood unchanged for a second (at least `seconds`, at most 10 s more);
    returns what `what` then gives, and a note of the temporary names left in the register's folders.

    Wine may leave one on this mount: its DeleteFileW reports success when wineserver's removal at the
    last close meets the server still holding the file (smbnetfs tells it of a close a moment later), and
    the file stays (measured: 1 of 50 removals right after a close). Each such name is one the program
    takes again or clears at the next change (a journal, a staged count, a copy under its temporary name,
    the lock on the share, which goes stale), so it is told, not failed; the register itself is checked."""
    last, since = None, time.monotonic()
    start = time.monotonic()
    while True:
        now = (what(), reg.leftovers())
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= 1 and time.monotonic() - start >= seconds:
            break
        if time.monotonic() - start > seconds + 10:
            raise w.Failed(f"the register did not settle: {now}")
        time.sleep(0.25)
    return now[0], (f" ({', '.join(sorted(now[1]))} left by Wine's DeleteFileW)" if now[1] else "")


def check_whole(reg):
    """skrilon-reestr check on the share: every number's shortcut and document there."""
    got = reg.s.wine.run([w.winpath(os.path.join(reg.s.program, "skrilon-reestr.exe")), "check"], cwd=reg.folder,
                         env=reg.env, timeout=90)
    w.check(got.returncode == 0, f"skrilon-reestr check finds the register broken: {got.stdout.decode('utf-8', 'replace')}")


def file_through_dialog(reg, document):
    """Types `document` into the open-file dialog of «Добавить файл»; returns once the dialog is gone."""
    before = set(reg.s.windows())
    x, y, width, h = reg.main["client"]
    reg.s.click(x + width // 4, y + (h - 300) + 150)  # "Добавить файл"

    def dialog():
        for line in reg.s.windows():
            if line not in before and "class=#32770" in line:
                return line
        return None

    found = w.wait_for("the open-file dialog", dialog, 60, 0.5)
    title = found.split("title=", 1)[1]
    dlg = w.wait_for("the dialog's frame", lambda: reg.s.window(title), 20)
    reg.s.point_at(dlg)
    time.sleep(1.0)
    reg.s.type(document)
    time.sleep(0.3)
    reg.s.keys("Return")
    w.wait_for("the open-file dialog to close", lambda: reg.s.window(title) is None, 20)
    shown = [l for l in reg.s.windows() if l not in before]
    w.check(not shown, f"a window stayed open after the dialog: {shown}")


def case_open_by_number(reg, said):
    classes = "HKEY_CLASSES_ROOT"
    command = f'"{reg.s.probe_exe}" record "%1"'
    for key, value in ((f"{classes}\\.txt", "skrilon.test.txt"), (f"{classes}\\skrilon.test.txt\\shell\\open\\command", command)):
        got = reg.s.wine.run(["reg.exe", "add", key, "/ve", "/d", value, "/f"], timeout=60)
        if got.returncode != 0:
            raise w.Skip(f"cannot register the .txt association: {got.stderr.decode('utf-8', 'replace')}")
    reg.start()
    x, y, width, h = reg.main["client"]
    reg.s.click(x + width * 3 // 4, y + (h - 300) + 150)  # "Открыть файл"
    win = w.wait_for('the window "Открыть файл"', lambda: reg.s.window("Открыть файл"), 30)
    time.sleep(1.0)
    field = w.field_centre(reg.s, win)
    got = []
    for number, name in ((1, "letter.txt"), (2, "note.txt")):
        if os.path.exists(reg.record):
            os.remove(reg.record)
        # Into the field again: the document's application may have taken the focus.
        reg.s.click(*field)
        reg.s.keys("ctrl+a", "BackSpace", str(number), "Return")
        w.wait_for(f"the recorder to be started with document {number}", lambda: os.path.exists(reg.record), 30)
        time.sleep(0.5)
        with open(reg.record, encoding="utf-8") as f:
            got.append(f.read().strip())
        want = reg.win(os.path.join(reg.files, name))
        w.check(got[-1].lower() == want.lower(), f"number {number}: the .txt application got {got[-1]!r}, not {want!r}")
    return f"{said}; the .txt application got {', '.join(got)}"


def case_filing(reg, renames, number, document, typed, said):
    w.check(reg.main is not None, "the main window did not come up")
    text = f"документ {number}\n"
    write(document, text)
    file_through_dialog(reg, typed)
    link = os.path.join(reg.links, f"{number}.lnk")
    filed = os.path.join(reg.files, os.path.basename(document))
    if renames:
        w.wait_for(f"{number}.lnk on the share", lambda: os.path.exists(link), 30)
        w.wait_for(f"the count {number} in sett.txt", lambda: reg.lines()[2:3] == [str(number)], 30)
        with open(filed, encoding="utf-8") as f:
            w.check(f.read() == text and not os.path.exists(document), "the document was not moved into the files folder")
        code, out = reg.s.probe("lnk", w.winpath(link))
        w.check(code == 0 and out.strip() == reg.win(filed), f"our reader finds {out.strip()!r} in {number}.lnk")
        _, note = settled(reg, reg.lines, 2)
        return f"{said}; {number}.lnk -> {out.strip()}{note}"
    # Refused whole, and said why: nothing of the register changed, the document where it was.
    told = w.wait_for("the program's sentence on the refused filing",
                      lambda: [x for x in reg.sentences() if typed in x and "failed" in x], 30)
    lines, note = settled(reg, reg.lines)
    w.check(lines[2:3] == [str(number - 1)], f"the count is {lines[2:3]} after a refused filing, not {number - 1}")
    w.check(not os.path.exists(link) and not os.path.exists(filed), f"{number}.lnk or the filed document stands on the share")
    with open(document, encoding="utf-8") as f:
        w.check(f.read() == text, "the document changed where it was")
    check_whole(reg)
    return f"{said}; refused whole: the document where it was, the count {number - 1}{note}; it said: {told[-1]}"


def case_settings(reg, renames, said):
    w.check(reg.main is not None, "the main window did not come up")
    with open(reg.sett, "rb") as f:
        before = f.read()
    items, bar_y = reg.menu_bar_items()
    w.check(len(items) == 2, f"the menu bar shows {len(items)} entries")
    reg.s.click(items[0], bar_y)  # "Настройки"
    win = w.wait_for('the window "Настройки"', lambda: reg.s.window("Настройки"), 30)
    time.sleep(1.0)
    buttons = w.settings_buttons(reg, win)
    new_files = os.path.join(reg.folder, "Новые письма")
    os.makedirs(new_files, exist_ok=True)
    want = reg.win(new_files)
    # Pasted: typed Cyrillic does not reach Wine.
    reg.s.to_clipboard(want)
    reg.s.point_at(win)
    reg.s.keys("Tab", "ctrl+a", "ctrl+v")
    time.sleep(0.5)
    reg.s.click(*buttons[1])  # the files folder's "Изменить"

    def raw():
        with open(reg.sett, "rb") as f:
            return f.read()

    if renames:
        w.wait_for("the new files folder in sett.txt on the share", lambda: reg.lines()[1:2] == [want], 20)
        lines = before.decode("cp1251").split("\r\n")
        expected = "\r\n".join([lines[0], want, *lines[2:]]).encode("cp1251")
        got, _ = settled(reg, raw)
        w.check(got == expected, f"sett.txt holds {got!r}, not {expected!r}")
        return f"{said}; sett.txt line 2: {want}"
    told = w.wait_for("the program's sentence on the refused change",
                      lambda: [x for x in reg.sentences() if reg.win(reg.sett) in x and "failed" in x], 30)
    got, note = settled(reg, raw)
    w.check(got == before, f"sett.txt changed to {got!r} though the change was refused")
    check_whole(reg)
    return f"{said}; refused whole: sett.txt as it was{note}; it said: {told[-1]}"


def inside(args):
    """Run by share_run: SKRILON_SHARE_DESK1 is the share through smbnetfs, SKRILON_SHARE_SERVER the
    folder it serves."""
    share, server = os.environ.get("SKRILON_SHARE_DESK1"), os.environ.get("SKRILON_SHARE_SERVER")
    run = w.Runner(GROUP, args.tally, args.work, "root" if args.through_sudo else "ran")
    if not share or not server:
        return run.skip_all("share_run gave no mount of the share", CASES)
    missing = [t for t in ("Xvfb", "xdotool", "xclip", "import") if not shutil.which(t)]
    if missing:
        return run.skip_all(f"missing {missing}", CASES)
    try:
        with w.Session(args) as session:
            run.session = s = session
            try:
                served = file_beforehand(s, server)
                reg = served.on(share)
                map_drive(s, share)
                probed = renames_on(s, reg, served)
            except w.Failed as e:
                for name in CASES:
                    run(name, w.check, False, f"the register could not be set up: {e}")
                return run.end()
            renames = probed == "renamed"
            said = f"Wine's rename on S: {probed}"
            try:
                run(CASES[0], w.closing(case_open_by_number, "Открыть файл"), reg, said)
                run(CASES[1], case_filing, reg, renames, 3, os.path.join(reg.incoming, "memo.txt"),
                    reg.win(os.path.join(reg.incoming, "memo.txt")), said)
                local = os.path.join(reg.local, "report.txt")
                run(CASES[2], case_filing, reg, renames, 4 if renames else 3, local, w.winpath(local), said)
                run(CASES[3], w.closing(case_settings, "Настройки"), reg, renames, said)
            finally:
                reg.stop()
    except w.Skip as e:
        return run.skip_all(str(e), CASES)
    return run.end()


def main():
    parser = w.arguments()
    parser.add_argument("--share-run", help="share_run (tests/share), which sets up the share and runs this inside")
    parser.add_argument("--inside", action="store_true", help="run by share_run, with the share mounted")
    parser.add_argument("--through-sudo", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        return inside(args)
    if not args.share_run:
        parser.error("--share-run is needed")
    if not os.access(args.share_run, os.X_OK):
        return w.Runner(GROUP, args.tally, args.work).skip_all(f"{args.share_run} is not built", CASES)
    # An ordinary user whom sudo lets in without asking runs the share as root, as scripts/test-tally does
    # with the tests that need root; its files then go into a folder of root's own, removed at the end.
    sudo = os.geteuid() != 0 and sudo_works()
    work = tempfile.mkdtemp(prefix="skrilon-wingui-share-") if sudo else os.path.abspath(args.work)
    argv = [os.path.abspath(args.share_run), sys.executable, os.path.abspath(__file__), "--inside", "--zip",
            os.path.abspath(args.zip), "--probe", os.path.abspath(args.probe), "--work", work]
    if args.tally:
        argv += ["--tally", os.path.abspath(args.tally)]
    if sudo:
        argv = ["sudo", "-n", *argv, "--through-sudo"]
    # share_run says "skipped: REASON" and ends with 77 when the share cannot be set up (not root).
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    except subprocess.TimeoutExpired:
        print("FAIL all: share_run with the Wine desk was still running after 600 s")
        return 1
    finally:
        if sudo:
            subprocess.run(["sudo", "-n", "rm", "-rf", "--", work], stdin=subprocess.DEVNULL, timeout=120)
    said = done.stderr.decode("utf-8", "replace")
    sys.stderr.write(said)
    if done.returncode == 77:
        reasons = [l[len("skipped: "):] for l in said.splitlines() if l.startswith("skipped: ")]
        why = " ".join(reasons) or said
        if os.geteuid() != 0 and not sudo:
            why += " (not root, and sudo -n does not let this user in)"
        return w.Runner(GROUP, args.tally, args.work).skip_all(why, CASES)
    return done.returncode


def sudo_works():
    try:
        return subprocess.run(["sudo", "-n", "true"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


if __name__ == "__main__":
    sys.exit(main())
