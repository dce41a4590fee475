#!/usr/bin/python3
"""progress.py COMMAND [ARGS...]

Runs COMMAND (the model through tools/mpirun-wrap, started so by tools/run),
passes its standard output through byte for byte as it comes, and writes on
standard error, each time the run reaches a whole model day (and at its last
step), one line: the model day reached and the leg's last, the wall time per
model day since the line before (for the first line: since the first step
began) and the time left at that rate.  Exits with COMMAND's status (128 + N
when signal N ended it).  SIGTERM and SIGHUP are passed on to COMMAND;
SIGINT from a terminal reaches COMMAND by itself.

It learns the day from the model's own lines on standard output:
" mxit,itf,days  MXIT  ITF  DAYS" before the first step (the leg's last
step, the step and day it starts from), " days =  D" early in every step (the
model day at the step's end) and "@itf-it0===  N,..." once the step's
surface-pressure correction is done (N steps of the leg so far).
"""

import os
import re
import signal
import subprocess
import sys
import time

START = re.compile(rb"^\s*mxit,itf,days\s+(-?\d+)\s+(-?\d+)\s+(\S+)")
DAY = re.compile(rb"^\s*days =\s+(\S+)")
STEP = re.compile(rb"^@itf-it0===\s*(\d+),")


def span(seconds):
    s = int(round(seconds))
    if s < 60:
        return "%d s" % s
    if s < 3600:
        return "%d min %02d s" % (s // 60, s % 60)
    return "%d h %02d min" % (s // 3600, s % 3600 // 60)


class Progress:
    def __init__(self, err):
        self.err = err
        self.mxit = self.itf0 = None
        self.day = None          # model day of the step in progress
        self.step = 0            # steps of the leg done
        self.mark = None         # (wall time, model day) of the last line

    def line(self, text):
        m = START.match(text)
        if m:
            try:
                self.mxit, self.itf0 = int(m.group(1)), int(m.group(2))
                self.mark = (time.monotonic(), float(m.group(3)))
            except ValueError:
                self.mxit = None
            return
        if self.mxit is None:
            return
        m = DAY.match(text)
        if m:
            try:
                self.day = float(m.group(1))
            except ValueError:
                self.day = None
            return
        m = STEP.match(text)
        if not m or self.day is None or int(m.group(1)) == self.step:
            return
        self.step = int(m.group(1))
        itf = self.itf0 + self.step
        if itf <= 0 or not self.day > 0:
            return
        last = self.mxit * self.day / itf
        t0, d0 = self.mark
        whole = int(self.day + 1e-9) > int(d0 + 1e-9)
        if not (whole or itf >= self.mxit) or self.day <= d0:
            return
        now = time.monotonic()
        rate = (now - t0) / (self.day - d0)
        self.err.write("tools/run: model day %g of %g reached, %.1f s a model day over the "
                       "last day, %s left at that rate\n"
                       % (round(self.day, 4), round(last, 4), rate,
                          span(rate * max(0.0, last - self.day))))
        self.err.flush()
        self.mark = (now, self.day)


def main(argv):
    if not argv:
        sys.stderr.write("usage: progress.py COMMAND [ARGS...]\n")
        return 2
    child = subprocess.Popen(argv, stdout=subprocess.PIPE)

    def forward(sig, _frame):
        try:
            child.send_signal(sig)
        except OSError:
            pass

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGHUP, forward)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    p = Progress(sys.stderr)
    out = sys.stdout.buffer
    fd = child.stdout.fileno()
    pending = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except InterruptedError:
            continue
        if not chunk:
            break
        if out is not None:
            try:
                out.write(chunk)
                out.flush()
            except OSError:
                out = None      # nobody reads the output: go on draining the model's
        pending += chunk
        *lines, pending = pending.split(b"\n")
        pending = pending[-4096:]       # no line it looks for is longer
        for ln in lines:
            try:
                p.line(ln)
            except (ValueError, ZeroDivisionError, OSError):
                pass
    status = child.wait()
    return 128 - status if status < 0 else status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
