#!/usr/bin/python3
"""Whole time steps of the model on 24 processes on the generated idealised
case: a resting, horizontally uniform ocean without wind stays at rest, and
the full case runs its steps (sections in order, every cadence of the first
steps) with a finite state and a clean end.

    test_step.py BUILD_DIR SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(sys.argv[1])
SRC = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", ".."))
GEN = os.path.join(SRC, "tools", "make_case.py")
PROG = os.path.join(BUILD, "tests", "step_prog")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def make_case(case, *opts):
    p = subprocess.run(["/usr/bin/python3", GEN, case, *opts], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        print(p.stdout)
        sys.exit("case generator failed")


def run(case, exe, *args):
    p = subprocess.run([os.path.join(SRC, "tools", "mpirun-wrap"), "24", exe, *args], cwd=case,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=900)
    return p.returncode, p.stdout


top = tempfile.mkdtemp(prefix="ocean_step_")
try:
    # a resting ocean: uniform T and S equal to the climatology, no wind.  The
    # first step mixes vertically and turns the fixed surface heat flux into a
    # latitude-dependent warming, so a drift of order 1e-4 cm/s is physical;
    # a fault in the step moves the water by centimetres per second.
    case = os.path.join(top, "rest", "run")
    make_case(case, "--uniform", "--no-wind", "--daodt", "4", "--mxit", "2")
    rc, out = run(case, PROG, "2", "rest")
    print(out[-3000:])
    check(rc == 0, "resting ocean: status %d" % rc)
    check("PASS" in out, "resting ocean stays at rest")
    check(out.count(" days = ") == 2, "one 'days =' line per step from process 0")

    # the idealised case: two whole steps, a finite state and a clean end
    shutil.rmtree(os.path.join(top, "rest"))
    case = os.path.join(top, "full", "run")
    make_case(case, "--daodt", "4", "--mxit", "2")
    rc, out = run(case, PROG, "2", "run")
    print(out[-3000:])
    check(rc == 0, "idealised case: status %d" % rc)
    check("PASS" in out, "idealised case: finite state after two steps")
finally:
    shutil.rmtree(top, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("all step checks passed")
