#!/usr/bin/python3
"""The case generator (tools/make-case, the package tools/casegen): the files
it writes are laid out as the model's readers expect (tiles side by side with
their halos, masks that agree with KB, ridges that come down to the abyss
over some degrees of latitude, a finite and stably stratified climatology)
and evp.nc holds
the operator of the surface-pressure correction and incomplete factors of it
that keep what they promise (the off-diagonal entries, the row sums, every
pivot finite and at least its floor), on the bundled coastline and on two
others; the plain ILU(0) of --factors ilu0 bit for bit; its equation of
state against published check values.

    test_case_generator.py BUILD_DIR SOURCE_DIR
"""

import hashlib
import os
import shutil
import subprocess
import sys

import numpy as np
import netCDF4
import scipy.sparse as sp
from scipy import ndimage
import scipy.sparse.linalg as spla

import e2e
from e2e import check

sys.path.insert(0, os.path.join(e2e.SRC, "tools"))
from casegen import eos, geometry, grid, solver  # noqa: E402
FILES = ("rundata.nc", "windmix.nc", "zkb.nc", "winds.nc", "evp.nc", "annualevitus.nc")
NX, NY, NZ = 320, 288, 40


def load(path):
    ds = netCDF4.Dataset(path)
    ds.set_auto_mask(False)
    return ds


def bits(a):
    a = np.ascontiguousarray(a)
    return a.view(np.uint8) if a.dtype.kind != "S" else a


def halo_pairs(a, axis, width, step, wrap):
    """(this tile's last entries, next tile's first entries) along one axis."""
    ntiles = a.shape[axis] // width
    over = width - step
    for t in range(ntiles if wrap else ntiles - 1):
        n = (t + 1) % ntiles
        hi = np.take(a, range(t * width + step, t * width + width), axis=axis)
        lo = np.take(a, range(n * width, n * width + over), axis=axis)
        yield t, hi, lo


def check_halos(name, a, xw=None, yw=None, xaxis=-1, yaxis=-2):
    """Entries shared by neighbouring tiles are stored bit-identical in both."""
    if xw is not None:
        ok = all(np.array_equal(bits(h), bits(l))
                 for _, h, l in halo_pairs(a, xaxis, xw, 80, True))
        check(ok, "%s: halo columns differ from the neighbour's interior" % name)
    if yw is not None:
        ok = all(np.array_equal(bits(h), bits(l))
                 for _, h, l in halo_pairs(a, yaxis, yw, 48, False))
        check(ok, "%s: halo rows differ from the neighbour's interior" % name)


def interior(a, xw, yw, xoff, yoff):
    """Global (.., 288, 320) interior from tiles of xw x yw with offsets."""
    rows = np.concatenate([yw * t + yoff + np.arange(48) for t in range(6)])
    cols = np.concatenate([xw * c + xoff + np.arange(80) for c in range(4)])
    return a[..., rows, :][..., cols]


# Check values of the international equation of state of sea water (EOS-80),
# UNESCO (1981): Tenth report of the Joint Panel on Oceanographic Tables and
# Standards, Unesco Technical Papers in Marine Science 36 (repeated in
# Fofonoff and Millard (1983), ibid. 44): (S psu, t degC, p bar, kg/m^3).
EOS80_CHECKS = ((35.0, 5.0, 0.0, 1027.67547),
                (0.0, 5.0, 0.0, 999.96675),
                (35.0, 25.0, 1000.0, 1062.53817))


def test_eos():
    """The dynamics' equation of state (Eckart's rational form, Eckart (1958),
    Am. J. Sci. 256, 225-240, with coefficients fitted for sea water) against
    the published EOS-80 check values: within 0.01 kg/m^3 for sea water at
    the surface, within 1 kg/m^3 (0.1 %) at the two far ends of the checks,
    fresh water and 25 degC at 1000 bar, away from the water of the ocean."""
    for sal, t, p, want in EOS80_CHECKS:
        got = 1000.0 * eos.density(t, sal, p / 0.0010000000474974513)
        tol = 0.01 if sal == 35.0 and p == 0.0 else 1.0
        print("density at S = %g, t = %g, p = %g bar: %.5f kg/m^3, EOS-80 %.5f"
              % (sal, t, p, got, want))
        check(abs(got - want) <= tol, "density at S = %g, t = %g, p = %g bar: %.5f, "
              "EOS-80 check value %.5f" % (sal, t, p, got, want))
    # the bounds of temperature and salinity
    check(eos.density(-5.0, 50.0, 0.0) == eos.density(-1.7999999523162842, 41.0, 0.0)
          and eos.density(2.0, -1.0, 0.0) == eos.density(2.0, 0.0, 0.0),
          "the density is not bounded at -1.8 degC and 0..41 psu")


def test_layout(d):
    """Kinds, extents and the 64-bit-offset format of every file."""
    for f in FILES:
        out = subprocess.run(["ncdump", "-k", os.path.join(d, f)], capture_output=True,
                             text=True).stdout.strip()
        check(out == "64-bit offset", "%s is '%s', not 64-bit offset" % (f, out))
    reals = ("dt tlz b g dm0 de0 dmz0 rzmx drag fltw daodt odt prn orzmx ofltw rawf").split()
    ints = "ktrm lrstrt mxit isav mxsav lopen lmovi mvi lfsrf lsolver lprecon".split()
    expect = {"case": ("S1", (5,)), "describ": ("S1", (63,))}
    expect.update({n: ("f8", (1,)) for n in reals})
    expect.update({n: ("i4", (1,)) for n in ints})
    expect.update({n: ("f8", (288,)) for n in ("f", "tanphi")})
    expect.update({n: ("f8", (294,)) for n in "csv ocsv dxv odxv dyv odyv".split()})
    expect.update({n: ("f8", (300,)) for n in "y ydeg yv yvdeg cs ocs dx odx dy ody".split()})
    expect["xdeg"] = ("f8", (328,))
    table = {
        "rundata.nc": expect,
        "windmix.nc": {"vbk": ("f8", (39,)), "hbk": ("f8", (39,))},
        "zkb.nc": {"tlz": ("f8", (1,)), "z": ("f8", (81,)), "odz": ("f8", (40,)),
                   "odzw": ("f8", (41,)), "kb": ("i2", (300, 328)), "iv0": ("i2", (306, 328)),
                   "iu0": ("i2", (300, 336)), "iw": ("i2", (41, 300, 328)),
                   "in": ("i2", (40, 300, 328)), "iv": ("i2", (40, 306, 328)),
                   "iu": ("i2", (40, 300, 336)), "rmets": ("f8", (300, 328))},
        "winds.nc": {"tauxs": ("f8", (12, 288, 320)), "tauys": ("f8", (12, 288, 320))},
        "evp.nc": dict({n: ("f8", (288, 320)) for n in "al ar ab ac cl cb cc cr ct".split()},
                       at=("f8", (294, 320))),
        "annualevitus.nc": {"s1_data": ("f8", (12, 40, 300, 328)),
                            "t1_data": ("f8", (12, 40, 300, 328))},
    }
    for f, want in table.items():
        with load(os.path.join(d, f)) as ds:
            got = {n: (v.dtype.str.lstrip("<>|"), v.shape) for n, v in ds.variables.items()}
            for n, (t, s) in want.items():
                check(n in got and got[n] == (t, s),
                      "%s %s: %s, expected %s" % (f, n, got.get(n), (t, s)))
    with load(os.path.join(d, "rundata.nc")) as ds:
        check(len(ds.variables) == 48, "rundata.nc holds %d variables" % len(ds.variables))


def test_grid(d):
    """Metric rows: spherical, halo copies identical, walls away from the poles."""
    with load(os.path.join(d, "rundata.nc")) as ds:
        v = {n: ds[n][:] for n in ds.variables}
    for n in "y ydeg yv yvdeg cs ocs dx odx dy ody".split():
        check_halos("rundata " + n, v[n], yw=50, yaxis=0)
    for n in "csv ocsv dxv odxv dyv odyv".split():
        check_halos("rundata " + n, v[n], yw=49, yaxis=0)
    check_halos("rundata xdeg", v["xdeg"], xw=82, xaxis=0)
    lat = v["ydeg"]
    check(np.all(np.abs(lat) < 80.0), "a row lies within 10 degrees of a pole")
    glat = interior(v["ydeg"][None, :, None].repeat(82 * 4, 2), 82, 50, 1, 1)[0, :, 0]
    check(np.allclose(np.diff(glat), glat[1] - glat[0], rtol=0, atol=1e-12)
          and np.all(np.diff(glat) > 0), "rows are not equally spaced south to north")
    glon = v["xdeg"][np.concatenate([82 * c + 1 + np.arange(80) for c in range(4)])]
    check(np.allclose(np.diff(glon), 1.125, atol=1e-12), "columns are not 1.125 degrees apart")
    rlat = np.radians(lat)
    r = v["dx"] / (np.cos(rlat) * np.radians(1.125))
    check(np.allclose(r, r[0], rtol=1e-13) and np.allclose(v["dy"], r[0] * np.radians(0.5)),
          "dx, dy are not spherical")
    check(np.array_equal(v["ocs"], 1.0 / v["cs"]) and np.allclose(v["cs"], np.cos(rlat)),
          "cs, ocs")
    check(np.array_equal(v["odx"], 1.0 / v["dx"]) and np.array_equal(v["ody"], 1.0 / v["dy"])
          and np.array_equal(v["odyv"], 1.0 / v["dyv"]), "inverse spacings")
    f_lat = np.degrees(np.arcsin(v["f"] / (2 * 7.292115e-5)))
    check(np.allclose(f_lat, glat, atol=1e-9), "f is not 2 Omega sin(latitude)")
    check(np.allclose(v["tanphi"], np.tan(np.radians(glat)) / r[0], rtol=1e-12), "tanphi")
    # north faces lie half-way between the rows (face j of a tile: rows j, j + 1)
    tl = lat.reshape(6, 50)
    check(np.allclose(v["yvdeg"].reshape(6, 50)[:, :49], 0.5 * (tl[:, :49] + tl[:, 1:]))
          and np.allclose(v["csv"].reshape(6, 49), np.cos(np.radians(0.5 * (tl[:, :49] + tl[:, 1:])))),
          "north-face latitudes")


def global_kb(kb_t):
    return interior(kb_t, 82, 50, 1, 1)


def test_masks(d):
    """KB and every mask: halos, walls, periodic wrap and agreement with KB."""
    with load(os.path.join(d, "zkb.nc")) as ds:
        m = {n: ds[n][:] for n in ("kb", "iv0", "iu0", "iw", "in", "iv", "iu")}
        z = ds["z"][:]
        odz, odzw = ds["odz"][:], ds["odzw"][:]
    for n, xw, yw in (("kb", 82, 50), ("iw", 82, 50), ("in", 82, 50), ("iv0", 82, 51),
                      ("iv", 82, 51), ("iu0", 84, 50), ("iu", 84, 50)):
        check_halos(n, m[n], xw=xw, yw=yw)
    kb = m["kb"].astype(np.int64)
    g = global_kb(kb)
    check(g.min() == 0 and g.max() <= NZ and np.all((g == 0) | (g >= 2)),
          "KB outside {0} and 2..40: %s" % np.unique(g)[:5])
    t = kb.reshape(6, 50, 4, 82)
    check(np.all(t[0, 0] == 0) and np.all(t[5, 49] == 0), "rows beyond the walls are not land")
    # the halo columns of the westernmost and easternmost tiles wrap round the globe
    check(np.array_equal(t[:, 1:49, 0, 0], g.reshape(6, 48, 320)[:, :, 319])
          and np.array_equal(t[:, 1:49, 3, 81], g.reshape(6, 48, 320)[:, :, 0]),
          "KB does not wrap east-west")
    lev = np.arange(1, NZ + 2)[:, None, None]
    check(np.array_equal(m["in"], (lev[:NZ] <= kb).astype(np.int16)), "IN differs from KB")
    check(np.array_equal(m["iw"], (lev <= kb).astype(np.int16)), "IW differs from KB")
    # faces inside each tile from the KB of the two cells (the edge faces are
    # the neighbours' and were compared above)
    kbu = np.minimum(kb.reshape(300, 4, 82)[:, :, :-1], kb.reshape(300, 4, 82)[:, :, 1:])
    iu = m["iu"].reshape(40, 300, 4, 84)[:, :, :, 1:82]
    check(np.array_equal(iu, (lev[:NZ, :, :, None] <= kbu[None]).astype(np.int16)),
          "IU differs from KB")
    kbv = np.minimum(kb.reshape(6, 50, 328)[:, :-1], kb.reshape(6, 50, 328)[:, 1:])
    iv = m["iv"].reshape(40, 6, 51, 328)[:, :, 1:50]
    check(np.array_equal(iv, (lev[:NZ, None] <= kbv[None]).astype(np.int16)),
          "IV differs from KB")
    walls = m["iv"].reshape(40, 6, 51, 328)
    check(not walls[:, 0, :2].any() and not walls[:, 5, 49:].any(), "a wall face is open")
    check(np.array_equal(m["iu0"], m["iu"][0]) and np.array_equal(m["iv0"], m["iv"][0]),
          "surface masks differ from level 1")
    # vertical grid: about 10 m at the top, stretched smoothly, centres mid-level
    dz = np.diff(z[0::2])
    check(9.0e2 <= dz[0] <= 1.2e3 and np.all(np.diff(dz) > 0) and dz[-1] < 5.0e4
          and np.all(dz[1:] / dz[:-1] < 1.25), "vertical spacing %s" % dz[[0, -1]])
    check(np.allclose(z[1::2], 0.5 * (z[0:-1:2] + z[2::2])) and np.allclose(odz, 1 / dz)
          and np.allclose(odzw[1:NZ], 1 / np.diff(z[1::2])), "z, odz, odzw")
    # geography: an ocean that is one connected body, a circumpolar channel and
    # a barrier across every latitude north of it
    wet = g > 0
    full = np.all(wet, axis=1)
    check(full.any(), "no circumpolar channel")
    j0 = np.nonzero(full)[0].max()
    check(np.all(~np.all(wet[j0 + 1:], axis=1)), "no meridional barrier north of the channel")
    lab, _ = ndimage.label(wet)
    for j in range(NY):                     # join labels across the date line
        a, b = lab[j, 0], lab[j, -1]
        if a and b and a != b:
            lab[lab == b] = a
    check(len(np.unique(lab[wet])) == 1, "the ocean is not one connected body")
    check(len(np.unique(g[wet])) > 10, "the bottom is flat")
    return g, odz


# The ridges' heights (m) on a crest and a flank column of each (global
# column index), as the earlier generator had them over the whole of its range.
RIDGE_COLUMNS = ((0, 293, 2793.8544104688744), (0, 290, 1483.8048769364368),    # 330.19, 326.81 E
                 (1, 266, 1998.0478283639516), (1, 271, 879.7285526957659))     # 299.81, 305.44 E
RIDGES = ("mid-ocean", "channel")


def test_ridges(g):
    """The mid-ocean ridge and the channel's ridge end smoothly: their heights
    (geometry.ridges) step by no more than 300 m from row to row (the earlier
    generator cut them off in one row, steps of 2794 and 1998 m), and they are
    those of the earlier generator where they stand at full height (within 55
    degrees of the equator; south of 58 S) and nothing beyond their ends.  The
    KB of the case steps by at most one level from row to row wherever both
    cells are 6 or more cells from land (there the continental slopes are
    within 200 m of the abyss): the earlier cuts stepped by up to 9 levels."""
    _, lat, lon = geometry.continents()
    heights = geometry.ridges(lat, lon)
    rows = lat[:, 0]
    full = (np.abs(rows) <= 55.0, rows <= -58.0)
    gone = (np.abs(rows) >= 65.0, rows >= -52.0)
    for n, name in enumerate(RIDGES):
        step = np.abs(np.diff(heights[n], axis=0))
        j, i = np.unravel_index(np.argmax(step), step.shape)
        check(step.max() <= 300.0, "the %s ridge steps by %.0f m from %.2f to %.2f N at %.2f E"
              % (name, step.max(), rows[j], rows[j + 1], lon[0, i]))
        check(not heights[n][gone[n]].any(), "the %s ridge goes on past its end" % name)
    for n, col, want in RIDGE_COLUMNS:
        got = heights[n][full[n], col]
        check(np.allclose(got, want, rtol=1e-13, atol=0.0),
              "the %s ridge at %.2f E: %.6f to %.6f m, not %.6f where it stands at full height"
              % (RIDGES[n], lon[0, col], got.min(), got.max(), want))
    far = geometry.coast_distance(g == 0) >= 6
    dk = np.where(far[1:] & far[:-1], np.abs(np.diff(g, axis=0)), 0)
    j, i = np.unravel_index(np.argmax(dk), dk.shape)
    check(dk.max() <= 1, "KB steps by %d levels from %.2f to %.2f N at %.2f E, away from the coasts"
          % (dk.max(), rows[j], rows[j + 1], lon[0, i]))


def zonal_months(tx, g):
    """The stress of each month and row over the ocean (zonally uniform)."""
    wet = g > 0
    return np.array([[tx[m, j][wet[j]].mean() if wet[j].any() else 0.0 for j in range(NY)]
                     for m in range(12)])


def test_forcing(d, g):
    """Wind stress and the climatology: finite everywhere, stable, seasonal."""
    with load(os.path.join(d, "winds.nc")) as ds:
        tx = ds["tauxs"][:]
    check(np.all(np.isfinite(tx)) and np.all(tx[:, g == 0] == 0), "wind stress on land")
    lat = -72 + 0.5 * (np.arange(NY) + 0.5)
    zonal = tx.mean(axis=0).sum(axis=1) / np.maximum((g > 0).sum(axis=1), 1)
    check(zonal[np.argmin(abs(lat - 15))] < 0 and zonal[np.argmin(abs(lat - 45))] > 0
          and zonal[np.argmin(abs(lat + 50))] > 0, "no trades and westerlies")
    check(np.ptp(tx, axis=0).max() > 0.01, "wind stress has no seasonal cycle")
    # Smooth across the equator: the second difference of the stress from row
    # to row (its curl's change from face to face) is no larger at the equator
    # than anywhere else between 60 S and 60 N (away from the southern
    # continent's coast); a factor that changes hemisphere in one row bends it
    # seven times as much as the westerlies' flanks.
    zm = zonal_months(tx, g)
    d2 = np.abs(np.diff(zm[:, 23:265], n=2, axis=1))                    # rows 24..263
    eq = [NY // 2 - 1 - 24, NY // 2 - 24]                               # rows 143, 144
    rest = np.delete(d2, eq, axis=1)
    check(d2[:, eq].max() <= rest.max(),
          "the stress bends at the equator: %.3g N/m^2 against %.3g elsewhere"
          % (d2[:, eq].max(), rest.max()))
    # ... and the same winter strengthening at mid-latitudes as the earlier
    # sign(lat) factor: the westerlies' stress of January and July (month
    # starts) as the earlier generator wrote them
    for m, j, want in ((0, 234, 0.10074276126671065), (6, 234, 0.07079391575494356),
                       (0, 43, 0.1132866810881834), (6, 43, 0.16117785401016277)):
        got = zm[m, j]
        check(abs(got / want - 1.0) < 1e-5, "stress at %.2f N, month %d: %.9g, not %.9g"
              % (lat[j], m + 1, got, want))
    with load(os.path.join(d, "annualevitus.nc")) as ds, load(os.path.join(d, "zkb.nc")) as zk:
        zc = zk["z"][1::2]
        for m in range(12):
            t = ds["t1_data"][m]
            s = ds["s1_data"][m]
            if m in (0, 6):
                check_halos("t1_data", t, 82, 50)
                check_halos("s1_data", s, 82, 50)
            check(np.all(np.isfinite(t)) and np.all(np.isfinite(s)), "climatology not finite")
            check(t.min() >= -1.8 and s.min() >= 33.0 and s.max() <= 37.0,
                  "climatology out of range in month %d" % (m + 1))
            up = eos.density(t[:-1], s[:-1], zc[1:, None, None])
            dn = eos.density(t[1:], s[1:], zc[1:, None, None])
            check(np.all(dn >= up), "month %d is not stably stratified" % (m + 1))
            if m == 0:
                t0 = t[0].copy()
            if m == 6:
                check(np.abs(t[0] - t0).max() > 1.0, "no seasonal cycle at the surface")


def global_operator(d):
    with load(os.path.join(d, "evp.nc")) as ds:
        c = {n: ds[n][:] for n in ds.variables}
    at = c["at"].reshape(6, 49, 320)
    check(np.array_equal(at[1:, 0], at[:-1, 48]), "at: row 1 of a tile is not the row below")
    check(not at[0, 0].any() and not at[5, 48].any(), "at couples across a wall")
    c["at"] = at[:, 1:].reshape(NY, NX)
    return c


def assemble(c):
    n = NY * NX
    idx = np.arange(n).reshape(NY, NX)
    rows, cols, vals = [idx.ravel()], [idx.ravel()], [c["ac"].ravel()]
    for name, dj, di in (("al", 0, -1), ("ar", 0, 1), ("ab", -1, 0), ("at", 1, 0)):
        jj = np.arange(NY)[:, None] + dj + np.zeros((1, NX), np.int64)
        ii = (np.arange(NX)[None, :] + di) % NX + np.zeros((NY, 1), np.int64)
        ok = (jj >= 0) & (jj < NY)
        check(np.all(c[name][~ok] == 0), "%s couples beyond a wall" % name)
        rows.append(idx[ok])
        cols.append(idx[jj[ok], ii[ok]])
        vals.append(c[name][ok])
    return sp.csr_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                         shape=(n, n))


def random_transport(g, seed):
    """Random velocities u (east faces), v (north faces of rows -1..287) on
    every wet face of the bottom KB = g, and the two face masks."""
    rng = np.random.default_rng(seed)
    kbu = np.minimum(g, np.roll(g, -1, 1))
    kbv = np.zeros((NY + 1, NX), np.int64)
    kbv[1:-1] = np.minimum(g[:-1], g[1:])
    lev = np.arange(1, NZ + 1)[:, None, None]
    iu = (lev <= kbu[None]).astype(float)
    iv = (lev <= kbv[None]).astype(float)
    u = rng.standard_normal((NZ, NY, NX)) * iu
    v = rng.standard_normal((NZ, NY + 1, NX)) * iv
    return u, v, iu, iv


def divergence_rhs(u, v, kb, metr, h):
    """Right-hand side of the correction loop (continuity integrated down)."""
    odx, ody, ocs, csv = metr
    du = (u - np.roll(u, 1, axis=2)) * odx[None, :, None]
    vn = csv[None, 1:, None] * v[:, 1:]
    vs = csv[None, :-1, None] * v[:, :-1]
    dv = (vn - vs) * (ocs * ody)[None, :, None]
    w = np.zeros((NZ + 1, NY, NX))
    for k in range(NZ):
        w[k + 1] = w[k] - (du[k] + dv[k]) * h[k]
    return np.take_along_axis(w, kb[None], axis=0)[0]


def test_operator(d, g, odz):
    """evp.nc is the operator the correction loop poses, and factors of it."""
    c = global_operator(d)
    with load(os.path.join(d, "rundata.nc")) as ds:
        dx = ds["dx"][:].reshape(6, 50)[:, 1:49].ravel()
        dy = ds["dy"][:].reshape(6, 50)[:, 1:49].ravel()
        odx = ds["odx"][:].reshape(6, 50)[:, 1:49].ravel()
        ody = ds["ody"][:].reshape(6, 50)[:, 1:49].ravel()
        ocs = ds["ocs"][:].reshape(6, 50)[:, 1:49].ravel()
        csv_t, odyv_t = ds["csv"][:].reshape(6, 49), ds["odyv"][:].reshape(6, 49)
    csv = np.concatenate([csv_t[0, :1], csv_t[:, 1:].ravel()])  # faces north of rows -1..287
    odyv = np.concatenate([odyv_t[0, :1], odyv_t[:, 1:].ravel()])
    check(csv.size == NY + 1, "csv faces")
    wet = g > 0
    area = (dx * dy)[:, None]
    # symmetric after weighting by the cell area, between ocean points
    e = (area * c["ar"])[wet & np.roll(wet, -1, 1)]
    w = (area * np.roll(c["al"], -1, 1))[wet & np.roll(wet, -1, 1)]
    check(np.allclose(e, w, rtol=1e-13, atol=0), "AR and AL are not symmetric")
    n_ = (area * c["at"])[:-1][wet[:-1] & wet[1:]]
    s_ = (area * c["ab"])[1:][wet[:-1] & wet[1:]]
    check(np.allclose(n_, s_, rtol=1e-12, atol=0), "AT and AB are not symmetric")
    check(np.all(c["ac"][wet] > 0) and np.allclose(
        c["ac"], -(c["al"] + c["ar"] + c["ab"] + c["at"]), rtol=1e-13, atol=0),
        "AC is not minus the sum of the neighbours")
    # ocean rows see no land point
    for name, nb in (("ar", np.roll(wet, -1, 1)), ("al", np.roll(wet, 1, 1))):
        check(not c[name][wet & ~nb].any(), "%s couples an ocean point to land" % name)
    a = assemble(c)

    # Manufactured problem: random transport on every wet face, its right-hand
    # side as the correction loop forms it, a direct solve of A X = S, and the
    # loop's correction applied: the divergence must be gone.
    u, v, iu, iv = random_transport(g, 3)
    h = 1.0 / odz
    metr = (odx, ody, ocs, csv)
    s = divergence_rhs(u, v, g, metr, h)
    check(not s[~wet].any(), "land has a right-hand side")
    pin = np.flatnonzero(wet.ravel())[0]
    ap = a.tolil()
    ap[pin, :] = 0
    ap[pin, pin] = 1.0
    rhs = s.ravel().copy()
    rhs[pin] = 0.0
    x = spla.spsolve(ap.tocsc(), rhs).reshape(NY, NX)
    r = a @ x.ravel() - s.ravel()
    check(np.abs(r).max() <= 1e-10 * np.abs(s).max(), "the direct solve of A X = S fails: "
          "%g" % np.abs(r).max())
    du = -odx[:, None] * (np.roll(x, -1, 1) - x)
    dvv = np.zeros((NY + 1, NX))
    dvv[1:-1] = -odyv[1:-1, None] * (x[1:] - x[:-1])
    s2 = divergence_rhs(u + iu * du[None], v + iv * dvv[None], g, metr, h)
    check(np.abs(s2).max() <= 1e-9 * np.abs(s).max(),
          "the increment leaves divergence %g of %g" % (np.abs(s2).max(), np.abs(s).max()))
    # a constant is the only null vector: it leaves no velocity on any face
    check(np.abs(a @ np.ones(NY * NX)).max() <= 1e-12 * np.abs(c["ac"]).max(),
          "a constant is not in the null space")

    # The factors of the default kind, and the sweeps that apply them; with
    # the weights at 0 the generator's factorisation is ILU(0), bit for bit.
    blocks = check_factors(c, solver.FACTORS["milu"], "bundled case")
    check_sweeps(c, blocks)
    op = [c[n] for n in ("al", "ar", "ab", "at", "ac")]
    ref = ilu0_reference(*op)
    check(same_bits(solver.factor_tiles(*op, *solver.FACTORS["ilu0"]), ref),
          "the factorisation with the weights at 0 is not ILU(0)")

    # BiCGSTAB with this block preconditioner solves the manufactured
    # problem, in fewer iterations than with ILU(0) of the same blocks.
    ilu0 = dict(c, **dict(zip(("cl", "cb", "cc", "cr", "ct"), ref)))
    res, its = bicgstab(a, s.ravel(), blocks)
    res0, its0 = bicgstab(a, s.ravel(), factor_blocks(ilu0))
    print("manufactured problem: %d iterations, %d with ILU(0)" % (its, its0))
    check(res <= 1e-8 and res0 <= 1e-8, "preconditioned BiCGSTAB: residual %g, %g with ILU(0)"
          % (res, res0))
    check(its < its0, "%d iterations, not fewer than the %d of ILU(0)" % (its, its0))


def tiled(a):
    """(288, 320) -> (6, 48, 4, 80): tile row, row, tile column, column."""
    return a.reshape(6, 48, 4, 80)


def ilu0_reference(al, ar, ab, at, ac):
    """ILU(0) of every tile block, from its textbook formulas:
    1/cc(p) = AC(p) - AL(p) AR(W) cc(W) - AB(p) AT(S) cc(S), cl(p) = AL(E),
    cb(p) = AB(N), cr(p) = AR(W) cc(W), ct(p) = AT(S) cc(S), with the
    neighbours outside the tile left out."""
    al, ar, ab, at, ac = map(tiled, (al, ar, ab, at, ac))
    cc = np.zeros_like(ac)
    for j in range(48):
        for i in range(80):
            d = ac[:, j, :, i]
            if i > 0:
                d = d - al[:, j, :, i] * (ar[:, j, :, i - 1] * cc[:, j, :, i - 1])
            if j > 0:
                d = d - ab[:, j, :, i] * (at[:, j - 1, :, i] * cc[:, j - 1, :, i])
            cc[:, j, :, i] = 1.0 / d
    cl, cb, cr, ct = (np.zeros_like(ac) for _ in range(4))
    cl[:, :, :, :-1] = al[:, :, :, 1:]
    cb[:, :-1] = ab[:, 1:]
    cr[:, :, :, 1:] = ar[:, :, :, :-1] * cc[:, :, :, :-1]
    ct[:, 1:] = at[:, :-1] * cc[:, :-1]
    return tuple(f.reshape(NY, NX) for f in (cl, cb, cc, cr, ct))


NN = 48 * 80
PT = np.arange(NN).reshape(48, 80)


def factor_blocks(c):
    """Per tile (tile row, tile column order) the lower factor L (pivots 1/cc,
    cl from the west, cb from the south) and the unit upper factor U (cr to
    the east, ct to the north) that the sweeps invert, as sparse matrices."""
    f = {nm: tiled(c[nm]) for nm in ("cl", "cb", "cc", "cr", "ct")}
    p = PT
    out = []
    for ty in range(6):
        for tx in range(4):
            g = {nm: f[nm][ty, :, tx, :] for nm in f}
            lo = sp.coo_matrix((np.concatenate([1.0 / g["cc"].ravel(), g["cl"][:, :-1].ravel(),
                                                g["cb"][:-1, :].ravel()]),
                                (np.concatenate([p.ravel(), p[:, 1:].ravel(), p[1:, :].ravel()]),
                                 np.concatenate([p.ravel(), p[:, :-1].ravel(), p[:-1, :].ravel()]))),
                               shape=(NN, NN)).tocsr()
            up = sp.coo_matrix((np.concatenate([np.ones(NN), g["cr"][:, 1:].ravel(),
                                                g["ct"][1:, :].ravel()]),
                                (np.concatenate([p.ravel(), p[:, :-1].ravel(), p[:-1, :].ravel()]),
                                 np.concatenate([p.ravel(), p[:, 1:].ravel(), p[1:, :].ravel()]))),
                               shape=(NN, NN)).tocsr()
            out.append((lo, up))
    return out


def check_factors(c, weights, what):
    """What the factors promise, tile by tile, for the generator's weights
    (fill, edge, floor): every pivot 1/cc finite and at least floor x AC;
    L U equal to A at the four neighbours inside the tile; and on the
    diagonal L U(p, p) + fill x (the two fill entries of L U, north-west and
    south-east) = AC(p) + edge x (the couplings of p that leave the tile)
    wherever the pivot is above the floor, at least that where it is on it.
    With fill = 1 the second is: the row sums of L U are those of the tile
    block plus edge x its couplings out of the tile; with the three weights
    at 0 the two are the ILU(0) identity, L U = A on the five-point pattern."""
    fill, edge, floor = weights
    piv = 1.0 / c["cc"]
    ok = np.isfinite(c["cc"]) & np.isfinite(piv) & (piv > 0) & (piv >= floor * c["ac"] * (1 - 1e-15))
    check(ok.all(), "%s: %d pivots not finite or below %g AC" % (what, (~ok).sum(), floor))
    t = {nm: tiled(c[nm]) for nm in ("al", "ar", "ab", "at", "ac")}
    on_floor = tiled(piv <= floor * c["ac"] * (1 + 1e-13))
    blocks = factor_blocks(c)
    p = PT
    worst_off = worst_diag = 0.0
    raised = True
    for k, (lo, up) in enumerate(blocks):
        ty, tx = divmod(k, 4)
        a = {nm: t[nm][ty, :, tx, :] for nm in t}
        prod = (lo @ up).tocsr()
        scale = np.abs(a["ac"]).max()
        nb = {"W": (p[:, 1:], p[:, :-1], a["al"][:, 1:]), "E": (p[:, :-1], p[:, 1:], a["ar"][:, :-1]),
              "S": (p[1:, :], p[:-1, :], a["ab"][1:, :]), "N": (p[:-1, :], p[1:, :], a["at"][:-1, :])}
        for r, q, want in nb.values():
            got = np.asarray(prod[r.ravel(), q.ravel()]).ravel()
            worst_off = max(worst_off, np.abs(got - want.ravel()).max() / scale)
        fills = np.zeros((48, 80))
        fills[:-1, 1:] += np.asarray(prod[p[:-1, 1:].ravel(), p[1:, :-1].ravel()]).reshape(47, 79)
        fills[1:, :-1] += np.asarray(prod[p[1:, :-1].ravel(), p[:-1, 1:].ravel()]).reshape(47, 79)
        out = np.zeros((48, 80))
        out[:, 0] += a["al"][:, 0]
        out[:, -1] += a["ar"][:, -1]
        out[0, :] += a["ab"][0, :]
        out[-1, :] += a["at"][-1, :]
        diag = prod.diagonal().reshape(48, 80)
        dev = (diag + fill * fills - (a["ac"] + edge * out)) / scale
        fl = on_floor[ty, :, tx, :]
        worst_diag = max(worst_diag, np.abs(dev[~fl]).max())
        raised = raised and bool(np.all(dev[fl] >= -1e-12))
    print("%s: %d pivots on the floor; L U off A by %.1e off the diagonal, %.1e on it"
          % (what, on_floor.sum(), worst_off, worst_diag))
    check(worst_off <= 1e-12, "%s: L U differs from A at the neighbours by %g" % (what, worst_off))
    check(worst_diag <= 1e-12, "%s: the diagonal of L U is off by %g" % (what, worst_diag))
    check(raised, "%s: the pivot floor lowers a pivot" % what)
    return blocks


def check_sweeps(c, blocks):
    """z = L U y, swept as the preconditioner does it (all tiles at once),
    gives y back: the blocks are the ones the sweeps invert."""
    rng = np.random.default_rng(5)
    yt = rng.standard_normal((6, 48, 4, 80))
    z = np.empty_like(yt)
    for k, (lo, up) in enumerate(blocks):
        ty, tx = divmod(k, 4)
        z[ty, :, tx, :] = (lo @ (up @ yt[ty, :, tx, :].ravel())).reshape(48, 80)
    f = {nm: tiled(c[nm]) for nm in ("cl", "cb", "cc", "cr", "ct")}
    for j in range(48):
        for i in range(80):
            z[:, j, :, i] *= f["cc"][:, j, :, i]
            if i < 79:
                z[:, j, :, i + 1] -= f["cl"][:, j, :, i] * z[:, j, :, i]
            if j < 47:
                z[:, j + 1, :, i] -= f["cb"][:, j, :, i] * z[:, j, :, i]
    for j in range(47, -1, -1):
        for i in range(79, -1, -1):
            if i > 0:
                z[:, j, :, i - 1] -= f["cr"][:, j, :, i] * z[:, j, :, i]
            if j > 0:
                z[:, j - 1, :, i] -= f["ct"][:, j, :, i] * z[:, j, :, i]
    check(np.allclose(z, yt, rtol=0, atol=1e-9), "the sweeps do not invert L U: %g"
          % np.abs(z - yt).max())


def bicgstab(a, s, blocks):
    """Relative residual and iteration count of BiCGSTAB on A x = s with the
    block preconditioner (L U)^-1 of the given tile blocks."""
    perm = np.arange(NY * NX).reshape(6, 48, 4, 80).transpose(0, 2, 1, 3).ravel()
    lo_f = spla.splu(sp.block_diag([b[0] for b in blocks], format="csc"),
                     permc_spec="NATURAL", diag_pivot_thresh=0.0)
    up_f = spla.splu(sp.block_diag([b[1] for b in blocks], format="csc"),
                     permc_spec="NATURAL", diag_pivot_thresh=0.0)

    def prec(y):
        t = up_f.solve(lo_f.solve(y[perm]))
        out = np.empty_like(t)
        out[perm] = t
        return out
    count = [0]

    def step(_):
        count[0] += 1
    m = spla.LinearOperator(a.shape, matvec=prec)
    xs, info = spla.bicgstab(a, s, M=m, tol=1e-9, atol=0.0, maxiter=1000, callback=step)
    res = np.linalg.norm(a @ xs - s) / np.linalg.norm(s)
    return (res if info == 0 else np.inf), count[0]


def same_bits(fs, gs):
    return all(np.array_equal(bits(f), bits(g)) for f, g in zip(fs, gs))


def ragged_continents(continents, seed, width=2, p=0.35):
    """The continents() of the case with every cell within WIDTH cells of the
    coast (on either side) turned over with probability P: single-point
    bays, islands and peninsulas all along the coasts."""
    land, lat, lon = continents()
    coast = ((geometry.coast_distance(land, width + 1) <= width)
             & (geometry.coast_distance(~land, width + 1) <= width))
    flip = coast & (np.random.default_rng(seed).random(land.shape) < p)
    return land ^ flip, lat, lon


def ragged_bathymetry(z, seed):
    """KB of the case with ragged coasts, by the generator's own functions."""
    keep = geometry.continents
    geometry.continents = lambda: ragged_continents(keep, seed)
    try:
        return geometry.bathymetry(z)
    finally:
        geometry.continents = keep


def test_other_coasts():
    """The default factors of two further coastlines: ragged coasts, where
    without the pivot floor the factorisation meets a zero pivot, and a flat
    bottom.  On both, BiCGSTAB needs fewer iterations with them than with
    ILU(0) for a right-hand side of random transports."""
    z, odz, _ = grid.vertical_grid()
    _, tab = grid.metric_rows()
    fill, edge, floor = solver.FACTORS["milu"]
    rows = np.arange(NY) + 1
    metr = (tab["odx"][rows], tab["ody"][rows], tab["ocs"][rows], tab["csv"][0:NY + 1])
    names = ("al", "ar", "ab", "at", "ac", "cl", "cb", "cc", "cr", "ct")
    for what, kb in (("ragged coasts", ragged_bathymetry(z, 1)),
                     ("flat bottom", geometry.bathymetry(z, 30))):
        op, fac = solver.solver_coefficients(kb, odz, tab)
        c = dict(zip(names, op + fac))
        blocks = check_factors(c, solver.FACTORS["milu"], what)
        _, fac0 = solver.solver_coefficients(kb, odz, tab, "ilu0")
        u, v, _, _ = random_transport(kb, 4)
        s = divergence_rhs(u, v, kb, metr, 1.0 / odz).ravel()
        a = assemble(c)
        res, its = bicgstab(a, s, blocks)
        res0, its0 = bicgstab(a, s, factor_blocks(dict(zip(names, op + fac0))))
        print("%s: %d iterations, %d with ILU(0)" % (what, its, its0))
        check(res <= 1e-8 and its < its0, "%s: %d iterations (residual %g), %d with ILU(0)"
              % (what, its, res, its0))
        if what == "ragged coasts":
            with np.errstate(divide="ignore", invalid="ignore"):
                bare = solver.factor_tiles(*op, fill, edge, 0.0)
            check(not np.all(np.isfinite(bare[2])),
                  "ragged coasts: no zero pivot without the floor (the case tests nothing)")


def md5(path):
    hsh = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 22), b""):
            hsh.update(chunk)
    return hsh.hexdigest()


def read_cfg(d):
    with load(os.path.join(d, "rundata.nc")) as ds:
        return {n: ds[n][:].tobytes() if ds[n].dtype.kind == "S" else ds[n][:].item()
                for n in ds.variables if ds[n].size in (1, 5, 63)}


def main():
    test_eos()
    with e2e.tempdir("ocean-case-") as top:
        run = os.path.join(top, "a", "run")
        e2e.make_case(run, solver=None)
        d = os.path.join(run, "prepglo", "data")
        check(os.path.isdir(os.path.join(run, "data")) and not os.listdir(os.path.join(run, "data"))
              and os.path.isdir(os.path.join(top, "a", "output")), "run directories")
        cfg = read_cfg(d)
        check(cfg["lrstrt"] == 0 and cfg["lsolver"] == 1 and cfg["lfsrf"] == 0
              and cfg["daodt"] == 48.0 and cfg["dt"] == 3600.0 and cfg["odt"] == 1.0 / 3600.0
              and cfg["mxit"] == 1440 and cfg["case"] == b"idlgo", "default configuration %s" % cfg)
        test_layout(d)
        test_grid(d)
        g, odz = test_masks(d)
        test_ridges(g)
        test_forcing(d, g)
        test_operator(d, g, odz)
        test_other_coasts()

        # the same options give the same bytes
        again = os.path.join(top, "b", "run")
        e2e.make_case(again, solver=None)
        for f in FILES:
            check(md5(os.path.join(d, f)) == md5(os.path.join(again, "prepglo", "data", f)),
                  "%s differs between two runs" % f)
        shutil.rmtree(os.path.join(top, "b"))

        # resting-ocean case with short-run options, then a restart of it
        rest = os.path.join(top, "c", "run")
        e2e.make_case(rest, "--uniform", "--daodt", "1", "--dt", "1800", "--lsolver", "1",
            "--lfsrf", "1", "--mxit", "30", "--flat", "30", "--factors", "ilu0")
        dr = os.path.join(rest, "prepglo", "data")
        c = global_operator(dr)
        check(same_bits([c[n] for n in ("cl", "cb", "cc", "cr", "ct")],
                        ilu0_reference(*(c[n] for n in ("al", "ar", "ab", "at", "ac")))),
              "--factors ilu0: the factors are not ILU(0) bit for bit")
        cfg = read_cfg(dr)
        check(cfg["daodt"] == 1.0 and cfg["dt"] == 1800.0 and cfg["odt"] == 1.0 / 1800.0
              and cfg["lsolver"] == 1 and cfg["lfsrf"] == 1 and cfg["mxit"] == 30,
              "options not in rundata.nc: %s" % cfg)
        with load(os.path.join(dr, "annualevitus.nc")) as ds:
            t = ds["t1_data"][:]
            check(np.all(t == t[:1, :, :1, :1]), "uniform temperature varies")
            s = ds["s1_data"][:]
            check(np.all(s == s[:1, :, :1, :1]), "uniform salinity varies")
        with load(os.path.join(dr, "winds.nc")) as ds:
            check(not ds["tauxs"][:].any() and not ds["tauys"][:].any(), "uniform case has wind")
        with load(os.path.join(dr, "zkb.nc")) as ds:
            kb = ds["kb"][:]
            check(set(np.unique(kb)) == {0, 30}, "flat bottom KB %s" % np.unique(kb))
        before = {f: md5(os.path.join(dr, f)) for f in FILES}
        e2e.make_case(rest, "--restart", "--mxit", "60")
        after = {f: md5(os.path.join(dr, f)) for f in FILES}
        check(all(before[f] == after[f] for f in FILES if f != "rundata.nc")
              and before["rundata.nc"] != after["rundata.nc"], "--restart rewrote other files")
        new = read_cfg(dr)
        check(new["lrstrt"] == 1 and new["mxit"] == 60
              and all(new[k] == cfg[k] for k in cfg if k not in ("lrstrt", "mxit")),
              "restart configuration %s" % new)
    e2e.finish("case generator: all checks passed")


if __name__ == "__main__":
    main()
