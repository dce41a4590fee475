"""Horizontal and vertical grid of the idealised case and the tiling of the
24 tiles of the 4 x 6 process grid in the input files."""

import numpy as np

# Grid and decomposition.
NX, NY, NZ = 320, 288, 40          # global interior points, levels
PX, PY = 4, 6                      # process columns, process rows
TX, TY = NX // PX, NY // PY        # interior tile size 80 x 48
DLON = 1.125                       # degrees per column
DLAT = 0.5                         # degrees per row
LAT_S = -72.0                      # southern wall (northern wall at +72)
RADIUS = 6.37122e8                 # earth radius, cm
OMEGA = 7.292115e-5                # earth rotation, 1/s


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
