"""The marching solver on 24 processes against a direct sparse solve.

A spherical-grid five-point operator (walls south and north, periodic east-west,
shallow continents, a weak free-surface term) is written to evp.nc in the tiled
layout of the solver file; tests/progs/march_prog reads it through the model's
start-up, solves manufactured right-hand sides and writes its solutions, which
are compared here with scipy's spsolve of the same system.  Further launches
check that an operator with zero north coefficients in marched rows and no
free-surface term is changed by the documented rule and then solved, and
that a missing file, an empty equation, a misplaced leading row of "at", an
operator too ill-conditioned to march and a team size out of range
(OCEAN_MARCH_TEAM) stop the run with a message and status 1.
"""
import os
import shutil

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spl
from netCDF4 import Dataset

import e2e
from e2e import check

PROG = os.path.join(e2e.BUILD, "tests", "march_prog")
NI, NJ = 320, 288


def operator(latmax=70.0, hland=0.1, diag=1.0e-3, close=None):
    """Coefficients on the global grid, arrays [g, c] for point rows g = 0..289
    (0 and 289 are the walls) and columns c = 0..319: -div(H grad) on the
    sphere plus a small multiple of the identity.  close: a list of (row,
    columns) whose points (0-based row) get closed north faces."""
    r = 6.371e8
    dlon = np.deg2rad(1.125)
    dphi = np.deg2rad(2.0 * latmax / NJ)
    latc = np.deg2rad(-latmax) + (np.arange(NJ) + 0.5) * dphi  # rows 1..288
    latv = np.deg2rad(-latmax) + np.arange(NJ + 1) * dphi      # face north of row g, g = 0..288
    c, g = np.meshgrid(np.arange(NI), np.arange(1, NJ + 1))
    h = 4.0e5 * (1.0 + 0.3 * np.sin(c / 13.0) * np.cos(g / 7.0))
    h[(c > 100) & (c < 130) & (g > 40) & (g < 250)] *= hland   # a meridional barrier
    h[(c > 200) & (c < 260) & (g > 150) & (g < 200)] *= hland  # and a block
    cs = np.cos(latc)[:, None]
    dx = r * cs * dlon
    dy = r * dphi
    hu = 0.5 * (h + np.roll(h, -1, axis=1))          # east face of each point
    hv = np.zeros((NJ + 1, NI))
    hv[1:NJ] = 0.5 * (h[:-1] + h[1:])                # north face of row g (closed walls)
    for row, cols in close or ():
        hv[row + 1, cols] = 0.0
    ar = -hu / dx ** 2
    al = -np.roll(hu, 1, axis=1) / dx ** 2
    at = -hv[1:] * np.cos(latv[1:])[:, None] / (cs * dy ** 2)
    ab = -hv[:-1] * np.cos(latv[:-1])[:, None] / (cs * dy ** 2)
    ac = -(al + ar + ab + at) + diag * np.abs(al).mean(axis=1, keepdims=True)
    # the couplings to the walls multiply zero rows: give them values anyway
    ab[0] = ab[1]
    at[-1] = at[-2]
    return al, ab, ac, ar, at


def sparse(al, ab, ac, ar, at):
    n = NI * NJ
    idx = np.arange(n).reshape(NJ, NI)
    rows, cols, vals = [], [], []
    for coef, dg, dc in ((al, 0, -1), (ab, -1, 0), (ac, 0, 0), (ar, 0, 1), (at, 1, 0)):
        g2 = np.arange(NJ)[:, None] + dg + np.zeros((1, NI), int)
        c2 = (np.arange(NI)[None, :] + dc) % NI + np.zeros((NJ, 1), int)
        ok = (g2 >= 0) & (g2 < NJ)
        rows.append(idx[ok])
        cols.append(idx[g2[ok], c2[ok]])
        vals.append(coef[ok])
    return sp.csr_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                         shape=(n, n))


def write_evp(path, al, ab, ac, ar, at, at_wall=7.0, lead=-1):
    """evp.nc as the solver file lays it out: 80 x 48 interior tiles for al, ar,
    ab, ac; 80 x 49 tiles for at, whose first row repeats the north
    coefficient of the last row of the tile row below (on the southern tile
    row it faces the wall and is given a value the solve must not use).  lead=0
    writes the tile row's own first row there instead, a layout slip."""
    at6 = np.zeros((294, NI))
    for q in range(6):
        at6[49 * q + 1:49 * q + 49] = at[48 * q:48 * q + 48]
        at6[49 * q] = at[48 * q + lead] if q > 0 else at_wall
    with Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as nc:
        nc.createDimension("y", NJ)
        nc.createDimension("x", NI)
        nc.createDimension("yt", 294)
        for name, a in (("al", al), ("ar", ar), ("ab", ab), ("ac", ac)):
            nc.createVariable(name, "f8", ("y", "x"))[:] = a
        nc.createVariable("at", "f8", ("yt", "x"))[:] = at6


def rundir(top, name, op, cases=None, **kw):
    """A run directory TOP/NAME with the operator OP in evp.nc and the cases to solve."""
    d = os.path.join(top, name)
    os.makedirs(os.path.join(d, "prepglo", "data"))
    if op is not None:
        write_evp(os.path.join(d, "prepglo", "data", "evp.nc"), *op, **kw)
    with open(os.path.join(d, "cases.bin"), "wb") as f:
        cases = cases or [(1, np.zeros((NJ, NI)), np.ones((NJ, NI)))]
        np.array([len(cases)], "<i4").tofile(f)
        for init, x0, s in cases:
            np.array([init], "<i4").tofile(f)
            np.ascontiguousarray(x0, "<f8").tofile(f)
            np.ascontiguousarray(s, "<f8").tofile(f)
    return d


def launch(d, args=(), env=None):
    return e2e.launch(d, PROG, *args, timeout=900, env=env)


def tiles_to_global(buf):
    """The 24 tiles (82 x 50 with halo, rank 4 y + x) -> interior [g, c] and the tiles."""
    t = buf.reshape(24, 50, 82)
    x = np.zeros((NJ, NI))
    for r in range(24):
        tx, ty = r % 4, r // 4
        x[48 * ty:48 * ty + 48, 80 * tx:80 * tx + 80] = t[r, 1:49, 1:81]
    return x, t


def halo_error(x, t):
    """Largest difference between a halo value and the value of the point it copies."""
    xp = np.zeros((NJ + 2, NI + 2))
    xp[1:-1, 1:-1] = x
    xp[1:-1, 0] = x[:, -1]
    xp[1:-1, -1] = x[:, 0]
    err = 0.0
    for r in range(24):
        tx, ty = r % 4, r // 4
        want = xp[48 * ty:48 * ty + 50, 80 * tx:80 * tx + 82]
        # every halo value but the wall corners, which no one defines
        err = max(err, np.abs(t[r][:, [0, 81]] - want[:, [0, 81]])[1:49].max(),
                  np.abs(t[r][[0, 49], 1:81] - want[[0, 49], 1:81]).max())
    return err


def main():
    with e2e.tempdir("ocean-march-") as top:
        rng = np.random.default_rng(20261215)
        op = operator()
        A = sparse(*op).tocsc()
        lu = spl.splu(A)
        gg, cc = np.meshgrid(np.arange(NJ), np.arange(NI), indexing="ij")
        smooth = np.sin(2 * np.pi * cc / NI * 3) * np.cos(np.pi * gg / NJ * 5) + 0.1
        point = np.zeros((NJ, NI))
        point[47, 79] = 1.0   # the north-east corner point of tile (0, 0)
        point[48, 80] = -0.5  # and the south-west corner point of tile (1, 1)
        cases = [
            (1, rng.standard_normal((NJ, NI)), rng.standard_normal((NJ, NI))),  # rep
            (0, None, smooth),                                    # rep2, from the last
            (1, np.zeros((NJ, NI)), point),                       # rep
            (0, None, point),                                     # rep2, from its answer
        ]
        cases = [(i, x0 if x0 is not None else np.zeros((NJ, NI)), s) for i, x0, s in cases]
        refs = [lu.solve(s.ravel()).reshape(NJ, NI) for _, _, s in cases]

        # Uniform segments of four rows, then a table with segments that march no row
        # (1-2, 2-3) and segments of five rows.  The operator can be marched as it is.
        IE = "2,3,7,11,15,19,24,29,34,39,44,49"
        d = rundir(top, "solve", op, cases)
        rc, out = launch(d, [IE])
        print(out.strip())
        check(rc == 0, "solve run: status %d" % rc)
        check(any(l.startswith(" marching operator: as read from prepglo/data/evp.nc, segments of "
                               "four rows; test solve residual") for l in out.splitlines()),
              "an operator that can be marched was changed")
        for k in range(len(cases)):  # rep keeps its communication time in the timers, rep2 does not
            want = " march_prog: case %d %s the timers" % (k, "kept" if k % 2 else "changed")
            check(out.count(want) == 2, "timers: %r missing" % want)
        for fname, tol_res in (("sol.bin", 1e-10), ("sol_ie.bin", 1e-9)):
            path = os.path.join(d, fname)
            if not os.path.exists(path):
                check(False, fname + " not written")
                continue
            buf = np.fromfile(path, "<f8").reshape(len(cases), -1)
            for k, (_, _, s) in enumerate(cases):
                x, t = tiles_to_global(buf[k])
                res = np.linalg.norm(A @ x.ravel() - s.ravel()) / np.linalg.norm(s)
                err = np.linalg.norm(x - refs[k]) / np.linalg.norm(refs[k])
                print("%s case %d: relative residual %.2e, difference from spsolve %.2e" %
                      (fname, k, res, err))
                check(res < tol_res, "%s case %d: residual %.2e" % (fname, k, res))
                check(err < 1e-8, "%s case %d: differs from spsolve by %.2e" % (fname, k, err))
                check(halo_error(x, t) <= 1e-12 * np.abs(x).max(), "%s case %d: halo" % (fname, k))
                check(np.all(t[0:4, 0, :] == 0.0) and np.all(t[20:24, 49, :] == 0.0),
                      "%s case %d: wall rows not zero" % (fname, k))
            # the answer does not depend on the initial guess beyond round-off
            a3, _ = tiles_to_global(buf[2])
            a4, _ = tiles_to_global(buf[3])
            check(np.abs(a3 - a4).max() <= 1e-11 * np.abs(a3).max(), fname + ": re-solve moved")
        shutil.rmtree(d)

        # An operator that cannot be marched as it is: no free-surface term (every
        # constant solves the homogeneous equation) and closed north faces in rows
        # that the uniform table marches: a coast of 31 points in global row 74 (tile
        # row 1, whose segment table can take it as an end row) and single points in
        # twelve rows of tile row 4 (more than a table has ends: they get small faces).
        # The start-up changes it by the documented rule; the solutions of solvable
        # right-hand sides are those of the changed operator (a direct solve of it),
        # and they solve the equation as read to within the leak of the faces (a
        # residual below the faces' fraction of the centre).
        FRAC = 1.0e-3   # the opened face as a fraction of the centre coefficient
        coast = [(73, slice(10, 41))] + [(193 + 4 * k, slice(7, 8)) for k in range(12)]
        sing = operator(diag=0.0, close=coast)
        A0 = sparse(*sing).tocsr()
        al, ab, ac, ar, at = (a.copy() for a in sing)
        # all but rows 4, 8, ..., 288; tile rows 0..3 march no zero
        opened = (at == 0.0) & ((np.arange(NJ) + 1) % 4 != 0)[:, None]
        opened[:192] = False
        opened[240:] = False
        at[opened] = -(FRAC * ac[opened])
        ac[opened] = ac[opened] - at[opened]
        pg, pc = np.unravel_index(np.argmax(np.abs(ac)), ac.shape)
        ac[pg, pc] = 2.0 * ac[pg, pc]
        A1 = sparse(al, ab, ac, ar, at).tocsc()
        lu1 = spl.splu(A1)
        xt = [rng.standard_normal((NJ, NI)), smooth]
        dcases = [(1, np.zeros((NJ, NI)), (A0 @ x.ravel()).reshape(NJ, NI)) for x in xt]
        d = rundir(top, "derived", sing, dcases)
        rc, out = launch(d)
        line = [l for l in out.splitlines() if "marching operator:" in l]
        print(line, "expected %d faces, the pin at column %d, row %d"
              % (opened.sum(), pc + 1, pg + 1))
        check(rc == 0, "derived operator: status %d\n%s" % (rc, out[-2000:]))
        check(opened.sum() == 12, "the fixture has %d faces to open" % opened.sum())
        check(len(line) == 1 and "segment table chosen in 1 tile row(s), 12 zero north "
              "coefficient(s)" in line[0] and "1 point(s) pinned" in line[0]
              and "column %d, row %d" % (pc + 1, pg + 1) in line[0],
              "derived operator: start-up line %r" % line)
        path = os.path.join(d, "sol.bin")
        if check(os.path.exists(path), "derived operator: sol.bin not written"):
            buf = np.fromfile(path, "<f8").reshape(len(dcases), -1)
            for k, (_, _, s) in enumerate(dcases):
                x, _ = tiles_to_global(buf[k])
                ref = lu1.solve(s.ravel()).reshape(NJ, NI)
                err = np.linalg.norm(x - ref) / np.linalg.norm(ref)
                res = np.linalg.norm(A0 @ x.ravel() - s.ravel()) / np.linalg.norm(s)
                truth = xt[k] - xt[k][pg, pc]  # the solution that is zero at the pinned point
                off = np.linalg.norm(x - truth) / np.linalg.norm(truth)
                print("derived operator case %d: from its direct solve %.2e, residual of the "
                      "operator read %.2e, from the solution %.2e, at the pin %.1e"
                      % (k, err, res, off, x[pg, pc]))
                check(err < 1e-8, "derived operator case %d: differs from its direct solve by %.2e"
                      % (k, err))
                check(res < FRAC, "derived operator case %d: residual %.2e" % (k, res))
        shutil.rmtree(d)

        # Operators that cannot be marched, and a team size that cannot be: each
        # stops every process with status 1 and a message saying why.
        empty = [a.copy() for a in op]
        for a in empty:
            a[100, 37] = 0.0           # an empty equation in a row that the march solves northward
        stiff = [a.copy() for a in op]
        stiff[1] *= 1e-8               # north-south couplings 1e-8 of the east-west ones: the
        stiff[4] *= 1e-8               # march amplifies round-off far beyond the answer
        for what, o, kw, env, want in (
                ("missing file", None, {}, None, "prepglo/data/evp.nc"),
                ("empty equation", empty, {}, None,
                 "empty equation (all five coefficients zero) at 1 point(s), "
                 "the first at global column 38, row 101"),
                ("leading row of at", op, {"lead": 0}, None, "leading row of \"at\""),
                ("too ill-conditioned", stiff, {}, None, "singular"),
                ("team of 25", op, {}, {"OCEAN_MARCH_TEAM": "25"},
                 "OCEAN_MARCH_TEAM=25 is not a team size from 1 to 24")):
            d = rundir(top, what.replace(" ", "-"), o, **kw)
            rc, out = launch(d, env=env)
            lines = [l for l in out.splitlines() if "marching solver:" in l]
            print(what + ":", lines[:1])
            check(rc == 1, "%s: status %d" % (what, rc))
            check(len(lines) == 1 and want in lines[0], "%s: message %r" % (what, lines))
            check(not os.path.exists(os.path.join(d, "sol.bin")), what + ": went on to solve")
            shutil.rmtree(d)
    e2e.finish("all marching checks passed")


if __name__ == "__main__":
    main()
