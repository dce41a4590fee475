#!/usr/bin/python3
"""Vertical mixing on 24 processes, on the generated idealised case: the
mixing coefficients EV, HV are recomputed on the steps with itf mod 5 = 1
only (held in between), and stay finite and within the scheme's bounds.

    test_kpp.py BUILD_DIR SOURCE_DIR
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(sys.argv[1])
SRC = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", ".."))
GEN = os.path.join(SRC, "tools", "make_case.py")
WRAP = os.path.join(SRC, "tools", "mpirun-wrap")
PROG = os.path.join(BUILD, "tests", "kpp_steps_prog")
NSTEP = 7  # holds on 2..5 and 7, recomputed on 1 and 6
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


top = tempfile.mkdtemp(prefix="ocean-kpp-")
try:
    run = os.path.join(top, "run")
    subprocess.run([sys.executable, GEN, run, "--mxit", str(NSTEP)], check=True,
                   stdout=subprocess.DEVNULL)
    p = subprocess.run([WRAP, "24", PROG, str(NSTEP)], cwd=run, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=1200)
    check(p.returncode == 0, "status %d" % p.returncode)
    rows = {}
    for line in p.stdout.splitlines():
        w = line.split()
        if w[:2] == ["kpp", "step"]:
            rows[int(w[2])] = (int(w[4]), int(w[6]), float(w[8]))
    check(sorted(rows) == list(range(1, NSTEP + 1)), "steps reported: %s" % sorted(rows))
    for itf, (changed, bad, evmax) in sorted(rows.items()):
        check(changed == (1 if itf % 5 == 1 else 0), "step %d: changed %d" % (itf, changed))
        check(bad == 0, "step %d: coefficients out of bounds or not finite" % itf)
        # Above the floor of 5 x background somewhere: the scheme mixes.
        check(math.isfinite(evmax) and 5.0 < evmax <= 1200.0, "step %d: evmax %r" % (itf, evmax))
    if failures:
        print(p.stdout[-3000:])
finally:
    shutil.rmtree(top, ignore_errors=True)

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
