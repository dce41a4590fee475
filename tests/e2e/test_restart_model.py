"""A restarted run continues the run it restarts, bit for bit, with either
elliptic solver.

The idealised case with one step a day: run A makes 40 steps from a cold
start; run B makes 20 steps, then a restart run continues it to step 40.  The
split is a multiple of 20 steps (the mixing and viscosity cadences), so every
variable of the final restart set must be equal.  (The split lies inside the
first 30-day period, whose history file therefore differs by design; the
history means are checked by test_restart_files.)  The marching solver starts
each solve from the last solution's free rows and their halo columns, which a
restart rebuilds from the stored interior: a halo left otherwise would show
here.
"""
import os

import numpy as np
from netCDF4 import Dataset

import e2e
from e2e import check

# Three model runs of 80 steps in all per solver: about 3 minutes on 2 cores.
SOLVERS = (("BiCGSTAB", ()), ("the marching solver", ("--lsolver", "1")))


def model(run):
    return e2e.launch(run, timeout=1500)


SET = ["rerun.nc"] + [s + ".nc" for s in ("u1", "u2", "ul", "v1", "v2", "vl", "t1", "t2", "tl",
                                           "s1", "s2", "sl", "pp", "uc", "wc", "vc", "c1", "c2",
                                           "cl")]


def same_file(fa, fb, what):
    with Dataset(fa) as a, Dataset(fb) as b:
        check(list(a.variables) == list(b.variables), what + ": same variables")
        for name in a.variables:
            x, y = a[name][:], b[name][:]
            x = np.ma.getdata(x)
            y = np.ma.getdata(y)
            equal = x.shape == y.shape and np.array_equal(x.view(np.uint8), y.view(np.uint8))
            if not equal:
                d = np.abs(x.astype(np.float64) - y.astype(np.float64))
                check(False, "%s: %s differs (max %g at %s)" %
                      (what, name, d.max(), np.unravel_index(d.argmax(), d.shape)))


def continues(solver, opts):
    """Runs A and B of the case with the solver options `opts`."""
    with e2e.tempdir("ocean-restart-model-") as top:
        a_run = os.path.join(top, "a", "run")
        b_run = os.path.join(top, "b", "run")
        e2e.make_case(a_run, "--daodt", "1", "--mxit", "40", *opts)
        # run B: the same inputs; its own run configuration
        os.makedirs(os.path.join(b_run, "prepglo", "data"))
        os.makedirs(os.path.join(b_run, "data"))
        os.makedirs(os.path.join(top, "b", "output"))
        src = os.path.join(a_run, "prepglo", "data")
        for fn in os.listdir(src):
            os.symlink(os.path.join(src, fn), os.path.join(b_run, "prepglo", "data", fn))
        e2e.make_case(b_run, "--restart", "--lrstrt", "0", "--mxit", "20", *opts)

        rc, out_a = model(a_run)
        check(rc == 0, solver + ": run A of 40 steps ends with status 0\n" + out_a[-3000:])
        for fn in ("topo.nc",):  # room on the disk
            if os.path.exists(os.path.join(top, "a", "output", fn)):
                os.remove(os.path.join(top, "a", "output", fn))
        rc, out_b1 = model(b_run)
        check(rc == 0, solver + ": run B of 20 steps ends with status 0\n" + out_b1[-3000:])
        e2e.make_case(b_run, "--restart", "--mxit", "40", *opts)
        rc, out_b2 = model(b_run)
        check(rc == 0, solver + ": restart run B to 40 ends with status 0\n" + out_b2[-3000:])
        check("read rerun file" in out_b2 and "restart data read for time step" in out_b2,
              "the restart run reads the set\n" + out_b2[:3000])
        check("time step # changed" not in out_b2, "the same time step: no change of step count")

        for fn in SET:
            same_file(os.path.join(a_run, "data", fn), os.path.join(b_run, "data", fn),
                      solver + ": restart set " + fn)
        with Dataset(os.path.join(b_run, "data", "rerun.nc")) as f:
            check(int(f["itf"][0]) == 40, "the final set is that of step 40")


for solver, opts in SOLVERS:
    continues(solver, opts)
e2e.finish("a restarted run continues bit for bit with either solver")
