"""Shared helpers of the end-to-end tests: paths, the check list, the case
generator, 24-process launches and temporary run directories.

Every test script is started as  test_x.py BUILD_DIR [SOURCE_DIR].
"""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
SRC = os.path.abspath(sys.argv[2] if len(sys.argv) > 2
                      else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GEN = os.path.join(SRC, "tools", "make_case.py")
WRAP = os.path.join(SRC, "tools", "mpirun-wrap")
PYTHON = "/usr/bin/python3"
SKIP = 77          # ctest's SKIP_RETURN_CODE for the end-to-end tests

failures = []


def check(cond, what):
    """Record a failed check (the run goes on to the next check)."""
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return cond


def make_case(case, *opts, solver=2):
    """Write the idealised case into the run directory CASE (tools/make-case).

    A new case (not --restart) without its own --lsolver gets lsolver = SOLVER:
    the tests were written for BiCGSTAB, the generator's default is the
    marching solver; solver=None keeps the generator's default."""
    opts = [str(o) for o in opts]
    if solver is not None and "--restart" not in opts and "--lsolver" not in opts:
        opts += ["--lsolver", str(solver)]
    p = subprocess.run([PYTHON, GEN, case, *opts], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        print(p.stdout)
        sys.exit("case generator failed: %s" % " ".join(map(str, opts)))
    return p.stdout


def restamp(ds, *names):
    """A value changed on purpose in the open dataset DS: the checksums of the
    variables NAMES that carry one follow it (tools/casegen/checksum.py), so
    that the model judges the new value, not the damage."""
    sys.path.insert(0, os.path.join(SRC, "tools"))
    from casegen import checksum
    checksum.stamp(ds, [n for n in names if checksum.ATTRIBUTE in ds[n].ncattrs()])


def launch(case, exe=None, *args, np=24, timeout=1800, env=None, stderr=True):
    """Run EXE (default the model program) on NP processes in CASE; (status, output).

    ENV: further environment variables, passed on to every process.  The
    output holds standard output, then standard error; with stderr=False
    standard output alone (the launcher's own notices go to the test's log)."""
    exe = exe or os.path.join(BUILD, "ocean")
    fwd = [a for name in sorted(env or {}) for a in ("-x", name)]
    p = subprocess.run([WRAP, str(np), *fwd, exe, *map(str, args)], cwd=case,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE if stderr else None,
                       text=True, timeout=timeout, env=dict(os.environ, **(env or {})))
    return p.returncode, p.stdout + (p.stderr if stderr else "")


@contextlib.contextmanager
def tempdir(prefix):
    """A temporary directory, removed afterwards whatever happens."""
    top = tempfile.mkdtemp(prefix=prefix)
    try:
        yield top
    finally:
        shutil.rmtree(top, ignore_errors=True)


def netcdf_values(data):
    """{(file, variable): values as an array} of every netCDF file in the
    directory DATA (a run's data/: the restart set and the initial state)."""
    import glob

    import numpy as np
    from netCDF4 import Dataset
    out = {}
    for path in sorted(glob.glob(os.path.join(data, "*.nc"))):
        with Dataset(path) as d:
            d.set_auto_mask(False)
            for name, v in d.variables.items():
                out[(os.path.basename(path), name)] = np.array(v[...])
    return out


def finish(what="all checks passed"):
    """Exit with status 1 if any check failed."""
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print(what)
    sys.exit(0)


def skip(why):
    """Report the test as skipped to ctest."""
    print("SKIPPED:", why)
    sys.exit(SKIP)


# ---- legs of a run (batch jobs): run directories and their restart sets
SET = ["rerun.nc"] + [s + ".nc" for s in ("u1", "u2", "ul", "v1", "v2", "vl", "t1", "t2", "tl",
                                           "s1", "s2", "sl", "pp", "uc", "wc", "vc", "c1", "c2",
                                           "cl")]


def case(top, name, *opts, like=None):
    """TOP/NAME/run (and its ../output): generated, or with the inputs of the
    run directory LIKE (links) and a copy of its rundata.nc."""
    run = os.path.join(top, name, "run")
    if like is None:
        make_case(run, *opts)
        return run
    for d in ("prepglo/data", "data"):
        os.makedirs(os.path.join(run, d))
    os.makedirs(os.path.join(top, name, "output"))
    src = os.path.join(like, "prepglo", "data")
    for fn in os.listdir(src):
        if fn == "rundata.nc":
            shutil.copyfile(os.path.join(src, fn), os.path.join(run, "prepglo", "data", fn))
        else:
            os.symlink(os.path.join(src, fn), os.path.join(run, "prepglo", "data", fn))
    return run


def same_set(a, b, what):
    """The restart sets in the data/ directories A and B hold the same values."""
    import numpy as np
    from netCDF4 import Dataset
    for fn in SET:
        with Dataset(os.path.join(a, fn)) as x, Dataset(os.path.join(b, fn)) as y:
            x.set_auto_mask(False)
            y.set_auto_mask(False)
            check(x.getncattr("step") == y.getncattr("step"),
                  "%s: %s of the same step (%s, %s)" % (what, fn, x.getncattr("step"),
                                                        y.getncattr("step")))
            check(list(x.variables) == list(y.variables), what + ": " + fn + " same variables")
            for name in x.variables:
                u, v = np.asarray(x[name][...]), np.asarray(y[name][...])
                if not (u.shape == v.shape and u.tobytes() == v.tobytes()):
                    check(False, "%s: %s: %s differs" % (what, fn, name))


def snapshot(*dirs):
    """{path: (size, modification time)} of the netCDF files in DIRS."""
    out = {}
    for d in dirs:
        for fn in sorted(os.listdir(d)):
            if fn.endswith(".nc"):
                st = os.stat(os.path.join(d, fn))
                out[os.path.join(d, fn)] = (st.st_size, st.st_mtime_ns)
    return out
