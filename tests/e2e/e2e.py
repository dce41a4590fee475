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
