#!/usr/bin/env python3
"""The plain line dialogue end to end on the demo medium, from a pty: once
chosen by the installer itself (TERM=dumb), once with --plain on a terminal
that could hold the screen. Each question is answered as a line typed into
the terminal, with the kernel's own line editing (Backspace, Ctrl+U, Ctrl+W);
the installed files must be the product's, and no byte the installer sends
may be an escape sequence.

Usage: plain_test.py <installer> <medium folder> <staged product folder>
"""
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import termios

installer, medium, product = (os.path.abspath(a) for a in sys.argv[1:4])
MEMBERS = ["license.doc", "readme.txt", "manual.txt", "fonts.dat", "notes.txt", "dral.drv", "dralcfg.exe"]
failures = []


def fail(what):
    print("FAIL: " + what)
    failures.append(what)


class Session:
    """The installer on the slave side of a new pty (its controlling
    terminal, 80 x 25), everything it sends kept in self.seen."""

    def __init__(self, args, env, columns=80):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, columns, 0, 0))
        self.proc = subprocess.Popen(
            args, stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.master = master
        self.seen = b""
        self.at = 0

    def expect(self, text):
        """Reads until text has come after what the last expect met."""
        want = text.encode()
        while want not in self.seen[self.at:]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                fail("never shown: %r; the output ends: %r" % (text, self.seen[-300:]))
                raise SystemExit(1)
            self.seen += chunk
        self.at = self.seen.index(want, self.at) + len(want)

    def type(self, text):
        os.write(self.master, text.encode())

    def finish(self):
        """Reads to the end; the exit status."""
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.seen += chunk
        os.close(self.master)
        return self.proc.wait()


def run(name, extra_args, env_changes, answers):
    work = tempfile.mkdtemp()
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("PAGER", "TERM", "LANG", "LC_ALL", "LC_CTYPE")}
        env.update({"DRAL_DRIVE_C": work, "HOME": work})
        env.update(env_changes)
        s = Session([installer, "--medium", medium] + extra_args, env)
        answers(s)
        status = s.finish()
        if status != 0:
            fail("%s: status %d; output: %r" % (name, status, s.seen[-500:]))
        if b"\x1b" in s.seen:
            fail("%s: an escape byte in the output at %d" % (name, s.seen.index(b"\x1b")))
        return work, s
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise


def check_installed(name, folder):
    for member in MEMBERS:
        try:
            with open(os.path.join(folder, member), "rb") as got, open(os.path.join(product, member), "rb") as want:
                if got.read() != want.read():
                    fail("%s: %s differs" % (name, member))
        except OSError as e:
            fail("%s: %s: %s" % (name, member, e))


# ---- TERM=dumb: the installer says so and goes on as plain lines -------------------
def dumb_answers(s):
    s.expect('the terminal type "dumb" cannot place its cursor: the full screen cannot be shown; '
             "the dialogue goes on as plain lines.")
    s.expect("  1  English  (default)")
    s.expect("Language [1]: ")
    s.type("\n")
    s.expect("Press Enter to go on.")
    s.type("\n")
    s.expect("Into which directory shall Dral be installed? [C:\\DRAL] ")
    # Ctrl+U drops the line, Ctrl+W the word before the cursor, Backspace a
    # character.
    s.type("wrong\x15C:\\DRAL other\x17\x7f\n")
    s.expect("Press a key to show it (Esc gives up).")
    s.type("\n")
    s.expect("LICENCE AGREEMENT")
    s.expect("If you accept the licence, type 'I agree': ")
    s.type("I agree\n")
    s.expect("Press a key to start the configuration program, Esc to finish.")
    s.type("\x04")  # Ctrl+D: declined, as Esc


work, s = run("TERM=dumb", [], {"TERM": "dumb"}, dumb_answers)
check_installed("TERM=dumb", os.path.join(work, "DRAL"))
if b"configuration program (demo)" in s.seen:
    fail("TERM=dumb: the configuration program ran after Ctrl+D")
if ("Dral has been installed. C:\\DRAL\\ = %s/DRAL\r\n" % os.path.realpath(work)).encode() not in s.seen:
    fail("TERM=dumb: the closing line: %r" % s.seen[-200:])
shutil.rmtree(work)


# ---- --plain on a terminal that could hold the screen: UTF-8, a pager ----------------
def plain_answers(s):
    s.expect("Language [1]: ")
    s.type("2\n")
    s.expect("Weiter mit Enter.")
    s.type("\n")
    s.expect("[C:\\DRAL] ")
    s.type("C:\\Bär\n")
    s.expect("Eine Taste zeigt ihn (Esc bricht ab).")
    s.type("\n")
    # The pager's command line has options; the licence comes on its input.
    s.expect("pager: This is the licence agreement of the Dral demo product.")
    s.expect("tippen Sie 'Ich stimme zu': ")
    s.type("Ich stimme zu\n")
    s.expect("Esc beendet.")
    s.type("\n")
    # The configuration program reads the lines after the installer's.
    s.expect("Dral configuration program (demo)")
    s.expect("Press Enter to finish.")
    s.type("\n")


work, s = run("--plain", ["--plain"], {"TERM": "xterm", "LANG": "C.UTF-8", "PAGER": "sed 's/^/pager: /'"},
              plain_answers)
check_installed("--plain", os.path.join(work, "Bär"))
if b"cannot be shown" in s.seen:
    fail("--plain: said the screen cannot be shown")
shutil.rmtree(work)


# ---- a terminal too narrow: said so; Ctrl+D at the language menu gives up ---------
work = tempfile.mkdtemp()
s = Session([installer, "--medium", medium], dict(os.environ, TERM="xterm", DRAL_DRIVE_C=work, HOME=work), columns=70)
s.expect("the terminal has 70 columns and 25 rows, fewer than 80 x 25: the full screen cannot be shown")
s.expect("Language [1]: ")
s.type("\x04")
status = s.finish()
if status != 1 or b"Installation aborted" not in s.seen:
    fail("70 columns, Ctrl+D at the menu: status %d, output %r" % (status, s.seen[-300:]))
shutil.rmtree(work)

# ---- no terminal at all: answers from a pipe, output into one --------------------------
work = tempfile.mkdtemp()
env = {k: v for k, v in os.environ.items() if k not in ("PAGER", "TERM")}
env.update({"DRAL_DRIVE_C": work, "HOME": work, "PAGER": "false"})
done = subprocess.run([installer, "--medium", medium], input=b"\n\n\n\nI agree\n\n", stdout=subprocess.PIPE,
                      stderr=subprocess.STDOUT, env=env, start_new_session=True)
if done.returncode != 0:
    fail("pipes: status %d: %r" % (done.returncode, done.stdout[-500:]))
if not done.stdout.startswith(b"dral-install: there is no terminal: the full screen cannot be shown"):
    fail("pipes: the first line: %r" % done.stdout[:200])
# Standard output is no terminal: the licence is written, not paged.
if b"LICENCE AGREEMENT" not in done.stdout or b"\x1b" in done.stdout:
    fail("pipes: the licence, or an escape byte: %r" % done.stdout[-500:])
check_installed("pipes", os.path.join(work, "DRAL"))
shutil.rmtree(work)

sys.exit(1 if failures else 0)
