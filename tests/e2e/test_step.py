#!/usr/bin/python3
"""Whole time steps of the model on 24 processes on the generated idealised
case: a resting, horizontally uniform ocean without wind stays at rest, with
every time level of every carried quantity finite.  (The full case's steps are
held bit for bit by the answer-change guard.)

    test_step.py BUILD_DIR SOURCE_DIR
"""

import os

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
    rc, out = e2e.launch(case, PROG, "2", timeout=900)
    print(out[-3000:])
    check(rc == 0, "resting ocean: status %d" % rc)
    check("PASS" in out, "resting ocean stays at rest")
    check(out.count(" days = ") == 2, "one 'days =' line per step from process 0")

e2e.finish("all step checks passed")
