"""Surface-pressure operator and its preconditioner factors (evp.nc)."""

import numpy as np

from .geometry import kb_at
from .grid import NX, NY, NZ, PX, PY, TX, TY

# The correction loop of the time step forms the right-hand side S from the
# depth-integrated divergence of the face transports, and the solution X
# changes every wet face velocity by minus the metric gradient of X.  The
# next pass's S vanishes when A X = S with, per point (i, j),
#   AR = -ODX(j)^2 Hu(i, j),       AL = -ODX(j)^2 Hu(i-1, j),
#   AT = -OCS(j) ODY(j) CSV(j) ODYV(j) Hv(i, j),
#   AB = -OCS(j) ODY(j) CSV(j-1) ODYV(j-1) Hv(i, j-1),
#   AC = -(AL + AR + AB + AT),
# Hu, Hv the wet depths of the east and north faces.  Land rows take the same
# form with the nominal depth HLAND on every face inside the domain, so that
# X on land is the harmonic extension of the ocean's X.
#
# The preconditioner is an incomplete factorisation L U of each tile's
# 80 x 48 block, as the sweeps apply it: reciprocal pivots cc, lower factors
# cl (east) and cb (north), upper factors cr (west) and ct (south), with
#   cl(p) = AL(east of p),     cb(p) = AB(north of p),
#   cr(p) = AR(west of p) cc(west of p),  ct(p) = AT(south of p) cc(south of p),
#   d(p) = (((AC(p) + EDGE x E(p)) - AL(p) cr(p)) - AB(p) ct(p))
#          - FILL x AL(p) ct(north of west) - FILL x AB(p) cr(east of south),
#   d(p) := max(d(p), FLOOR x AC(p)),   cc(p) = 1 / d(p),
# E(p) the couplings of p that leave the tile and factors that would reach
# outside the tile set to 0.  The derivation, the three weights and the
# measurements behind their values: docs/case-generator.md.

FACTORS = {
    # name: (FILL, EDGE, FLOOR)
    "milu": (1.0, 0.97, 0.1),
    "ilu0": (0.0, 0.0, 0.0),
}

HLAND = 1.0e5        # nominal face depth of the land rows, cm


def operator(kb, odz, odx, ody, ocs, csv, odyv):
    """Five-point coefficients on the global (288, 320) interior grid.

    odx, ody, ocs are given per global row g = 0..287; csv and odyv per north
    face of rows g = -1..287 (index g + 1)."""
    h = 1.0 / odz
    hcum = np.zeros(NZ + 1)
    for n in range(NZ):
        hcum[n + 1] = hcum[n] + h[n]
    rows = np.arange(NY)
    cols = np.arange(NX)
    kbe = kb_at(kb, np.arange(-1, NY + 1), cols)          # rows -1..288
    hu = hcum[np.minimum(kbe[1:-1], np.roll(kbe[1:-1], -1, axis=1))]   # east face of (g, c)
    hv = hcum[np.minimum(kbe[:-1], kbe[1:])]                          # north face of rows -1..288
    cx = (odx * odx)[:, None]
    cyn = (((ocs * ody) * csv[1:]) * odyv[1:])[:, None]   # north face of row g
    cys = (((ocs * ody) * csv[:-1]) * odyv[:-1])[:, None]  # south face of row g
    ar = -cx * hu
    al = -cx * np.roll(hu, 1, axis=1)
    at = -cyn * hv[1:NY + 1]
    ab = -cys * hv[0:NY]
    land = kb == 0
    inside_n = (rows < NY - 1)[:, None]
    inside_s = (rows > 0)[:, None]
    al = np.where(land, -cx * HLAND, al)
    ar = np.where(land, -cx * HLAND, ar)
    at = np.where(land, np.where(inside_n, -cyn * HLAND, 0.0), at)
    ab = np.where(land, np.where(inside_s, -cys * HLAND, 0.0), ab)
    ac = -(((al + ar) + ab) + at)
    return al, ar, ab, at, ac


def factor_tiles(al, ar, ab, at, ac, fill, edge, floor):
    """Preconditioner factors cl, cb, cc, cr, ct of every tile block, all
    tiles at once (the weights as described above)."""
    def tiles(a):
        return a.reshape(PY, TY, PX, TX).copy()
    al, ar, ab, at, ac = map(tiles, (al, ar, ab, at, ac))
    out = np.zeros_like(ac)                       # couplings that leave the tile
    out[:, :, :, 0] += al[:, :, :, 0]
    out[:, :, :, TX - 1] += ar[:, :, :, TX - 1]
    out[:, 0, :, :] += ab[:, 0, :, :]
    out[:, TY - 1, :, :] += at[:, TY - 1, :, :]
    cc = np.zeros_like(ac)
    cl = np.zeros_like(ac)
    cb = np.zeros_like(ac)
    cr = np.zeros_like(ac)
    ct = np.zeros_like(ac)
    for j in range(TY):
        for i in range(TX):
            d = ac[:, j, :, i] + edge * out[:, j, :, i]
            if i > 0:
                d = d - al[:, j, :, i] * cr[:, j, :, i]
            if j > 0:
                d = d - ab[:, j, :, i] * ct[:, j, :, i]
            if i > 0 and j < TY - 1:
                d = d - fill * (al[:, j, :, i] * ct[:, j + 1, :, i - 1])
            if j > 0 and i < TX - 1:
                d = d - fill * (ab[:, j, :, i] * cr[:, j - 1, :, i + 1])
            d = np.maximum(d, floor * ac[:, j, :, i])
            cc[:, j, :, i] = 1.0 / d
            if i < TX - 1:
                cl[:, j, :, i] = al[:, j, :, i + 1]
                cr[:, j, :, i + 1] = ar[:, j, :, i] * cc[:, j, :, i]
            if j < TY - 1:
                cb[:, j, :, i] = ab[:, j + 1, :, i]
                ct[:, j + 1, :, i] = at[:, j, :, i] * cc[:, j, :, i]
    def untile(a):
        return a.reshape(NY, NX)
    return tuple(map(untile, (cl, cb, cc, cr, ct)))


def solver_coefficients(kb, odz, tab, factors="milu"):
    """Operator al, ar, ab, at, ac and factors cl, cb, cc, cr, ct on the
    global (288, 320) grid; tab is the metric table of metric_rows()."""
    grow = np.arange(NY) + 1                      # index of global row g in the tables
    al, ar, ab, at, ac = operator(kb, odz, tab["odx"][grow], tab["ody"][grow],
                                  tab["ocs"][grow], tab["csv"][0:NY + 1], tab["odyv"][0:NY + 1])
    return (al, ar, ab, at, ac), factor_tiles(al, ar, ab, at, ac, *FACTORS[factors])
