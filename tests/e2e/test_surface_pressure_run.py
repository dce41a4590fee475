"""Whole time steps of the idealised case on 24 processes, judged by what
must hold whatever the flow, and the solver against a direct solve of the
case's own operator.

Launches (each in a temporary run directory, deleted afterwards):
  1. the default case with the upward continuity (lfsrf = 1) for 30 model
     days (one step per calendar day, a 4-hour leapfrog interval), a tracer
     seeded in the ocean: after every step the interior mean of the surface
     pressure is zero, the incompressibility error is at round-off and the
     tracer's volume-weighted content is unchanged; at the end the state is
     finite with speeds and temperatures within physical bounds; before the
     steps, the BiCGSTAB solution for a manufactured right-hand side is
     compared with a direct sparse solve (scipy) of the operator read from
     evp.nc;
  2. the same case with lfsrf = 2: the model stops in its first step with
     "lfsrf is not set correctly" and status 1;
  3. the resting case (uniform temperature and salinity, no wind), steps 2
     to 31: at rest to round-off until the first vertical-mixing step (step
     6; the mixing turns the fixed surface heat flux into a
     latitude-dependent tendency, so a slow flow starts there), mean surface
     pressure zero and tracer content kept throughout.
"""
import os
import shutil

import numpy as np
import netCDF4
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import e2e
from e2e import check

NI, NJ = 320, 288


def results(text):
    out = {}
    for line in text.splitlines():
        p = line.split()
        if len(p) == 3 and p[0] == "RESULT":
            out[p[1]] = float(p[2])
    return out


def drop_output(run):
    """The topography file and the initial state of every start: gigabytes."""
    for d in (os.path.join(run, "..", "output"), os.path.join(run, "data")):
        if os.path.isdir(d):
            for f in os.listdir(d):
                p = os.path.join(d, f)
                if os.path.isfile(p) and f.endswith(".nc"):
                    os.remove(p)


def direct_solve_check(run, dump):
    ev = netCDF4.Dataset(os.path.join(run, "prepglo", "data", "evp.nc"))
    al, ar, ab, ac = (np.array(ev[v][:]) for v in ("al", "ar", "ab", "ac"))
    at_t = np.array(ev["at"][:])           # 49 rows per tile row, the first the row below
    ev.close()
    at = np.concatenate([at_t[49 * r + 1:49 * r + 49] for r in range(6)])
    S, X = np.fromfile(dump, dtype="<f8").reshape(2, NJ, NI)
    idx = np.arange(NI * NJ).reshape(NJ, NI)
    rows = [idx, idx, idx, idx[1:], idx[:-1]]
    cols = [idx, np.roll(idx, 1, axis=1), np.roll(idx, -1, axis=1), idx[:-1], idx[1:]]
    vals = [ac, al, ar, ab[1:], at[:-1]]
    A = sp.csr_matrix((np.concatenate([v.ravel() for v in vals]),
                       (np.concatenate([r.ravel() for r in rows]),
                        np.concatenate([c.ravel() for c in cols]))), shape=(NI * NJ, NI * NJ))
    check(not np.any(ab[0]) and not np.any(at[-1]), "no coupling across the walls")
    # The operator fixes X up to a constant: pin one ocean point to the
    # solver's value there and solve the rest directly.
    p0 = int(np.argmax(np.abs(ac.ravel())))
    keep = np.ones(NI * NJ, bool)
    keep[p0] = False
    Ared = A[keep][:, keep].tocsc()
    rhs = S.ravel()[keep] - A[keep][:, [p0]].toarray().ravel() * X.ravel()[p0]
    xd = np.empty(NI * NJ)
    xd[keep] = spla.spsolve(Ared, rhs)
    xd[p0] = X.ravel()[p0]
    xd = xd.reshape(NJ, NI)
    err = np.max(np.abs(X - xd)) / np.max(np.abs(xd))
    res = np.linalg.norm(A @ X.ravel() - S.ravel())
    print(f"      BiCGSTAB vs direct: relative max difference {err:.3e}, residual {res:.3e}")
    check(err < 1.0e-5, "BiCGSTAB solution equals the direct solve of evp.nc's operator")
    check(res <= 1.1e-9, "residual within the solver's stop rule")


def main():
    prog = os.path.join(e2e.BUILD, "tests", "step_invariants")
    with e2e.tempdir("spc-") as top:
        run = os.path.join(top, "a", "run")
        e2e.make_case(run, "--lfsrf", "1", "--daodt", "1", "--dt", "14400", "--mxit", "1000")

        # 1. invariants over whole steps for 30 model days, and the direct solve
        dump = os.path.join(top, "solver.bin")
        rc, out = e2e.launch(run, prog, "30", "--seed-tracer", "--solver-dump", dump,
                             timeout=1500)
        drop_output(run)
        check(rc == 0, "lfsrf = 1 run of 30 days ends normally")
        v = results(out)
        if rc != 0 or "steps" not in v:
            print(out[-6000:])
        else:
            print("     ", v)
            check(v["mean_p0"] <= 1.0e-12 * max(v["p0_scale"], 1.0), "mean surface pressure zero")
            check(v["incompressibility"] < 1.0e-12, "incompressibility at round-off (lfsrf = 1)")
            check(v["tracer_drift"] < 1.0e-11, "source-free tracer content kept")
            check(np.isfinite(v["max_speed"]) and v["max_speed"] < 300.0, "speeds below 3 m/s")
            check(-3.0 < v["t_min"] and v["t_max"] < 40.0, "temperatures within -3..40 degC")
            direct_solve_check(run, dump)

        # 2. an invalid surface switch
        e2e.make_case(run, "--restart", "--lrstrt", "0", "--lfsrf", "2", "--mxit", "5")
        rc, out = e2e.launch(run, timeout=900)
        drop_output(run)
        check(rc == 1, "lfsrf = 2 stops with status 1")
        check(out.count("lfsrf is not set correctly") == 1, "its message, once")
        check("@itf-it0===" not in out, "before any solve")

        shutil.rmtree(os.path.join(top, "a"))

        # 3. the resting ocean
        run = os.path.join(top, "b", "run")
        e2e.make_case(run, "--uniform", "--mxit", "1000")
        rc, out = e2e.launch(run, prog, "30", "--seed-tracer", "--first", "1", timeout=1500)
        drop_output(run)
        check(rc == 0, "resting run ends normally")
        v = results(out)
        if "steps" in v:
            print("     ", v)
            check(v["quiet_speed"] < 1.0e-10, "a resting ocean stays at rest (steps 2..5)")
            check(v["max_speed"] < 0.1, "and moves slowly once mixed (below 1 mm/s)")
            check(v["mean_p0"] <= 1.0e-12 * max(v["p0_scale"], 1.0), "mean surface pressure zero")
            check(v["tracer_drift"] < 1.0e-11, "source-free tracer content kept at rest")
        else:
            print(out[-6000:])
    e2e.finish("all passed")


if __name__ == "__main__":
    main()
