"""Pictures of one month on the model's latitude-longitude grid, land masked."""

import os

import numpy as np

from .constants import SV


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
