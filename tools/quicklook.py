#!/usr/bin/python3
"""Quick look at the model's monthly history files.

    tools/quicklook FILE.nc [--out DIR]
    tools/quicklook --series DIR [--out DIR]

The first form reads one history file (../output/data_YYYYMM.nc) and the
topography file topo.nc beside it, writes PNG pictures on the model's
latitude-longitude grid with land masked (sea-surface temperature and
salinity, surface speed with the flow direction, the barotropic
streamfunction, the mixed-layer depth, a zonal-mean temperature section) and
prints a short summary, also written to DIR/summary_YYYYMM.txt.  The second
form reads every history file data_??????.nc in the run's output directory
DIR (with its topo.nc) and writes the same numbers month by month as
DIR/series.csv and one PNG of their time series.  DIR defaults to the current
directory.

The history file holds no coordinates: latitude, longitude, level depths and
the land mask come from topo.nc ("lat", "lon", "lev_c", "lev_f", "kb",
"mask").  Units are the model's (cgs); the pictures and the summary show
degree C, psu, m/s, m and Sv.

The barotropic streamfunction is integrated from transports that obey the
model's depth-integrated continuity: the monthly-mean cell-centre velocities
are interpolated to the cell faces as the model forms its transport
velocities (fourth order, times the face masks), integrated over the wet
levels of each face, and the small divergence left in the mean (the history
holds centre velocities, not the model's corrected face velocities) is
removed by the model's own correction: the gradient of a potential that
solves the surface-pressure operator with the face depths as weights.  The
result has no divergence in any column, so the streamfunction is constant
along every coast and the transport through any section between two coasts
is the difference of its values.  It is zero on the southern continent and
grows northward with eastward transport: its value on the northern
continents is the eastward transport through the circumpolar channel.
"""

import argparse
import glob
import os
import re
import sys

import numpy as np

RADIUS = 6.37122e8        # earth radius of the model's grid, cm
OMEGA = 7.292115e-5       # earth rotation of the model's Coriolis parameter, 1/s
RHO0 = 1.0                # reference density of the momentum equations, g/cm^3
SV = 1.0e12               # 1 Sv = 10^6 m^3/s in cm^3/s
DRAG = 1.0e-3             # quadratic bottom drag of the bundled case (rundata.nc "drag")
DT = 3600.0               # leapfrog interval of the bundled case (rundata.nc "dt"), s
DEEP_V = 247000.0         # depth of the level whose v the grid-scale share looks at, cm
MONTH = 30 * 86400.0      # the averaging period, s
NAME = re.compile(r"data_(\d{4})(\d{2})\.nc$")


class Failure(Exception):
    """A condition that ends the tool with status 1 and one line."""


# ---------------------------------------------------------------------------
# Input
# ---------------------------------------------------------------------------

def open_nc(path):
    from netCDF4 import Dataset
    if not os.path.isfile(path):
        raise Failure("%s: no such file" % path)
    try:
        d = Dataset(path)
    except OSError as e:
        raise Failure("%s: not a readable netCDF file (%s)" % (path, e))
    d.set_auto_mask(False)
    return d


def read_var(d, path, name):
    if name not in d.variables:
        raise Failure("%s: no variable \"%s\"" % (path, name))
    return np.array(d.variables[name][...], dtype=np.float64)


class Grid:
    """Coordinates, masks and cell geometry from a topography file."""

    def __init__(self, path):
        with open_nc(path) as d:
            self.lat = read_var(d, path, "lat")            # degrees, centres, south first
            self.lon = read_var(d, path, "lon")            # degrees, centres, west first
            self.lev_c = read_var(d, path, "lev_c")        # cm
            self.lev_f = read_var(d, path, "lev_f")        # cm
            self.kb = read_var(d, path, "kb").astype(np.int64)
            self.mask = read_var(d, path, "mask")          # (level, lat, lon), 1 wet
        nz, ny, nx = self.mask.shape
        if (self.lat.size, self.lon.size, self.lev_c.size, self.lev_f.size) != (ny, nx, nz, nz + 1):
            raise Failure("%s: coordinate lengths do not match the mask" % path)
        self.path = path
        self.nz, self.ny, self.nx = nz, ny, nx
        self.dz = np.diff(self.lev_f)                      # level thickness, cm
        dlam = np.radians(self.lon[1] - self.lon[0]) if nx > 1 else 2.0 * np.pi
        dphi = np.radians(self.lat[1] - self.lat[0])
        self.dlam, self.dphi = dlam, dphi
        phi = np.radians(self.lat)
        self.dx = RADIUS * np.cos(phi) * dlam              # cell width per row, cm
        self.dy = RADIUS * dphi                            # cell height, cm
        self.dxv = RADIUS * np.cos(phi + 0.5 * dphi) * dlam   # width of the north face of a row
        self.area = self.dx[:, None] * self.dy * np.ones((1, nx))
        self.vol = self.mask * self.dz[:, None, None] * self.area[None]
        self.wet = self.kb > 0
        # face masks of every level: east face of column i (to i + 1, periodic),
        # north face of row j (to j + 1; the walls beyond the first and last
        # rows carry nothing)
        self.iu = self.mask * np.roll(self.mask, -1, axis=2)
        self.iv = np.zeros_like(self.mask)
        self.iv[:, :-1, :] = self.mask[:, :-1, :] * self.mask[:, 1:, :]
        self.hu = np.tensordot(self.dz, self.iu, axes=(0, 0))   # wet depth of each face, cm
        self.hv = np.tensordot(self.dz, self.iv, axes=(0, 0))


def month_of(path):
    """(year, month) from a history file name data_YYYYMM.nc."""
    m = NAME.search(os.path.basename(path))
    if not m:
        raise Failure("%s: not a history file name (data_YYYYMM.nc)" % path)
    return int(m.group(1)), int(m.group(2))


FIELDS = ("temperature", "salinity", "u-velocity", "v-velocity", "hblt")
BUDGET_FIELDS = ("pressure", "dmx", "dmy", "taux", "tauy")


def read_month(path, grid, names=FIELDS):
    """The fields the quick look uses, (level, lat, lon) or (lat, lon), cgs."""
    out = {}
    with open_nc(path) as d:
        for name in names:
            v = read_var(d, path, name)
            want = grid.mask.shape if v.ndim == 3 else grid.mask.shape[1:]
            if v.shape != want:
                raise Failure("%s: \"%s\" has shape %s, %s has %s"
                              % (path, name, v.shape, grid.path, want))
            if not np.all(np.isfinite(v)):
                raise Failure("%s: \"%s\" holds a value that is not a number" % (path, name))
            out[name] = v
    return out


# ---------------------------------------------------------------------------
# Transports and streamfunction
# ---------------------------------------------------------------------------

def face_velocities(grid, u, v):
    """Transport velocities on the east and north faces of every level,
    formed from cell-centre velocities as the model forms them:
    (7 (a + b) - the two outer neighbours) / 12, times the face mask."""
    U = (7.0 * (u + np.roll(u, -1, axis=2)) - np.roll(u, 1, axis=2) - np.roll(u, -2, axis=2)) / 12.0
    U *= grid.iu
    vp = np.zeros((grid.nz, grid.ny + 3, grid.nx))     # rows -1 .. ny + 1, zero beyond the walls
    vp[:, 1:grid.ny + 1, :] = v
    V = (7.0 * (vp[:, 1:-2] + vp[:, 2:-1]) - vp[:, :-3] - vp[:, 3:]) / 12.0
    V *= grid.iv
    return U, V


def barotropic_transports(grid, u, v):
    """Depth-integrated volume transports through the east and north faces of
    every column (cm^3/s), made free of divergence with the model's
    surface-pressure operator; and the largest divergence removed (cm^3/s)."""
    import scipy.sparse as sp
    import scipy.sparse.linalg as spl
    U, V = face_velocities(grid, u, v)
    fe = np.tensordot(grid.dz, U, axes=(0, 0)) * grid.dy            # east faces
    fn = np.tensordot(grid.dz, V, axes=(0, 0)) * grid.dxv[:, None]  # north faces
    div = divergence(fe, fn)
    # correction of the face transports by the gradient of a potential X:
    # outflow a (X(here) - X(neighbour)), a = face depth x face length / distance
    ae = grid.hu * (grid.dy / grid.dx)[:, None]
    an = grid.hv * (grid.dxv / grid.dy)[:, None]
    ny, nx = grid.ny, grid.nx
    idx = np.full((ny, nx), -1, dtype=np.int64)
    wet = grid.wet
    idx[wet] = np.arange(int(wet.sum()))
    n = int(wet.sum())
    rows, cols, vals = [], [], []
    jj, ii = np.nonzero(ae > 0.0)
    here, east = idx[jj, ii], idx[jj, (ii + 1) % nx]
    w = ae[jj, ii]
    jn, in_ = np.nonzero(an > 0.0)
    here2, north = idx[jn, in_], idx[jn + 1, in_]
    w2 = an[jn, in_]
    for a, b, c in ((here, east, w), (here2, north, w2)):
        rows += [a, b, a, b]
        cols += [a, b, b, a]
        vals += [c, c, -c, -c]
    L = sp.coo_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                      shape=(n, n)).tocsc()
    # the potential is fixed up to a constant in each connected body of water:
    # pin it at the first cell of each (the right-hand side sums to zero over
    # a body, so every equation still holds)
    from scipy.sparse.csgraph import connected_components
    _, body = connected_components(L, directed=False)
    first = np.unique(body, return_index=True)[1]
    diag = np.asarray(L.diagonal())[first]
    L = L + sp.csc_matrix((np.where(diag > 0, diag, 1.0), (first, first)), shape=(n, n))
    x = np.zeros((ny, nx))
    x[wet] = spl.spsolve(L, -div[wet])
    fe = fe + ae * (x - np.roll(x, -1, axis=1))
    xn = np.zeros((ny, nx))
    xn[:-1] = x[1:]
    fn = fn + an * (x - xn)
    return fe, fn, float(np.max(np.abs(div))) if div.size else 0.0


def divergence(fe, fn):
    """Net outflow of every column from its four faces."""
    fs = np.zeros_like(fn)
    fs[1:] = fn[:-1]
    return (fe - np.roll(fe, 1, axis=1)) + (fn - fs)


def streamfunction(grid, fe):
    """Streamfunction (cm^3/s) on the cell corners, shape (ny + 1, nx):
    corner (j, i) is the north-east corner of cell (j - 1, i); row 0 is the
    southern wall.  psi = the eastward transport between the southern wall
    and the corner."""
    psi = np.zeros((grid.ny + 1, grid.nx))
    psi[1:] = np.cumsum(fe, axis=0)
    return psi


def closure(psi, fn):
    """Largest mismatch between the streamfunction's west-east difference and
    the north-face transport it should carry (cm^3/s)."""
    d = psi[1:] - np.roll(psi[1:], 1, axis=1)      # corner (j+1, i) - corner (j+1, i-1)
    return float(np.max(np.abs(d + fn)))


# ---------------------------------------------------------------------------
# The grid-scale part of the deep v
# ---------------------------------------------------------------------------

def gridscale_share(grid, v, depth=DEEP_V):
    """The column-to-column two-grid part of v on the level nearest DEPTH:
    a(i) = (v(i) - (v(i-1) + v(i+1)) / 2) / 2 at every cell whose two
    neighbours along the row are wet on that level (a two-cell pattern
    (-1)^i passes whole, a field linear along the row not at all; a wave of
    phase step theta per column passes with the factor sin^2(theta / 2), so
    with sin^4(theta / 2) of its variance).
    Returns (share of the area-weighted variance of v in a, rms of a, rms
    of v, both cm/s, the level's depth in cm)."""
    k = int(np.argmin(np.abs(grid.lev_c - depth)))
    wet = grid.mask[k] > 0
    ok = wet & np.roll(wet, 1, axis=1) & np.roll(wet, -1, axis=1)
    vk = v[k] * wet
    a = 0.5 * (vk - 0.5 * (np.roll(vk, 1, axis=1) + np.roll(vk, -1, axis=1)))
    w = np.where(ok, grid.dx[:, None], 0.0)
    if w.sum() == 0.0:
        return float("nan"), float("nan"), float("nan"), float(grid.lev_c[k])
    va = float((w * a * a).sum() / w.sum())
    vv = float((w * vk * vk).sum() / w.sum())
    return (va / vv if vv > 0.0 else float("nan"), float(np.sqrt(va)), float(np.sqrt(vv)),
            float(grid.lev_c[k]))


# ---------------------------------------------------------------------------
# Barotropic vorticity budget of a region
# ---------------------------------------------------------------------------
#
# Each term of the model's momentum equations, integrated over the wet levels
# of a column (cm^2/s^2 with the reference density 1 g/cm^3), is formed from
# the monthly means as the model forms it; its circulation around a region of
# cells (Stokes: the area integral of its curl) is the term's share of the
# tendency of the circulation of the depth-integrated flow around the region.
# Linear terms are exact in the means (wind stress, the pressure gradient with
# the surface pressure in "pressure", the Coriolis force); the bottom drag
# (quadratic) and the lateral friction (the Smagorinsky viscosity times the
# shear) are formed from the mean flow and the mean viscosity and miss their
# transient parts, as does the advection, which is left in the residual.

BUDGET_TERMS = [
    # key, label
    ("wind", "wind-stress curl"),
    ("pressure", "bottom pressure torque"),
    ("coriolis", "planetary vorticity (Coriolis)"),
    ("friction", "lateral friction (mean flow)"),
    ("drag", "bottom drag (mean flow)"),
    ("roundtrip", "centre-face-centre interpolation"),
]


def column_forces(grid, f, drag=DRAG, dt=DT):
    """{term: (Fx, Fy)}: the depth-integrated eastward and northward force per
    unit mass of each term of BUDGET_TERMS at the cell centres, cm^2/s^2."""
    nz, ny, nx = grid.mask.shape
    m, dz = grid.mask, grid.dz[:, None, None]
    dx = grid.dx[None, :, None]
    u, v = f["u-velocity"] * m, f["v-velocity"] * m
    out = {"wind": (f["taux"] / RHO0, f["tauy"] / RHO0)}
    # pressure gradient: face differences, then fourth-order centre values
    # (two-point where a face of the cell itself is dry, and on the first and
    # last rows), as the model forms PX and PY
    p = f["pressure"]
    xp = grid.iu * (np.roll(p, -1, axis=2) - p)                 # east face of cell i
    xw = np.roll(xp, 1, axis=2)                                 # its west face
    mx = grid.iu * np.roll(grid.iu, 1, axis=2)
    px = (6.0 * (xp + xw) + mx * (((xp + xw) - np.roll(xp, -1, axis=2))
                                  - np.roll(xp, 2, axis=2))) / 12.0
    yp = np.zeros((nz, ny + 2, nx))                             # faces -1 .. ny: walls 0
    yp[:, 1:ny] = grid.iv[:, :-1] * (p[:, 1:] - p[:, :-1])
    north, south = yp[:, 1:ny + 1], yp[:, 0:ny]
    my = np.zeros((nz, ny, nx))
    my[:, 1:] = grid.iv[:, 1:] * grid.iv[:, :-1]
    my[:, 0] = my[:, -1] = 0.0
    beyond = np.zeros((nz, ny, nx))                             # faces j + 1
    beyond[:, :-1] = yp[:, 2:ny + 1]
    before = np.zeros((nz, ny, nx))                             # faces j - 2
    before[:, 1:] = yp[:, 0:ny - 1]
    py = (6.0 * (north + south) + my * (((north + south) - beyond) - before)) / 12.0
    out["pressure"] = ((-(px / dx) * m * dz).sum(axis=0) / RHO0,
                       (-(py / grid.dy) * m * dz).sum(axis=0) / RHO0)
    # Coriolis force of the depth-integrated flow
    cor = 2.0 * OMEGA * np.sin(np.radians(grid.lat))[:, None]
    mx_, my_ = (u * dz).sum(axis=0), (v * dz).sum(axis=0)
    out["coriolis"] = (cor * my_, -cor * mx_)
    # lateral friction: down-gradient fluxes through the wet faces with the
    # viscosity of the face, their divergence on the sphere
    csv = np.cos(np.radians(grid.lat) + 0.5 * grid.dphi)[None, :, None]
    ocs = 1.0 / np.cos(np.radians(grid.lat))[None, :, None]
    fr = []
    for q in (u, v):
        fe = -grid.iu * f["dmx"] * (np.roll(q, -1, axis=2) - q) / dx
        fn = np.zeros((nz, ny, nx))
        fn[:, :-1] = -grid.iv[:, :-1] * csv[:, :-1] * f["dmy"][:, :-1] \
            * (q[:, 1:] - q[:, :-1]) / grid.dy
        fs = np.zeros_like(fn)
        fs[:, 1:] = fn[:, :-1]
        div = (fe - np.roll(fe, 1, axis=2)) / dx + (fn - fs) * ocs / grid.dy
        fr.append((-div * m * dz).sum(axis=0))
    out["friction"] = tuple(fr)
    # quadratic bottom drag on the deepest wet level
    kb = np.clip(grid.kb - 1, 0, nz - 1)[None]
    ub = np.take_along_axis(u, kb, axis=0)[0] * grid.wet
    vb = np.take_along_axis(v, kb, axis=0)[0] * grid.wet
    sp_ = np.hypot(ub, vb)
    out["drag"] = (-drag * sp_ * ub, -drag * sp_ * vb)
    # every step the new centre velocities go to the faces and back (the
    # surface-pressure correction works on the faces): the round trip loses
    # what the two fourth-order interpolations do not carry (all of a
    # two-cell pattern of u along the rows, of v along the columns), a
    # change of the new level once per leapfrog interval
    fu = (6.0 * (u + np.roll(u, -1, axis=2))
          + grid.iu * (((u - np.roll(u, 1, axis=2)) + np.roll(u, -1, axis=2))
                       - np.roll(u, -2, axis=2))) / 12.0 * grid.iu
    ub2 = m * (13.0 * (np.roll(fu, 1, axis=2) + fu) - np.roll(fu, 2, axis=2)
               - np.roll(fu, -1, axis=2)) / 24.0
    vp = np.zeros((nz, ny + 3, nx))                 # rows -1 .. ny + 1, zero beyond the walls
    vp[:, 1:ny + 1] = v
    fv = np.zeros((nz, ny + 1, nx))                 # faces -1 .. ny - 1 (walls 0)
    fv[:, 1:] = (7.0 * (vp[:, 1:-2] + vp[:, 2:-1]) - vp[:, :-3] - vp[:, 3:]) / 12.0 * grid.iv
    north, south = fv[:, 1:], fv[:, :-1]            # faces j and j - 1 of row j
    beyond = np.zeros_like(north)
    beyond[:, :-1] = fv[:, 2:]                      # face j + 1
    before = np.zeros_like(north)
    before[:, 1:] = fv[:, :-2]                      # face j - 2
    vb2 = (13.0 * (north + south) - before - beyond) / 24.0
    vb2[:, 0] = 0.5 * (north[:, 0] + south[:, 0])   # next to the walls: the two faces
    vb2[:, -1] = 0.5 * (north[:, -1] + south[:, -1])
    vb2 *= m
    out["roundtrip"] = (((ub2 - u) * dz).sum(axis=0) / dt, ((vb2 - v) * dz).sum(axis=0) / dt)
    return out


def transport_per_width(grid, f):
    """The depth-integrated flow (Mx, My) at the cell centres, cm^2/s."""
    dz = grid.dz[:, None, None]
    return ((f["u-velocity"] * grid.mask * dz).sum(axis=0),
            (f["v-velocity"] * grid.mask * dz).sum(axis=0))


def circulation(grid, fx, fy, region):
    """The circulation (counter-clockwise) of the centre vector (FX, FY)
    around the boundary of REGION (cells), in the unit of F times cm: the
    sum over its cells of D(Gy) along the row minus D(Gx) along the column,
    with Gx = FX times the cell's width, Gy = FY times its height and D the
    fourth-order centred difference (8 (G(+1) - G(-1)) - (G(+2) - G(-2))) / 12
    (zero beyond the walls).  Every face inside the region cancels, so the
    boundary faces count with the model's fourth-order face value of G: the
    area integral of the discrete curl.  D along the row and D along the
    column commute, and the model's pressure differences are the same D, so
    the pressure force integrated over a flat bottom, a gradient, has none."""
    return float(curl_area(grid, fx, fy)[region].sum())


def curl_area(grid, fx, fy):
    """The discrete curl of (FX, FY) of every cell times its area (see
    circulation)."""
    gx = fx * grid.dx[:, None]
    gy = fy * grid.dy
    pad = np.zeros((grid.ny + 4, grid.nx))
    pad[2:-2] = gx
    dgx = (8.0 * (pad[3:-1] - pad[1:-3]) - (pad[4:] - pad[:-4])) / 12.0
    dgy = (8.0 * (np.roll(gy, -1, axis=1) - np.roll(gy, 1, axis=1))
           - (np.roll(gy, -2, axis=1) - np.roll(gy, 2, axis=1))) / 12.0
    return dgy - dgx


def closed_region(grid, psi, lon, lat, level=None):
    """The cells inside the closed streamline around the extremum of the
    streamfunction nearest (LON, LAT): from the cell nearest that point the
    walk goes downhill (or uphill) in the cell-centre values of PSI to the
    extremum; the region is the connected set of cells (through their faces,
    periodic in longitude) around it where PSI lies beyond LEVEL, by default
    half the extremum.  Returns (region, extremum, level, its lon, lat),
    PSI values in the unit of PSI."""
    pc = 0.25 * (psi[:-1] + psi[1:] + np.roll(psi[:-1], 1, axis=1) + np.roll(psi[1:], 1, axis=1))
    pc = np.where(grid.wet, pc, np.nan)
    dlon = (grid.lon[None, :] - lon + 180.0) % 360.0 - 180.0
    dist = dlon ** 2 + (grid.lat[:, None] - lat) ** 2
    j, i = np.unravel_index(int(np.nanargmin(np.where(grid.wet, dist, np.nan))), dist.shape)
    sign = -1.0 if pc[j, i] <= np.nanmedian(pc) else 1.0
    while True:                                   # steepest walk to the extremum
        best = (sign * pc[j, i], j, i)
        for jj, ii in ((j + 1, i), (j - 1, i), (j, (i + 1) % grid.nx), (j, (i - 1) % grid.nx),
                       (j + 1, (i + 1) % grid.nx), (j - 1, (i - 1) % grid.nx),
                       (j + 1, (i - 1) % grid.nx), (j - 1, (i + 1) % grid.nx)):
            if 0 <= jj < grid.ny and grid.wet[jj, ii] and sign * pc[jj, ii] > best[0]:
                best = (sign * pc[jj, ii], jj, ii)
        if best[1:] == (j, i):
            break
        j, i = best[1:]
    extreme = float(pc[j, i])
    if level is None:
        level = 0.5 * extreme
    inside = grid.wet & (sign * np.nan_to_num(pc, nan=-sign * np.inf) >= sign * level)
    region = np.zeros_like(inside)
    region[j, i] = inside[j, i]
    stack = [(j, i)]
    while stack:
        a, b = stack.pop()
        for aa, bb in ((a + 1, b), (a - 1, b), (a, (b + 1) % grid.nx), (a, (b - 1) % grid.nx)):
            if 0 <= aa < grid.ny and inside[aa, bb] and not region[aa, bb]:
                region[aa, bb] = True
                stack.append((aa, bb))
    return region, extreme, float(level), float(grid.lon[i]), float(grid.lat[j])


def vorticity_budget(grid, f, region, drag=DRAG, dt=DT):
    """The terms of the barotropic vorticity budget of REGION: {term: rho0
    times the area mean of the curl of its depth-integrated force, N/m^3},
    with "sum" and the region's area in km^2 ("area")."""
    area = float((grid.area * region).sum())
    # cm/s^2 times g/cm^3 is 10 N/m^3
    scale = 10.0 * RHO0 / area
    out = {}
    for key, (fx, fy) in column_forces(grid, f, drag, dt).items():
        out[key] = circulation(grid, fx, fy, region) * scale
    out["sum"] = sum(out[k] for k, _ in BUDGET_TERMS)
    out["area"] = area * 1.0e-10
    return out


def budget_tendency(grid, before, after, region, interval):
    """The tendency of the circulation of the depth-integrated flow around
    REGION from two of its states (or monthly means), each (Mx, My) of
    transport_per_width, INTERVAL seconds apart, in the unit of
    vorticity_budget."""
    area = float((grid.area * region).sum())
    c = [circulation(grid, mx, my, region) for mx, my in (before, after)]
    return 10.0 * RHO0 * (c[1] - c[0]) / interval / area


def budget_text(b, region_line):
    lines = [region_line,
             "  rho0 x area-mean curl of each depth-integrated force, 1e-7 N/m^3 "
             "(counter-clockwise positive):"]
    for key, label in BUDGET_TERMS + [("sum", "sum of the above")]:
        lines.append("    %-34s %10.4f" % (label, b[key] * 1.0e7))
    if "tendency" in b:
        lines.append("    %-34s %10.4f" % ("tendency (neighbouring months)", b["tendency"] * 1.0e7))
        lines.append("    %-34s %10.4f" % ("residual (advection, transients)",
                                          (b["tendency"] - b["sum"]) * 1.0e7))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# Numbers
# ---------------------------------------------------------------------------

def numbers(grid, f):
    """The summary's numbers of one month, a dict in display units."""
    vol = grid.vol
    vtot = vol.sum()
    t, s, u, v = f["temperature"], f["salinity"], f["u-velocity"], f["v-velocity"]
    ke = 0.5 * (u * u + v * v)                        # cm^2/s^2
    out = {
        "t_mean": float((t * vol).sum() / vtot),
        "s_mean": float((s * vol).sum() / vtot),
        "ke_mean": float((ke * vol).sum() / vtot),                   # cm^2/s^2
        "ke_total": float(RHO0 * (ke * vol).sum() * 1.0e-7),        # J
    }
    speed = np.sqrt(u * u + v * v) * grid.mask
    k, j, i = np.unravel_index(int(np.argmax(speed)), speed.shape)
    out.update(vmax=float(speed[k, j, i]) / 100.0, vmax_lon=float(grid.lon[i]),
               vmax_lat=float(grid.lat[j]), vmax_depth=float(grid.lev_c[k]) / 100.0)
    j, i = np.unravel_index(int(np.argmax(speed[0])), speed[0].shape)
    out.update(smax=float(speed[0, j, i]) / 100.0, smax_lon=float(grid.lon[i]),
               smax_lat=float(grid.lat[j]))
    fe, fn, divmax = barotropic_transports(grid, u, v)
    psi = streamfunction(grid, fe)
    out.update(channel=float(psi[-1].mean()) / SV, closure=closure(psi, fn) / SV,
               divergence=divmax / SV)
    sst = t[0][grid.wet]
    out.update(sst_min=float(sst.min()), sst_max=float(sst.max()))
    hb = f["hblt"][grid.wet] / 100.0
    out.update(mld_max=float(hb.max()))
    share, rms_a, rms_v, depth = gridscale_share(grid, v)
    out.update(v2grid=share, v2grid_rms=rms_a, v_rms=rms_v, v2grid_depth=depth / 100.0)
    return out, psi


SUMMARY = [
    # key, label, format, unit
    ("t_mean", "volume-mean temperature", "%.6f", "degree C"),
    ("s_mean", "volume-mean salinity", "%.6f", "psu"),
    ("ke_mean", "volume-mean kinetic energy", "%.6e", "cm^2/s^2"),
    ("ke_total", "kinetic energy (rho0 = 1 g/cm^3)", "%.6e", "J"),
    ("sst_min", "sea-surface temperature min", "%.4f", "degree C"),
    ("sst_max", "sea-surface temperature max", "%.4f", "degree C"),
    ("smax", "largest surface speed", "%.6f", "m/s"),
    ("vmax", "largest speed, all levels", "%.6f", "m/s"),
    ("channel", "circumpolar channel transport", "%.6f", "Sv"),
    ("mld_max", "deepest boundary layer", "%.2f", "m"),
    ("v2grid", "two-grid share of deep v variance", "%.4f", ""),
    ("closure", "streamfunction closure mismatch", "%.3e", "Sv"),
]


def summary_text(path, ym, n):
    lines = ["%s: year %d, month %d (monthly mean)" % (path, ym[0], ym[1])]
    for key, label, fmt, unit in SUMMARY:
        extra = ""
        if key == "smax":
            extra = "  at %.3f E %.3f N" % (n["smax_lon"], n["smax_lat"])
        if key == "vmax":
            extra = "  at %.3f E %.3f N %.1f m" % (n["vmax_lon"], n["vmax_lat"], n["vmax_depth"])
        if key == "v2grid":
            extra = " at %.1f m (rms %.4f of %.4f cm/s)" % (n["v2grid_depth"], n["v2grid_rms"],
                                                         n["v_rms"])
        lines.append("  %-34s %s %s%s" % (label, fmt % n[key], unit, extra))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# Pictures
# ---------------------------------------------------------------------------

def plt_module():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def edges(c):
    d = np.diff(c)
    return np.concatenate([[c[0] - 0.5 * d[0]], c[:-1] + 0.5 * d, [c[-1] + 0.5 * d[-1]]])


def map_png(plt, grid, field, title, unit, path, cmap="viridis", vel=None, corners=False):
    fig, ax = plt.subplots(figsize=(8.0, 4.2), dpi=80)
    if corners:
        # values on the cell corners: their own grid, land where all four cells are land
        lat_e = np.concatenate([[grid.lat[0] - 0.5 * (grid.lat[1] - grid.lat[0])],
                                grid.lat + 0.5 * (grid.lat[1] - grid.lat[0])])
        lon_e = grid.lon + 0.5 * (grid.lon[1] - grid.lon[0])
        ax_lat, ax_lon = edges(lat_e), edges(lon_e)
        land = np.ones(field.shape, dtype=bool)
        wp = np.zeros((grid.ny + 2, grid.nx), dtype=bool)
        wp[1:-1] = grid.wet
        for a in (wp[:-1], wp[1:]):
            land &= ~a
            land &= ~np.roll(a, -1, axis=1)
    else:
        ax_lat, ax_lon = edges(grid.lat), edges(grid.lon)
        land = ~grid.wet
    m = np.ma.masked_array(field, mask=land)
    pc = ax.pcolormesh(ax_lon, ax_lat, m, cmap=cmap, shading="flat")
    if corners:
        lev = np.linspace(m.min(), m.max(), 15)
        if lev[-1] > lev[0]:
            lat_e2 = 0.5 * (ax_lat[:-1] + ax_lat[1:])
            lon_e2 = 0.5 * (ax_lon[:-1] + ax_lon[1:])
            ax.contour(lon_e2, lat_e2, m, levels=lev, colors="k", linewidths=0.4)
    if vel is not None:
        u, v = vel
        sj, si = max(1, grid.ny // 24), max(1, grid.nx // 40)
        uu, vv = u[::sj, ::si], v[::sj, ::si]
        sp = np.hypot(uu, vv)
        ok = (sp > 0) & grid.wet[::sj, ::si]
        lon2, lat2 = np.meshgrid(grid.lon[::si], grid.lat[::sj])
        ax.quiver(lon2[ok], lat2[ok], (uu / np.where(sp > 0, sp, 1))[ok],
                  (vv / np.where(sp > 0, sp, 1))[ok], color="w", scale=60, width=0.002,
                  headwidth=4)
    ax.set_facecolor("0.6")
    ax.set_xlabel("longitude (degrees E)")
    ax.set_ylabel("latitude (degrees N)")
    ax.set_title(title, fontsize=10)
    fig.colorbar(pc, ax=ax, label=unit, shrink=0.9)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def section_png(plt, grid, t, title, path):
    w = grid.mask * grid.dx[None, :, None]
    n = w.sum(axis=2)
    zm = np.ma.masked_array((t * w).sum(axis=2) / np.where(n > 0, n, 1), mask=n == 0)
    fig, ax = plt.subplots(figsize=(8.0, 4.2), dpi=80)
    pc = ax.pcolormesh(edges(grid.lat), grid.lev_f / 100.0, zm, cmap="RdYlBu_r", shading="flat")
    ax.contour(grid.lat, grid.lev_c / 100.0, zm, levels=np.arange(0, 30, 2), colors="k",
               linewidths=0.4)
    ax.invert_yaxis()
    ax.set_facecolor("0.6")
    ax.set_xlabel("latitude (degrees N)")
    ax.set_ylabel("depth (m)")
    ax.set_title(title, fontsize=10)
    fig.colorbar(pc, ax=ax, label="degree C", shrink=0.9)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def pictures(grid, f, psi, ym, out):
    plt = plt_module()
    tag = "%04d%02d" % ym
    when = "year %d month %d" % ym
    u0, v0 = f["u-velocity"][0], f["v-velocity"][0]
    made = []

    def name(what):
        p = os.path.join(out, "%s_%s.png" % (what, tag))
        made.append(p)
        return p

    map_png(plt, grid, f["temperature"][0], "Sea-surface temperature (level 1), " + when,
            "degree C", name("sst"), cmap="RdYlBu_r")
    map_png(plt, grid, f["salinity"][0], "Sea-surface salinity (level 1), " + when, "psu",
            name("sss"), cmap="viridis")
    map_png(plt, grid, np.hypot(u0, v0) / 100.0,
            "Surface speed and direction (level 1), " + when, "m/s", name("speed"),
            cmap="magma", vel=(u0, v0))
    map_png(plt, grid, psi / SV, "Barotropic streamfunction (eastward transport from the "
            "south), " + when, "Sv", name("psi"), cmap="RdBu_r", corners=True)
    map_png(plt, grid, f["hblt"] / 100.0, "Mixed-layer depth (KPP boundary layer), " + when,
            "m", name("mld"), cmap="viridis_r")
    section_png(plt, grid, f["temperature"], "Zonal-mean temperature, " + when, name("tsection"))
    return made


# ---------------------------------------------------------------------------
# The two forms
# ---------------------------------------------------------------------------

def one_file(path, out, budget=None):
    ym = month_of(path)
    grid = Grid(os.path.join(os.path.dirname(os.path.abspath(path)), "topo.nc"))
    f = read_month(path, grid, FIELDS + (BUDGET_FIELDS if budget else ()))
    n, psi = numbers(grid, f)
    text = summary_text(path, ym, n)
    if budget:
        region, extreme, level, lon, lat = closed_region(grid, psi / SV, *budget)
        b = vorticity_budget(grid, f, region)
        text += budget_text(b, "barotropic vorticity budget of the %d cells inside psi = %.2f Sv "
                            "around %.2f Sv at %.3f E %.3f N (%.0f km^2)"
                            % (int(region.sum()), level, extreme, lon, lat, b["area"]))
    sys.stdout.write(text)
    with open(os.path.join(out, "summary_%04d%02d.txt" % ym), "w") as fh:
        fh.write(text)
    for p in pictures(grid, f, psi, ym, out):
        print("  wrote", p)


COLUMNS = ["year", "month", "t_mean", "s_mean", "ke_mean", "ke_total", "sst_min", "sst_max",
           "smax", "smax_lon", "smax_lat", "vmax", "vmax_lon", "vmax_lat", "vmax_depth",
           "channel", "mld_max", "closure", "v2grid", "v2grid_rms", "v_rms"]
HEADER = ["year", "month", "T_mean_degC", "S_mean_psu", "KE_mean_cm2_s2", "KE_total_J",
          "SST_min_degC", "SST_max_degC", "surface_speed_max_m_s", "lon_E", "lat_N",
          "speed_max_m_s", "lon_E", "lat_N", "depth_m", "channel_transport_Sv",
          "boundary_layer_max_m", "closure_Sv", "deep_v_two_grid_share",
          "deep_v_two_grid_rms_cm_s", "deep_v_rms_cm_s"]


def series(top, out):
    files = sorted(glob.glob(os.path.join(top, "data_[0-9][0-9][0-9][0-9][0-9][0-9].nc")))
    if not files:
        raise Failure("%s: no history files data_YYYYMM.nc" % top)
    grid = Grid(os.path.join(top, "topo.nc"))
    rows = []
    for p in files:
        ym = month_of(p)
        n, _ = numbers(grid, read_month(p, grid))
        n["year"], n["month"] = ym
        rows.append(n)
        print("%04d-%02d  T %.6f C  S %.6f psu  KE %.6e cm^2/s^2  channel %.3f Sv  "
              "deep v two-grid share %.4f"
              % (ym[0], ym[1], n["t_mean"], n["s_mean"], n["ke_mean"], n["channel"],
                 n["v2grid"]))
    csv = os.path.join(out, "series.csv")
    with open(csv, "w") as fh:
        fh.write(",".join(HEADER) + "\n")
        for n in rows:
            fh.write(",".join("%d" % n[c] if c in ("year", "month") else "%.9g" % n[c]
                              for c in COLUMNS) + "\n")
    print("  wrote", csv)
    plt = plt_module()
    x = np.array([12 * (n["year"] - 1) + n["month"] for n in rows])
    fig, axs = plt.subplots(3, 2, figsize=(8.0, 7.0), dpi=80, sharex=True)
    panels = [("t_mean", "volume-mean T (degree C)"), ("s_mean", "volume-mean S (psu)"),
              ("ke_mean", "volume-mean KE (cm^2/s^2)"), ("channel", "channel transport (Sv)"),
              ("v2grid", "two-grid share of the variance of v at %.0f m"
               % rows[0]["v2grid_depth"])]
    axs.flat[-1].set_visible(False)
    for ax, (key, label) in zip(axs.flat, panels):
        ax.plot(x, [n[key] for n in rows], "o-")
        ax.set_title(label, fontsize=10)
        ax.ticklabel_format(axis="y", useOffset=False)
        ax.grid(alpha=0.3)
    for ax in (axs[2, 0], axs[1, 1]):
        ax.set_xlabel("month since the cold start")
        ax.xaxis.set_tick_params(labelbottom=True)
    fig.suptitle("%s: %d monthly means" % (top, len(rows)), fontsize=10)
    fig.tight_layout()
    png = os.path.join(out, "series.png")
    fig.savefig(png)
    plt.close(fig)
    print("  wrote", png)


def main(argv):
    p = argparse.ArgumentParser(
        prog="quicklook",
        description="Pictures and numbers of the monthly history files "
                    "(coordinates from topo.nc beside them).")
    p.add_argument("file", nargs="?", help="one history file data_YYYYMM.nc")
    p.add_argument("--series", metavar="DIR",
                   help="every history file of the output directory DIR, month by month")
    p.add_argument("--budget", nargs=2, type=float, metavar=("LON", "LAT"),
                   help="with one file: the barotropic vorticity budget of the closed "
                        "streamline around the streamfunction's extremum nearest LON E, "
                        "LAT N (half the extremum)")
    p.add_argument("--out", metavar="DIR", default=".",
                   help="directory for the pictures and tables, made if it does not "
                        "exist [default .]")
    a = p.parse_args(argv)
    if (a.file is None) == (a.series is None):
        p.error("give one history file or --series DIR")
    if a.budget and a.series:
        p.error("--budget goes with one history file")
    try:
        try:
            os.makedirs(a.out, exist_ok=True)
        except OSError as e:
            raise Failure("%s: cannot make the output directory (%s)" % (a.out, e.strerror))
        if a.series:
            series(a.series, a.out)
        else:
            one_file(a.file, a.out, a.budget)
    except Failure as e:
        print("quicklook: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
