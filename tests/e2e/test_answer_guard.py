#!/usr/bin/python3
"""Answer-change guard: a case of the bundled idealised ocean (tools/make-case)
run on 24 processes, then a SHA-256 of the bit patterns of every variable of
every netCDF file it wrote (the restart set, the initial-state file and, where
the run reaches a month end, the history file), compared with the values
stored beside this script.

    test_answer_guard.py BUILD_DIR SOURCE_DIR [CASE] [--renew]

The cases (CASE, default "six"):
  six    six steps of the defaults with BiCGSTAB.  Steps 1 and 6 recompute the vertical
         mixing, steps 1 and 5 the viscosity.
  month  BiCGSTAB, one step per model day for 30 steps: the run reaches the first
         30-day boundary, so it updates the monthly heat-flux climatology,
         writes the first history file and the restart set at the boundary.
  march  six steps of the defaults with the marching solver.

A variable that is zero by construction is stored as "zero" in place of its
checksum and must be exactly zero (every bit), so that a field that
should be zero and is not, or that should not be zero and is, shows by name.
A change meant to keep the answers must keep every line; a change meant to
alter them renews the file (--renew) in a commit that says why.
"""

import glob
import hashlib
import os
import sys

import numpy as np
from netCDF4 import Dataset

import e2e

HERE = os.path.dirname(os.path.abspath(__file__))

# Fields that are zero whatever the answers, with the reason.
TRACER_C = {("c1.nc", "c1"), ("c2.nc", "c2"), ("cl.nc", "clf")}   # no source of its own
CARRIED = {("rerun.nc", v) for v in ("evap", "olde", "oldq",         # zero from a cold start,
                                      "pbar", "pvar", "xbar",        # carried unchanged
                                      "ucli", "vcli", "rmsv")}
BEFORE_MONTH_END = {("rerun.nc", "qsum")}          # first set at the first 30-day boundary
HISTORY = "data_000101.nc"
UNFORCED = {(HISTORY, v) for v in (
    "cfc11",                                       # the tracer C
    "tauy",                                        # the case has zonal wind stress only
    "kpp_src_s",                                   # no surface salt flux
    "kpp_src_t",                                   # no destabilising surface heat flux
    "lath", "senh", "evapo", "prec", "virtsalt",   # fluxes the model leaves at zero
    "rain", "roff", "ioff", "melt", "snow", "lwup", "lwdn", "melth", "snow_F", "ioff_F",
    "qflx")}

CASES = {
    "six": dict(opts=("--lsolver", 2, "--mxit", 6), sums="answer_guard.sums",
                about="after 6 steps of the bundled case",
                zero=TRACER_C | CARRIED | BEFORE_MONTH_END),
    "month": dict(opts=("--lsolver", 2, "--daodt", 1, "--mxit", 30), sums="answer_guard_month.sums",
                  about="after 30 steps of one model day (the first month) of the bundled case",
                  zero=TRACER_C | CARRIED | UNFORCED),
    "march": dict(opts=("--lsolver", 1, "--mxit", 6), sums="answer_guard_march.sums",
                  about="after 6 steps of the bundled case with the marching solver",
                  zero=TRACER_C | CARRIED | BEFORE_MONTH_END),
}


def output_files(case):
    """The files the run wrote: data/*.nc and the history files (not topo.nc)."""
    return (sorted(glob.glob(os.path.join(case, "data", "*.nc")))
            + sorted(glob.glob(os.path.join(case, "..", "output", "data_*.nc"))))


def checksums(paths):
    """{(file, variable): (sha256 of the big-endian bytes of its values, all bits zero)}."""
    out = {}
    for path in paths:
        with Dataset(path) as d:
            d.set_auto_mask(False)
            for name, v in d.variables.items():
                a = np.ascontiguousarray(v[...])
                a = a.astype(a.dtype.newbyteorder(">"), copy=False)
                raw = a.tobytes()
                zero = not np.frombuffer(raw, np.uint8).any()
                out[(os.path.basename(path), name)] = (hashlib.sha256(raw).hexdigest(), zero)
    return out


def read_sums(path):
    want = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fn, var, h = line.split()
            want[(fn, var)] = h
    return want


def renew(path, spec, got):
    """Write the sums file from this run, after checking the zeros against the table."""
    bad = ["%s %s: zero by construction, but not zero" % k
           for k in sorted(spec["zero"]) if k in got and not got[k][1]]
    bad += ["%s %s: named zero by construction, but not written" % k
            for k in sorted(spec["zero"] - set(got))]
    bad += ["%s %s: all zero, but not named zero by construction" % k
            for k in sorted(got) if got[k][1] and k not in spec["zero"]]
    if bad:
        print("\n".join(bad))
        sys.exit("not renewed: %s" % path)
    with open(path, "w") as f:
        f.write("# file variable sha256 of the values %s\n" % spec["about"])
        f.write("# (zero: every bit zero by construction; see test_answer_guard.py)\n")
        for key in sorted(got):
            f.write("%s %s %s\n" % (key + ("zero" if key in spec["zero"] else got[key][0],)))
    print("renewed %s: %d variables, %d of them zero" % (path, len(got), len(spec["zero"])))


def main():
    args = [a for a in sys.argv[3:] if not a.startswith("--")]
    name = args[0] if args else "six"
    spec = CASES[name]
    sums = os.path.join(HERE, spec["sums"])
    with e2e.tempdir("ocean-guard-%s-" % name) as top:
        case = os.path.join(top, "case", "run")
        e2e.make_case(case, *spec["opts"])
        rc, out = e2e.launch(case)
        if rc != 0:
            print(out[-4000:])
            sys.exit("the %s case failed: status %d" % (name, rc))
        got = checksums(output_files(case))
    if "--renew" in sys.argv:
        renew(sums, spec, got)
        return
    want = read_sums(sums)
    for key in sorted(set(want) | set(got)):
        e2e.check(key in got, "%s %s: missing from the run" % key)
        e2e.check(key in want, "%s %s: not in the stored values" % key)
        if key not in got or key not in want:
            continue
        h, zero = got[key]
        if want[key] == "zero":
            e2e.check(zero, "%s %s: not zero, though zero by construction" % key)
        else:
            e2e.check(h == want[key], "%s %s: the answer changed%s"
                      % (key + (" (now all zero)" if zero else "",)))
    nzero = sum(1 for h in want.values() if h == "zero")
    e2e.finish("answers unchanged (%s case): %d variables bit for bit, %d of them zero"
               % (name, len(want), nzero))


if __name__ == "__main__":
    main()
