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
RHO0 = 1.0                # reference density of the momentum equations, g/cm^3
SV = 1.0e12               # 1 Sv = 10^6 m^3/s in cm^3/s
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


def read_month(path, grid):
    """The fields the quick look uses, (level, lat, lon) or (lat, lon), cgs."""
    out = {}
    with open_nc(path) as d:
        for name in ("temperature", "salinity", "u-velocity", "v-velocity", "hblt"):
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

def one_file(path, out):
    ym = month_of(path)
    grid = Grid(os.path.join(os.path.dirname(os.path.abspath(path)), "topo.nc"))
    f = read_month(path, grid)
    n, psi = numbers(grid, f)
    text = summary_text(path, ym, n)
    sys.stdout.write(text)
    with open(os.path.join(out, "summary_%04d%02d.txt" % ym), "w") as fh:
        fh.write(text)
    for p in pictures(grid, f, psi, ym, out):
        print("  wrote", p)


COLUMNS = ["year", "month", "t_mean", "s_mean", "ke_mean", "ke_total", "sst_min", "sst_max",
           "smax", "smax_lon", "smax_lat", "vmax", "vmax_lon", "vmax_lat", "vmax_depth",
           "channel", "mld_max", "closure"]
HEADER = ["year", "month", "T_mean_degC", "S_mean_psu", "KE_mean_cm2_s2", "KE_total_J",
          "SST_min_degC", "SST_max_degC", "surface_speed_max_m_s", "lon_E", "lat_N",
          "speed_max_m_s", "lon_E", "lat_N", "depth_m", "channel_transport_Sv",
          "boundary_layer_max_m", "closure_Sv"]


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
        print("%04d-%02d  T %.6f C  S %.6f psu  KE %.6e cm^2/s^2  channel %.3f Sv"
              % (ym[0], ym[1], n["t_mean"], n["s_mean"], n["ke_mean"], n["channel"]))
    csv = os.path.join(out, "series.csv")
    with open(csv, "w") as fh:
        fh.write(",".join(HEADER) + "\n")
        for n in rows:
            fh.write(",".join("%d" % n[c] if c in ("year", "month") else "%.9g" % n[c]
                              for c in COLUMNS) + "\n")
    print("  wrote", csv)
    plt = plt_module()
    x = np.array([12 * (n["year"] - 1) + n["month"] for n in rows])
    fig, axs = plt.subplots(2, 2, figsize=(8.0, 5.0), dpi=80, sharex=True)
    panels = [("t_mean", "volume-mean T (degree C)"), ("s_mean", "volume-mean S (psu)"),
              ("ke_mean", "volume-mean KE (cm^2/s^2)"), ("channel", "channel transport (Sv)")]
    for ax, (key, label) in zip(axs.flat, panels):
        ax.plot(x, [n[key] for n in rows], "o-")
        ax.set_title(label, fontsize=10)
        ax.ticklabel_format(axis="y", useOffset=False)
        ax.grid(alpha=0.3)
    for ax in axs[1]:
        ax.set_xlabel("month since the cold start")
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
    p.add_argument("--out", metavar="DIR", default=".",
                   help="directory for the pictures and tables, made if it does not "
                        "exist [default .]")
    a = p.parse_args(argv)
    if (a.file is None) == (a.series is None):
        p.error("give one history file or --series DIR")
    try:
        try:
            os.makedirs(a.out, exist_ok=True)
        except OSError as e:
            raise Failure("%s: cannot make the output directory (%s)" % (a.out, e.strerror))
        if a.series:
            series(a.series, a.out)
        else:
            one_file(a.file, a.out)
    except Failure as e:
        print("quicklook: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
