"""A restarted run continues the run it restarts, bit for bit.

The idealised case with one step a day (a 30-day month is 30 steps): run A
makes 120 steps from a cold start; run B makes 60 steps, then a restart run
continues it to step 120.  The split is a multiple of 20 steps (the mixing and
viscosity cadences) and falls on a 30-day boundary, so every variable of the
final restart set and of the history files of months 3 and 4 must be equal.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from netCDF4 import Dataset

build, source = sys.argv[1], sys.argv[2]
make_case = os.path.join(source, "tools", "make-case")
run_tool = os.path.join(source, "tools", "run")
env = dict(os.environ, OCEAN_EXE=os.path.join(build, "ocean"))
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def sh(*cmd):
    p = subprocess.run(list(cmd), env=env, capture_output=True, text=True, timeout=1500)
    return p.returncode, p.stdout + p.stderr


def model(run):
    return sh(run_tool, run)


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


top = tempfile.mkdtemp(prefix="ocean-restart-model-")
try:
    a_run = os.path.join(top, "a", "run")
    b_run = os.path.join(top, "b", "run")
    rc, out = sh(make_case, a_run, "--daodt", "1", "--mxit", "120")
    check(rc == 0, "case written\n" + out[-2000:])
    # run B: the same inputs; its own run configuration
    os.makedirs(os.path.join(b_run, "prepglo", "data"))
    os.makedirs(os.path.join(b_run, "data"))
    os.makedirs(os.path.join(top, "b", "output"))
    src = os.path.join(a_run, "prepglo", "data")
    for fn in os.listdir(src):
        os.symlink(os.path.join(src, fn), os.path.join(b_run, "prepglo", "data", fn))
    rc, out = sh(make_case, b_run, "--restart", "--lrstrt", "0", "--mxit", "60")
    check(rc == 0, "run B configured\n" + out[-2000:])

    rc, out_a = model(a_run)
    check(rc == 0, "run A of 120 steps ends with status 0\n" + out_a[-3000:])
    for fn in ("topo.nc", "data_000101.nc", "data_000102.nc"):  # room on the disk
        if os.path.exists(os.path.join(top, "a", "output", fn)):
            os.remove(os.path.join(top, "a", "output", fn))
    rc, out_b1 = model(b_run)
    check(rc == 0, "run B of 60 steps ends with status 0\n" + out_b1[-3000:])
    rc, out = sh(make_case, b_run, "--restart", "--mxit", "120")
    check(rc == 0, "run B set to restart\n" + out[-2000:])
    rc, out_b2 = model(b_run)
    check(rc == 0, "restart run B to 120 ends with status 0\n" + out_b2[-3000:])
    check("read rerun file" in out_b2 and "restart data read for time step" in out_b2,
          "the restart run reads the set\n" + out_b2[:3000])
    check("time step # changed" not in out_b2, "the same time step: no change of step count")

    for fn in SET:
        same_file(os.path.join(a_run, "data", fn), os.path.join(b_run, "data", fn),
                  "restart set " + fn)
    with Dataset(os.path.join(b_run, "data", "rerun.nc")) as f:
        check(int(f["itf"][0]) == 120, "the final set is that of step 120")
    for month in ("03", "04"):
        fn = "data_0001%s.nc" % month
        same_file(os.path.join(top, "a", "output", fn), os.path.join(top, "b", "output", fn),
                  "history " + fn)
finally:
    shutil.rmtree(top, ignore_errors=True)

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("a restarted run continues bit for bit")
