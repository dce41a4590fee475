#!/usr/bin/python3
"""Write a cold-start run directory for the idealised global ocean.

    tools/make_case.py DIR [options]

writes DIR/prepglo/data/ with rundata.nc, windmix.nc, zkb.nc, winds.nc,
evp.nc and annualevitus.nc, and creates the empty directories DIR/data and
DIR/../output that the model writes into.  With --restart only
DIR/prepglo/data/rundata.nc is rewritten (restart switch on, new run length),
so that the next run continues the earlier one.

The case: a 320 x 288 x 40 grid of 1.125 degree columns (periodic in
longitude) and 0.5 degree rows between closed walls at 72 S and 72 N, with
two continents that block every latitude band north of 56 S, a southern
continent south of 66 S and a circumpolar channel between them, shelves,
continental slopes, a mid-ocean ridge and a trench; zonal wind stress with trades and
westerlies and a seasonal cycle; a zonally uniform monthly temperature and
salinity climatology, stably stratified everywhere; background vertical
mixing profiles.  The input files hold the 24 tiles of the 4 x 6 process
grid side by side (halo entries stored in both neighbouring tiles).

Everything is computed with numpy in a fixed order, so two runs with the
same options write bit-identical files.
"""

import argparse
import os
import sys

import numpy as np
import netCDF4

# Grid and decomposition.
NX, NY, NZ = 320, 288, 40          # global interior points, levels
PX, PY = 4, 6                      # process columns, process rows
TX, TY = NX // PX, NY // PY        # interior tile size 80 x 48
DLON = 1.125                       # degrees per column
DLAT = 0.5                         # degrees per row
LAT_S = -72.0                      # southern wall (northern wall at +72)
RADIUS = 6.37122e8                 # earth radius, cm
OMEGA = 7.292115e-5                # earth rotation, 1/s
FMT = "NETCDF3_64BIT_OFFSET"

CASE = "idlgo"
DESCRIB = "idealised global ocean, 1.125 x 0.5 deg, 40 levels, 72S-72N"

# Default run configuration (cgs units).
DEFAULTS = dict(
    dt=3600.0,        # leapfrog interval (2 x the 1800 s step), s
    daodt=48.0,       # steps per model day
    g=980.6,          # gravity, cm/s^2
    dm0=1.0e8,        # background lateral viscosity and diffusivity, cm^2/s
    de0=1.0e7,        # printed only
    dmz0=1.0,         # printed only
    rzmx=50.0,        # printed only
    drag=1.0e-3,      # quadratic bottom drag
    fltw=0.1,         # Robert-Asselin-Williams filter strength
    rawf=0.53,        # Williams weight
    lsolver=2,        # BiCGSTAB
    lfsrf=0,          # continuity integrated downward (rigid lid)
    lopen=0,          # closed northern wall
    lrstrt=0,         # cold start
)


# ---------------------------------------------------------------------------
# Tiling helpers.  A tile of width n in one direction starts at global index
# step x tile + first, where `first` is -1 for fields with a one-point halo
# (82 or 50 wide), -2 for face fields that reach one face further (the
# 84-wide east-face and the 51-high north-face masks) and 0 for interior-only
# fields.  Columns wrap around the globe; rows beyond the walls are outside
# the ocean.
# ---------------------------------------------------------------------------

def tiled_cols(width, first):
    return np.concatenate([TX * c + first + np.arange(width) for c in range(PX)]) % NX


def tiled_rows(width, first):
    return np.concatenate([TY * t + first + np.arange(width) for t in range(PY)])


def row_lat(g):
    """Latitude (degrees) of the centre of global row g (0-based, any g)."""
    return LAT_S + DLAT * (np.asarray(g, dtype=np.float64) + 0.5)


def face_lat(g):
    """Latitude of the north face of global row g."""
    return LAT_S + DLAT * (np.asarray(g, dtype=np.float64) + 1.0)


def col_lon(c):
    return DLON * (np.asarray(c, dtype=np.float64) + 0.5)


# ---------------------------------------------------------------------------
# Vertical grid: 40 levels stretched smoothly from 10 m at the surface to
# 330 m at depth (about 5450 m in all).
# ---------------------------------------------------------------------------

def vertical_grid():
    k = np.arange(1, NZ + 1, dtype=np.float64)
    t = np.tanh((k - 25.0) / 7.5)
    t0 = np.tanh((1.0 - 25.0) / 7.5)
    t1 = np.tanh((NZ - 25.0) / 7.5)
    dz = 100.0 * (10.0 + 320.0 * (t - t0) / (t1 - t0))     # cm
    zi = np.zeros(NZ + 1)
    for n in range(NZ):                                    # interface depths
        zi[n + 1] = zi[n] + dz[n]
    zc = 0.5 * (zi[:-1] + zi[1:])                          # level centres
    z = np.empty(2 * NZ + 1)
    z[0::2] = zi
    z[1::2] = zc
    odz = 1.0 / dz
    odzw = np.empty(NZ + 1)
    odzw[0] = 1.0 / zc[0]                     # surface to first centre (not used)
    odzw[1:NZ] = 1.0 / (zc[1:] - zc[:-1])     # between the centres of k-1 and k
    odzw[NZ] = 1.0 / (zi[NZ] - zc[NZ - 1])    # last centre to the bottom (not used)
    return z, odz, odzw


# ---------------------------------------------------------------------------
# Bathymetry.
# ---------------------------------------------------------------------------

def continents():
    """Land mask (True = land) on the global (288, 320) grid."""
    lat = row_lat(np.arange(NY))[:, None] + np.zeros((1, NX))
    lon = col_lon(np.arange(NX))[None, :] + np.zeros((NY, 1))
    land = np.zeros((NY, NX), dtype=bool)
    land |= lat < -66.0                                   # southern continent
    # western continent: 280-300 E north of 10 N, 284-296 E down to 56 S
    land |= (lon >= 280.0) & (lon <= 300.0) & (lat >= 10.0)
    land |= (lon >= 284.0) & (lon <= 296.0) & (lat >= -56.0)
    # eastern continent: 10-45 E, down to 35 S, widening to 10-100 E north of 30 N
    land |= (lon >= 10.0) & (lon <= 45.0) & (lat >= -35.0)
    land |= (lon >= 10.0) & (lon <= 100.0) & (lat >= 30.0)
    # closed northern seas, except the northern Atlantic (300-360 E)
    land |= (lat >= 64.0) & ~((lon > 300.0) & (lon < 360.0))
    return land, lat, lon


def coast_distance(land, nmax=12):
    """Number of cells (4-neighbour steps, periodic in x) to the nearest land."""
    dist = np.full(land.shape, nmax, dtype=np.int64)
    front = land.copy()
    dist[front] = 0
    reached = front.copy()
    for n in range(1, nmax):
        grow = front.copy()
        grow[:, 1:] |= front[:, :-1]
        grow[:, 0] |= front[:, -1]
        grow[:, :-1] |= front[:, 1:]
        grow[:, -1] |= front[:, 0]
        grow[1:, :] |= front[:-1, :]
        grow[:-1, :] |= front[1:, :]
        new = grow & ~reached
        dist[new] = n
        reached |= new
        front = new
    return dist


def connected_ocean(wet):
    """Keep only the largest 4-connected (periodic in x) ocean region."""
    label = np.zeros(wet.shape, dtype=np.int64)
    sizes = {}
    nlab = 0
    for j0, i0 in zip(*np.nonzero(wet)):
        if label[j0, i0]:
            continue
        nlab += 1
        stack = [(j0, i0)]
        label[j0, i0] = nlab
        n = 0
        while stack:
            j, i = stack.pop()
            n += 1
            for jj, ii in ((j, (i + 1) % NX), (j, (i - 1) % NX), (j + 1, i), (j - 1, i)):
                if 0 <= jj < NY and wet[jj, ii] and not label[jj, ii]:
                    label[jj, ii] = nlab
                    stack.append((jj, ii))
        sizes[nlab] = n
    keep = max(sizes, key=lambda l: (sizes[l], -l))
    return label == keep


def bathymetry(z, flat_kb=None):
    """Number of wet levels KB on the global (288, 320) grid."""
    land, lat, lon = continents()
    zc = z[1::2] / 100.0                                  # level centres, m
    if flat_kb is not None:
        kb = np.where(land, 0, flat_kb).astype(np.int64)
    else:
        dist = coast_distance(land).astype(np.float64)
        # shelf of 150 m next to the coast, slope to the 5000 m abyss
        depth = 150.0 + 4850.0 * (1.0 - np.exp(-((dist - 1.0) / 2.5) ** 2))
        depth = np.where(dist <= 1.0, 150.0, depth)
        # mid-Atlantic ridge along 330 E, rising to 2200 m
        depth -= 2800.0 * np.exp(-((lon - 330.0) / 4.0) ** 2) * (np.abs(lat) < 60.0)
        # a ridge across the circumpolar channel south of the western continent
        depth -= 2000.0 * np.exp(-((lon - 300.0) / 6.0) ** 2) * (lat < -56.0)
        # a trench in the western Pacific reaching the deepest level
        depth += 600.0 * np.exp(-((lon - 150.0) / 3.0) ** 2 - ((lat - 20.0) / 8.0) ** 2)
        depth = np.maximum(depth, 150.0)
        kb = np.searchsorted(zc, depth)                   # levels with centre above the floor
        kb = np.clip(kb, 2, NZ)
        kb = np.where(land, 0, kb)
    wet = connected_ocean(kb > 0)
    return np.where(wet, kb, 0).astype(np.int64)


def kb_at(kb, rows, cols):
    """KB at global rows x cols; rows beyond the walls are land."""
    inside = (rows >= 0) & (rows < NY)
    r = np.clip(rows, 0, NY - 1)
    out = kb[np.ix_(r, cols)]
    return np.where(inside[:, None], out, 0)


# ---------------------------------------------------------------------------
# Climatology (zonally uniform), wind stress and mixing profiles.
# ---------------------------------------------------------------------------

def eos_density(t, s, zcm):
    """Density of the model's dynamics (its rational equation of state)."""
    t = np.maximum(t, -1.7999999523162842)
    s = np.maximum(np.minimum(s, 41.0), 0.0)
    p = 0.0010000000474974513 * zcm
    a = ((p + 5884.81689453125)
         + ((0.00042911330820061266 * t - 0.3191477060317993) * t + 39.803733825683594) * t) \
        + 2.6126277446746826 * s
    b = (((11.51587963104248 - 0.04633103311061859 * t) * t + 1747.450927734375)
         - (0.013539849780499935 * t + 3.8542964458465576) * s) + 0.7028422951698303 * a
    return a / b


def climatology(lat, zc_m, uniform=False):
    """Monthly T (degree C) and S (psu) of shape (12, nz, len(lat))."""
    if uniform:
        lat = np.full_like(lat, 30.0)
    phi = np.radians(lat)[None, None, :]
    z = zc_m[None, :, None]
    month = np.arange(12, dtype=np.float64)[:, None, None]  # month m+1 starts at day 30 m
    t_deep = 0.5 + 1.5 * np.exp(-z / 1500.0)
    t_surf = -1.0 + 29.0 * np.cos(phi) ** 2                  # annual-mean surface
    amp = 2.5 * np.abs(np.sin(2.0 * phi))                     # seasonal amplitude
    season = np.sign(phi) * np.cos(2.0 * np.pi * (month - 6.5) / 12.0)
    if uniform:
        season = 0.0 * season
    temp = t_deep + (t_surf - 2.0) * np.exp(-z / 600.0) + amp * season * np.exp(-z / 150.0)
    alat = np.abs(lat)[None, None, :]
    s_surf = (34.2 + 1.3 * np.exp(-((alat - 24.0) / 12.0) ** 2)
              - 0.5 * np.exp(-(alat / 7.0) ** 2) - 0.4 * (alat / 72.0) ** 4)
    salt = 34.7 + (s_surf - 34.7) * np.exp(-z / 400.0) + 0.0 * month
    return temp, salt


def check_stable(temp, salt, zcm):
    """Density must not decrease downward (neighbours compared at the lower pressure)."""
    upper = eos_density(temp[:, :-1], salt[:, :-1], zcm[None, 1:, None])
    lower = eos_density(temp[:, 1:], salt[:, 1:], zcm[None, 1:, None])
    return bool(np.all(lower >= upper))


def wind_stress(lat, nowind=False):
    """Zonal stress (N/m^2) for the 12 months on the given latitudes, shape (12, n)."""
    month = np.arange(12, dtype=np.float64)[:, None]
    if nowind:
        return np.zeros((12, lat.size))
    shift = 4.0 * np.cos(2.0 * np.pi * (month - 6.5) / 12.0)   # northward in northern summer
    phi = lat[None, :] - shift
    tau = (0.10 * np.exp(-((phi - 45.0) / 10.0) ** 2)
           + 0.16 * np.exp(-((phi + 50.0) / 10.0) ** 2)
           - 0.07 * np.exp(-((phi - 15.0) / 9.0) ** 2)
           - 0.07 * np.exp(-((phi + 15.0) / 9.0) ** 2)
           - 0.02 * np.exp(-((np.abs(phi) - 68.0) / 5.0) ** 2))
    winter = 1.0 + 0.2 * np.sign(lat[None, :]) * np.cos(2.0 * np.pi * (month - 0.5) / 12.0)
    return tau * winter


# ---------------------------------------------------------------------------
# Surface-pressure operator and its preconditioner.
#
# The correction loop of the time step forms, per pass, the right-hand side
# S = W(KB + 1) (continuity integrated down from W(1) = 0; with the upward
# integration S = -W(1), the same sum) so that, with h(k) = 1 / ODZ(k) and
#   D(k) = (U(i) - U(i-1)) ODX(j) + (CSV(j) V(j) - CSV(j-1) V(j-1)) OCS(j) ODY(j),
#   S(i, j) = - sum over the wet levels of D(k) h(k).
# The solution X changes the face velocities by
#   dU(i) = -ODX(j) (X(i+1) - X(i))      at every face with IU = 1 (IU0 at k = 1),
#   dV(j) = -ODYV(j) (X(j+1) - X(j))     at every face with IV = 1 (IV0 at k = 1),
# (the surface land faces that receive the increment too are masked again at
# the start of the next pass, so they do not enter the divergence).  Summed
# over the levels with the face depths Hu(i, j) = sum IU(i, j, k) h(k) and
# Hv(i, j) = sum IV(i, j, k) h(k), the change of S is
#   dS = ODX^2 (Hu(i) (X(i+1) - X(i)) - Hu(i-1) (X(i) - X(i-1)))
#      + OCS(j) ODY(j) (CSV(j) ODYV(j) Hv(j) (X(j+1) - X(j))
#                       - CSV(j-1) ODYV(j-1) Hv(j-1) (X(j) - X(j-1))).
# The next pass sees S + dS; it vanishes when A X = S with
#   AR = -ODX(j)^2 Hu(i, j),       AL = -ODX(j)^2 Hu(i-1, j),
#   AT = -OCS(j) ODY(j) CSV(j) ODYV(j) Hv(i, j),
#   AB = -OCS(j) ODY(j) CSV(j-1) ODYV(j-1) Hv(i, j-1),
#   AC = -(AL + AR + AB + AT).
# Multiplied by the cell area DX(j) DY(j) the operator is symmetric, since
# DX OCS = RADIUS x (column width in radians) on every row.  Faces on the
# walls and next to land have no depth, so the walls and coasts need no
# special case.
#
# At a land point the loop poses no equation (S = 0 and no face of the cell
# carries transport), but X there sets the increment that the surface land
# faces receive, which the loop measures ("vmx on land") and repeats for.
# The land rows are therefore the same five-point form with a nominal depth
# HLAND on every face inside the domain: X on land is the harmonic extension
# of the ocean's X, the land values that minimise the area-weighted sum of
# the squared surface land-face increments (for a given X in the ocean).  A
# constant added to X leaves no velocity anywhere, and once the divergence
# is gone the next pass solves for a constant and ends the loop.  With the
# land set to a fixed value instead, every constant in the ocean's X would
# show up as velocity on the coasts.  The ocean rows do not see the land
# values (the operator is not symmetric there); its only null vector is the
# constant, the surface pressure being defined up to a constant whose mean
# the time step removes.  The ocean is one connected body (the generator
# fills any other basin), so the right-hand side, an area-weighted sum of
# zero, is always in the range.
#
# Preconditioner: an incomplete factorisation L U of each tile's 80 x 48
# block (the tile is preconditioned by itself), in the form the sweeps apply
# it: a forward sweep with the reciprocal pivots cc and the lower factors cl
# (to the east neighbour) and cb (to the north neighbour), a backward sweep
# with a unit diagonal and the upper factors cr (to the west) and ct (to the
# south).  So L has L(p, p) = 1/cc(p), L(p, west) = cl(west),
# L(p, south) = cb(south), and U has U(p, east) = cr(east),
# U(p, north) = ct(north).  Taking the off-diagonal entries of L U from A,
#   cl(p) = AL(east of p),     cb(p) = AB(north of p),
#   cr(p) = AR(west of p) cc(west of p),  ct(p) = AT(south of p) cc(south of p),
# with the factors that would reach outside the tile set to 0.  The product
# then has, besides A's five-point pattern, two entries that A lacks (the
# fill): AL(p) ct(north of west) at the north-west neighbour and
# AB(p) cr(east of south) at the south-east neighbour.  The pivots
#   d(p) = (((AC(p) + EDGE x E(p)) - AL(p) cr(p)) - AB(p) ct(p))
#          - FILL x AL(p) ct(north of west) - FILL x AB(p) cr(east of south),
#   d(p) := max(d(p), FLOOR x AC(p)),   cc(p) = 1 / d(p),
# (terms of points outside the tile left out) where E(p) is the sum of the
# couplings of p that leave the tile (AL on its west column, AR on its east
# column, AB on its south row, AT on its north row) and
#   FILL  weight of the fill moved onto the diagonal.  With 1 the row sums
#         of L U equal the row sums of the tile block (modified ILU): L U
#         and the block agree on a constant field, so the smooth part of
#         the error, where ILU(0) is weakest, is well resolved.  Alone it is
#         worse than ILU(0) here: the tile block without its edge couplings
#         has zero row sums only inside the tile, not along its edges;
#   EDGE  weight of the couplings that leave the tile, put on the diagonal
#         as the operator's own row sums would have them: the tile then sees
#         its edges as nearly insulated, as the whole domain does at its
#         coasts, and the smooth part of the error is resolved per tile.
#         At 1 every tile block of L U is singular (a constant is a null
#         vector, the operator's row sums being zero); 0.95 to 0.98 are
#         equally good;
#   FLOOR least pivot, as a fraction of AC(p).  The fill terms can take a
#         pivot to zero or below at ragged coasts (single-point bays and
#         peninsulas), where the solve would meet an infinite value; the
#         floor keeps every pivot at least FLOOR x AC(p) > 0.
# The defaults, on the measured iteration counts of BiCGSTAB (medians per
# solve).  The model on the bundled case, the 96 solves of the first model
# day: ILU(0) 360.5, the defaults 167; four steps of a ragged-coast variant
# (coast cells turned over at random, as the generator's test makes it):
# 431 and 198.5; of the flat bottom --flat 30: 407 and 174.5.  An emulation
# of the solve on the bundled operator (scipy's BiCGSTAB with these tile
# blocks; right-hand sides of random face transports / the operator applied
# to a smooth field), for (FILL, EDGE, FLOOR):
#   (0, 0, 0) 358 / 387          (1, 0, 0.1) 639 / 585
#   (1, 0.9, 0.1) 224 / 216      (1, 0.95, 0.1) 186 / 186
#   (1, 0.97, 0.1) 172 / 184     (1, 0.98, 0.1) 182 / 189
#   (1, 0.99, 0.1) 207 / 191     (0.97, 0.97, 0.1) 284 / 290
#   (1, 0.97, 0.05) 170 / 183    (1, 0.97, 0.2) 216 / 242
#   (1, 0.97, 0.3) 343 / 330
# so the fill is moved whole, EDGE sits in its flat optimum, and FLOOR is
# far enough from zero to keep the ragged coasts' pivots safe, below the
# 0.2 where it starts to raise sound pivots (0.05 does as well).  With
# the three weights at 0 the formulas are ILU(0) of the tile block, bit for
# bit the factors of --factors ilu0.
# ---------------------------------------------------------------------------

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


# ---------------------------------------------------------------------------
# File writing.
# ---------------------------------------------------------------------------

def new_file(path):
    ds = netCDF4.Dataset(path, "w", format=FMT)
    ds.set_fill_off()
    ds.title = "idealised global ocean: " + os.path.basename(path)
    return ds


def write_rundata(path, cfg, metrics):
    ds = new_file(path)
    ds.createDimension("one", 1)
    ds.createDimension("ncase", 5)
    ds.createDimension("ndescrib", 63)
    ds.createDimension("y288", NY)
    ds.createDimension("yv294", PY * 49)
    ds.createDimension("y300", PY * 50)
    ds.createDimension("x328", PX * 82)
    v = ds.createVariable("case", "S1", ("ncase",))
    v[:] = netCDF4.stringtochar(np.array([cfg["case"][:5].ljust(5)], "S5"))[0]
    v = ds.createVariable("describ", "S1", ("ndescrib",))
    v[:] = netCDF4.stringtochar(np.array([cfg["describ"][:63].ljust(63)], "S63"))[0]
    reals = ["dt", "tlz", "b", "g", "dm0", "de0", "dmz0", "rzmx", "drag", "fltw",
             "daodt", "odt", "prn", "orzmx", "ofltw", "rawf"]
    ints = ["ktrm", "lrstrt", "mxit", "isav", "mxsav", "lopen", "lmovi", "mvi",
            "lfsrf", "lsolver", "lprecon"]
    for name in reals:
        ds.createVariable(name, "f8", ("one",))[:] = np.float64(cfg[name])
    for name in ints:
        ds.createVariable(name, "i4", ("one",))[:] = np.int32(cfg[name])
    for name, (dim, values) in metrics.items():
        ds.createVariable(name, "f8", (dim,))[:] = values
    ds.close()


def read_rundata(path):
    cfg = {}
    with netCDF4.Dataset(path) as ds:
        for name, var in ds.variables.items():
            if var.dtype == np.dtype("S1"):
                cfg[name] = var[:].tobytes().decode("ascii")
            elif var.size == 1:
                cfg[name] = var[:].item()
    return cfg


def metric_rows():
    """The metric rows and columns of the run-configuration file, tiled."""
    dphi = np.radians(DLAT)
    dlam = np.radians(DLON)
    g50 = tiled_rows(50, -1)
    g49 = tiled_rows(49, -1)          # north faces j = 1..49 of each tile
    g48 = tiled_rows(48, 0)
    c82 = tiled_cols(82, -1)
    # per global row g = -1..288 (index g + 1): every copy comes from this table
    g = np.arange(-1, NY + 1)
    lat = row_lat(g)
    latv = face_lat(g)
    cs = np.cos(np.radians(lat))
    csv = np.cos(np.radians(latv))
    dx = RADIUS * cs * dlam
    dxv = RADIUS * csv * dlam
    dy = np.full(g.shape, RADIUS * dphi)
    dyv = np.full(g.shape, RADIUS * dphi)
    tab = dict(
        y=RADIUS * np.radians(lat), ydeg=lat, yv=RADIUS * np.radians(latv), yvdeg=latv,
        cs=cs, ocs=1.0 / cs, dx=dx, odx=1.0 / dx, dy=dy, ody=1.0 / dy,
        csv=csv, ocsv=1.0 / csv, dxv=dxv, odxv=1.0 / dxv, dyv=dyv, odyv=1.0 / dyv,
        f=2.0 * OMEGA * np.sin(np.radians(lat)), tanphi=np.tan(np.radians(lat)) / RADIUS)
    out = {}
    for name in ("f", "tanphi"):
        out[name] = ("y288", tab[name][g48 + 1])
    for name in ("csv", "ocsv", "dxv", "odxv", "dyv", "odyv"):
        out[name] = ("yv294", tab[name][g49 + 1])
    for name in ("y", "ydeg", "yv", "yvdeg", "cs", "ocs", "dx", "odx", "dy", "ody"):
        out[name] = ("y300", tab[name][g50 + 1])
    out["xdeg"] = ("x328", col_lon(c82))
    return out, tab


def write_all(run, cfg, opts):
    data = os.path.join(run, "prepglo", "data")
    os.makedirs(data, exist_ok=True)
    os.makedirs(os.path.join(run, "data"), exist_ok=True)
    os.makedirs(os.path.join(run, "..", "output"), exist_ok=True)

    z, odz, odzw = vertical_grid()
    cfg["tlz"] = z[-1]
    metrics, tab = metric_rows()
    write_rundata(os.path.join(data, "rundata.nc"), cfg, metrics)

    # background mixing profiles at the interior interfaces k = 1..39 (bottom of level k)
    zf = z[2:2 * NZ:2] / 100.0                     # interface depths, m
    hbk = 0.8 + (1.05 / np.pi) * np.arctan(4.5e-3 * (zf - 2500.0))   # cm^2/s
    vbk = np.full(NZ - 1, 1.0)
    ds = new_file(os.path.join(data, "windmix.nc"))
    ds.createDimension("zw39", NZ - 1)
    ds.createVariable("vbk", "f8", ("zw39",))[:] = vbk
    ds.createVariable("hbk", "f8", ("zw39",))[:] = hbk
    ds.close()

    # grid and masks
    flat = opts.get("flat_kb")
    kb = bathymetry(z, flat)
    r50, r51 = tiled_rows(50, -1), tiled_rows(51, -2)
    c82, c84 = tiled_cols(82, -1), tiled_cols(84, -2)
    kb_t = kb_at(kb, r50, c82)                                   # (300, 328)
    kbu = np.minimum(kb_at(kb, r50, c84), kb_at(kb, r50, (c84 + 1) % NX))   # (300, 336)
    kbv = np.minimum(kb_at(kb, r51, c82), kb_at(kb, r51 + 1, c82))          # (306, 328)
    lev = np.arange(1, NZ + 2)[:, None, None]
    ds = new_file(os.path.join(data, "zkb.nc"))
    for name, n in (("one", 1), ("z81", 81), ("z40", NZ), ("z41", NZ + 1),
                    ("y300", 300), ("y306", 306), ("x328", 328), ("x336", 336)):
        ds.createDimension(name, n)
    ds.createVariable("tlz", "f8", ("one",))[:] = z[-1]
    ds.createVariable("z", "f8", ("z81",))[:] = z
    ds.createVariable("odz", "f8", ("z40",))[:] = odz
    ds.createVariable("odzw", "f8", ("z41",))[:] = odzw
    ds.createVariable("kb", "i2", ("y300", "x328"))[:] = kb_t.astype(np.int16)
    ds.createVariable("iv0", "i2", ("y306", "x328"))[:] = (kbv >= 1).astype(np.int16)
    ds.createVariable("iu0", "i2", ("y300", "x336"))[:] = (kbu >= 1).astype(np.int16)
    ds.createVariable("iw", "i2", ("z41", "y300", "x328"))[:] = \
        (lev <= kb_t[None]).astype(np.int16)
    ds.createVariable("in", "i2", ("z40", "y300", "x328"))[:] = \
        (lev[:NZ] <= kb_t[None]).astype(np.int16)
    ds.createVariable("iv", "i2", ("z40", "y306", "x328"))[:] = \
        (lev[:NZ] <= kbv[None]).astype(np.int16)
    ds.createVariable("iu", "i2", ("z40", "y300", "x336"))[:] = \
        (lev[:NZ] <= kbu[None]).astype(np.int16)
    # bottom depth in m (held by the model, not used)
    ds.createVariable("rmets", "f8", ("y300", "x328"))[:] = z[2 * kb_t] / 100.0
    ds.close()

    # monthly wind stress, N/m^2, interior tiles = the global grid
    surf = (kb > 0).astype(np.float64)
    tau = wind_stress(row_lat(np.arange(NY)), opts.get("nowind", False))
    ds = new_file(os.path.join(data, "winds.nc"))
    ds.createDimension("month", 12)
    ds.createDimension("y288", NY)
    ds.createDimension("x320", NX)
    ds.createVariable("tauxs", "f8", ("month", "y288", "x320"))[:] = tau[:, :, None] * surf[None]
    ds.createVariable("tauys", "f8", ("month", "y288", "x320"))[:] = np.zeros((12, NY, NX))
    ds.close()

    # surface-pressure operator and preconditioner
    (al, ar, ab, at, ac), (cl, cb, cc, cr, ct) = solver_coefficients(
        kb, odz, tab, opts.get("factors", "milu"))
    at_ext = np.zeros((NY + 1, NX))               # rows -1..287; the row below the wall is 0
    at_ext[1:] = at
    at_t = at_ext[tiled_rows(49, -1) + 1]
    ds = new_file(os.path.join(data, "evp.nc"))
    ds.createDimension("y288", NY)
    ds.createDimension("y294", PY * 49)
    ds.createDimension("x320", NX)
    for name, arr in (("al", al), ("ar", ar), ("ab", ab), ("ac", ac), ("cl", cl),
                      ("cb", cb), ("cc", cc), ("cr", cr), ("ct", ct)):
        ds.createVariable(name, "f8", ("y288", "x320"))[:] = arr
    ds.createVariable("at", "f8", ("y294", "x320"))[:] = at_t
    ds.close()

    # monthly climatology, whole tiles with halo, zonally uniform
    zc_m = z[1::2] / 100.0
    lat50 = row_lat(r50)
    temp, salt = climatology(lat50, zc_m, opts.get("uniform", False))
    if not check_stable(temp, salt, z[1::2]):
        raise SystemExit("make_case: the climatology is not stably stratified")
    ds = new_file(os.path.join(data, "annualevitus.nc"))
    ds.createDimension("month", 12)
    ds.createDimension("z40", NZ)
    ds.createDimension("y300", 300)
    ds.createDimension("x328", 328)
    vs = ds.createVariable("s1_data", "f8", ("month", "z40", "y300", "x328"))
    vt = ds.createVariable("t1_data", "f8", ("month", "z40", "y300", "x328"))
    for m in range(12):
        vs[m] = np.repeat(salt[m][:, :, None], 328, axis=2)
        vt[m] = np.repeat(temp[m][:, :, None], 328, axis=2)
    ds.close()


def parse(argv):
    p = argparse.ArgumentParser(
        prog="make-case",
        description="Write a cold-start run directory DIR for the idealised global ocean "
                    "(DIR/prepglo/data/*.nc, empty DIR/data and DIR/../output).",
        epilog="Fixed values: g = 980.6 cm/s^2; printed only: de0 = 1e7, dmz0 = 1, "
               "rzmx = 50, ktrm = 1; held only: b = 0, prn = 10, orzmx = 1/rzmx, "
               "ofltw = 1/fltw, isav = 30 x steps per day, mxsav = lmovi = mvi = 0, "
               "lprecon = 1.  Case \"%s\": %s." % (CASE, DESCRIB))
    p.add_argument("dir", metavar="DIR", help="run directory")
    p.add_argument("--mxit", type=int, default=None,
                   help="number of the last time step, counted from the cold start "
                        "[default 30 x steps per day: one 30-day month]")
    p.add_argument("--days", type=float, default=None,
                   help="run until model day DAYS (sets mxit = DAYS x daodt)")
    p.add_argument("--daodt", type=float, default=None,
                   help="time steps per model day (calendar) [default %g]" % DEFAULTS["daodt"])
    p.add_argument("--dt", type=float, default=None,
                   help="leapfrog interval in s (physics), independent of daodt "
                        "[default %g]" % DEFAULTS["dt"])
    p.add_argument("--odt", type=float, default=None,
                   help="factor of the solution in the surface-pressure update [default 1/dt]")
    p.add_argument("--lsolver", type=int, default=None,
                   help="1 marching solver, 2 BiCGSTAB [default %d]" % DEFAULTS["lsolver"])
    p.add_argument("--lfsrf", type=int, default=None,
                   help="0 continuity integrated downward, 1 upward [default %d]" % DEFAULTS["lfsrf"])
    p.add_argument("--lopen", type=int, default=None,
                   help="northern open boundary switch [default %d]" % DEFAULTS["lopen"])
    p.add_argument("--lrstrt", type=int, default=None,
                   help="restart switch written to rundata.nc [default %d]" % DEFAULTS["lrstrt"])
    p.add_argument("--fltw", type=float, default=None,
                   help="time filter strength [default %g]" % DEFAULTS["fltw"])
    p.add_argument("--rawf", type=float, default=None,
                   help="Williams weight of the time filter [default %g]" % DEFAULTS["rawf"])
    p.add_argument("--dm0", type=float, default=None,
                   help="background lateral viscosity, cm^2/s [default %g]" % DEFAULTS["dm0"])
    p.add_argument("--drag", type=float, default=None,
                   help="quadratic bottom drag [default %g]" % DEFAULTS["drag"])
    p.add_argument("--uniform", action="store_true",
                   help="horizontally uniform temperature and salinity, the same every month "
                        "(climatology equal to the initial state), no wind: a resting ocean")
    p.add_argument("--no-wind", dest="nowind", action="store_true", help="zero wind stress")
    p.add_argument("--flat", type=int, default=None, metavar="KB",
                   help="flat bottom: every ocean column has KB wet levels (2..40)")
    p.add_argument("--factors", choices=sorted(FACTORS), default=None,
                   help="preconditioner factors in evp.nc: milu (modified incomplete "
                        "factorisation with the tile-edge couplings on the diagonal and a "
                        "pivot floor) or ilu0 (the plain ILU(0) of each tile block, for "
                        "comparison) [default milu]")
    p.add_argument("--restart", action="store_true",
                   help="rewrite only DIR/prepglo/data/rundata.nc of an existing case with "
                        "lrstrt = 1 and the given --mxit (and any other run option given), "
                        "so that the next run continues the last one")
    a = p.parse_args(argv)
    if a.flat is not None and not 2 <= a.flat <= NZ:
        p.error("--flat KB must be in 2..%d" % NZ)
    if a.daodt is not None and not (np.isfinite(a.daodt) and a.daodt >= 1.0):
        # written all the same, so that the model's own refusal can be tried
        print("make_case: warning: daodt = %r is not a finite number of at least one "
              "step per day; the model refuses it" % a.daodt, file=sys.stderr)
    if a.dt is not None and not (np.isfinite(a.dt) and a.dt > 0.0):
        p.error("--dt must be a positive number")
    if a.restart and a.mxit is None and a.days is None:
        p.error("--restart needs --mxit or --days")
    if a.restart and (a.uniform or a.nowind or a.flat is not None or a.factors is not None):
        p.error("--restart rewrites only rundata.nc: --uniform, --no-wind, --flat and "
                "--factors belong to the generation of the case")
    return a


def run_options(a, base):
    """Run configuration from the command line over the base values."""
    cfg = dict(base)
    for name in ("daodt", "dt", "lsolver", "lfsrf", "lopen", "lrstrt", "fltw", "rawf",
                 "dm0", "drag"):
        if getattr(a, name) is not None:
            cfg[name] = getattr(a, name)
    if a.odt is not None:
        cfg["odt"] = a.odt
    elif a.dt is not None or "odt" not in cfg:
        cfg["odt"] = 1.0 / cfg["dt"]
    daodt = cfg["daodt"] + 9.999999747378752e-05
    nday = int(daodt) if np.isfinite(daodt) and daodt >= 0 else 0
    if a.mxit is not None:
        cfg["mxit"] = a.mxit
    elif a.days is not None:
        cfg["mxit"] = int(round(a.days * cfg["daodt"])) if nday > 0 else 0
    elif "mxit" not in cfg:
        cfg["mxit"] = 30 * nday
    cfg["ofltw"] = 1.0 / cfg["fltw"] if cfg["fltw"] != 0.0 else 0.0
    cfg["isav"] = 30 * nday
    return cfg


def main(argv):
    a = parse(argv)
    run = a.dir
    if a.restart:
        path = os.path.join(run, "prepglo", "data", "rundata.nc")
        if not os.path.isfile(path):
            raise SystemExit("make_case: %s not found: generate the case first" % path)
        base = read_rundata(path)
        cfg = run_options(a, base)
        if a.lrstrt is None:
            cfg["lrstrt"] = 1
        metrics, _ = metric_rows()
        tmp = path + ".new"
        write_rundata(tmp, cfg, metrics)
        os.replace(tmp, path)
        print("make_case: %s rewritten: lrstrt = %d, mxit = %d" % (path, cfg["lrstrt"], cfg["mxit"]))
        return 0
    base = dict(DEFAULTS)
    base.update(case=CASE, describ=DESCRIB, b=0.0, prn=10.0, ktrm=1, mxsav=0,
                lmovi=0, mvi=0, lprecon=1)
    base["orzmx"] = 1.0 / base["rzmx"]
    cfg = run_options(a, base)
    opts = dict(uniform=a.uniform, nowind=a.nowind or a.uniform, flat_kb=a.flat,
                factors=a.factors or "milu")
    old = os.path.join(run, "data")
    if os.path.isdir(old) and os.listdir(old):
        print("make_case: note: %s is not empty; a cold start does not read it" % old)
    write_all(run, cfg, opts)
    print("make_case: cold-start case written to %s (mxit = %d, daodt = %g, dt = %g s)"
          % (run, cfg["mxit"], cfg["daodt"], cfg["dt"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
