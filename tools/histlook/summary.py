"""The summary's numbers of one month and their printed form."""

import numpy as np

from .constants import RHO0, SV
from .diagnostics import barotropic_transports, closure, gridscale_share, streamfunction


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
