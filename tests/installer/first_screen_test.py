#!/usr/bin/env python3
"""The installer's way to its first screen, from the system calls it makes
(strace) on a pty of 80 x 25 with the demo medium: the language menu comes,
Esc leaves it, and on the way the terminal type's description was read at
most twice (by the check whether the terminal can hold the screen, and by
curses when it takes the terminal), and of the locale's categories only
the charset's and the messages' were loaded (where the locale's categories
are files of their own): each further read is start-up time.

Usage: first_screen_test.py <medium folder>      (exit 77: no strace here)
"""
import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios

medium = os.path.abspath(sys.argv[1])
strace = shutil.which("strace")
if not strace or subprocess.run([strace, "-o", os.devnull, "true"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode != 0:
    print("SKIP: strace cannot trace here")
    sys.exit(77)

TERM = "xterm"
scratch = tempfile.mkdtemp(prefix="dral-first-screen-")
trace = os.path.join(scratch, "trace")
env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": TERM, "LANG": "C.UTF-8",
       "HOME": scratch, "DRAL_DRIVE_C": scratch}
for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
    if name in os.environ:
        env[name] = os.environ[name]
# The leak checker cannot work under a tracer: it would end the run.
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")

master, slave = os.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
proc = subprocess.Popen([strace, "-f", "-e", "trace=open,openat", "-o", trace, os.path.join(medium, "INSTALL")],
                        stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True,
                        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
os.close(slave)
seen = b""
menu = False
while True:
    ready, _, _ = select.select([master], [], [], 120)
    if not ready:
        break
    try:
        chunk = os.read(master, 65536)
    except OSError:
        chunk = b""
    if not chunk:
        break
    seen += chunk
    if not menu and b"Deutsch" in seen:
        menu = True
        os.write(master, b"\x1b")
if not menu and proc.poll() is None:
    proc.kill()
status = proc.wait()

failures = []
if not menu:
    failures.append("the language menu never came; the output ends: %r" % seen[-300:])
elif status != 1:
    failures.append("Esc in the language menu ended with status %d, not 1" % status)
with open(trace, encoding="utf-8", errors="replace") as f:
    lines = f.read().splitlines()
description = re.compile(r'open(at)?\(.*"[^"]*/%s/%s", [^)]*\) = \d+' % (TERM[0], TERM))
reads = [line for line in lines if description.search(line)]
if not reads:
    failures.append("no read of the %s description was seen; the trace has %d lines" % (TERM, len(lines)))
elif len(reads) > 2:
    failures.append("the %s description was read %d times:\n  %s" % (TERM, len(reads), "\n  ".join(reads)))
# The categories the installer has no use for: nothing it shows is
# formatted, sorted or measured by them.
unused = re.compile(r'open(at)?\(.*/(LC_(TIME|COLLATE|MONETARY|NUMERIC|PAPER|NAME|ADDRESS|TELEPHONE|MEASUREMENT|'
                    r'IDENTIFICATION))"')
loaded = sorted({m.group(2) for m in map(unused.search, lines) if m})
if loaded:
    failures.append("locale categories loaded that nothing uses: " + ", ".join(loaded))
shutil.rmtree(scratch, ignore_errors=True)
for what in failures:
    print("FAIL: " + what)
sys.exit(1 if failures else 0)
