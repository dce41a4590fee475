#!/usr/bin/python3
"""Vertical mixing on 24 processes, on the generated idealised case: the
mixing coefficients EV, HV are recomputed on the steps with itf mod 5 = 1
only (held in between), and stay finite and within the scheme's bounds.

    test_kpp.py BUILD_DIR SOURCE_DIR
"""

import math
import os

import e2e
from e2e import check

PROG = os.path.join(e2e.BUILD, "tests", "kpp_steps_prog")
NSTEP = 7  # holds on 2..5 and 7, recomputed on 1 and 6

with e2e.tempdir("ocean-kpp-") as top:
    run = os.path.join(top, "run")
    e2e.make_case(run, "--mxit", NSTEP)
    rc, out = e2e.launch(run, PROG, NSTEP, timeout=1200)
    check(rc == 0, "status %d" % rc)
    rows = {}
    for line in out.splitlines():
        w = line.split()
        if w[:2] == ["kpp", "step"]:
            rows[int(w[2])] = (int(w[4]), int(w[6]), float(w[8]))
    check(sorted(rows) == list(range(1, NSTEP + 1)), "steps reported: %s" % sorted(rows))
    for itf, (changed, bad, evmax) in sorted(rows.items()):
        check(changed == (1 if itf % 5 == 1 else 0), "step %d: changed %d" % (itf, changed))
        check(bad == 0, "step %d: coefficients out of bounds or not finite" % itf)
        # Above the floor of 5 x background somewhere: the scheme mixes.
        check(math.isfinite(evmax) and 5.0 < evmax <= 1200.0, "step %d: evmax %r" % (itf, evmax))
    if e2e.failures:
        print(out[-3000:])

e2e.finish("vertical mixing: all checks passed")
