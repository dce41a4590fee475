#!/usr/bin/python3
"""Whole time steps of the model on 24 processes on the generated idealised
case: a resting, horizontally uniform ocean without wind stays at rest, and
the full case runs its steps (sections in order, every cadence of the first
steps) with a finite state and a clean end.

    test_step.py BUILD_DIR SOURCE_DIR
"""

import os
import shutil

import e2e
from e2e import check

PROG = os.path.join(e2e.BUILD, "tests", "step_prog")

with e2e.tempdir("ocean_step_") as top:
    # a resting ocean: uniform T and S equal to the climatology, no wind.  The
    # first step mixes vertically and turns the fixed surface heat flux into a
    # latitude-dependent warming, so a drift of order 1e-4 cm/s is physical;
    # a fault in the step moves the water by centimetres per second.
    case = os.path.join(top, "rest", "run")
    e2e.make_case(case, "--uniform", "--no-wind", "--daodt", "4", "--mxit", "2")
    rc, out = e2e.launch(case, PROG, "2", "rest", timeout=900)
    print(out[-3000:])
    check(rc == 0, "resting ocean: status %d" % rc)
    check("PASS" in out, "resting ocean stays at rest")
    check(out.count(" days = ") == 2, "one 'days =' line per step from process 0")

    # the idealised case: two whole steps, a finite state and a clean end
    shutil.rmtree(os.path.join(top, "rest"))
    case = os.path.join(top, "full", "run")
    e2e.make_case(case, "--daodt", "4", "--mxit", "2")
    rc, out = e2e.launch(case, PROG, "2", "run", timeout=900)
    print(out[-3000:])
    check(rc == 0, "idealised case: status %d" % rc)
    check("PASS" in out, "idealised case: finite state after two steps")

e2e.finish("all step checks passed")
