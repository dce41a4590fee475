"""Forcing of the idealised case: the monthly temperature and salinity
climatology (zonally uniform), the zonal wind stress and the background
vertical mixing profiles."""

import numpy as np

from .eos import density
from .grid import NZ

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
    upper = density(temp[:, :-1], salt[:, :-1], zcm[None, 1:, None])
    lower = density(temp[:, 1:], salt[:, 1:], zcm[None, 1:, None])
    return bool(np.all(lower >= upper))


# Width (degrees of latitude) over which the winter strengthening of the stress
# changes hemisphere: tanh(lat / WINTER_WIDTH) is 0.995 at the trades' maximum
# (15 degrees) and within 2e-5 of 1 poleward of 30 degrees.
WINTER_WIDTH = 5.0


def wind_stress(lat, nowind=False):
    """Zonal stress (N/m^2) for the 12 months on the given latitudes, shape (12, n).
    Row m is the stress at the start of month m + 1 (day 30 m)."""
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
    # 20 % stronger in each hemisphere's winter; the factor passes smoothly
    # through 1 at the equator, so the stress and its curl are continuous there
    hemisphere = np.tanh(lat[None, :] / WINTER_WIDTH)
    winter = 1.0 + 0.2 * hemisphere * np.cos(2.0 * np.pi * (month - 0.5) / 12.0)
    return tau * winter


def mixing_profiles(z):
    """Background mixing (vbk, hbk) at the interior interfaces k = 1..39 (the
    bottom of level k), cm^2/s; Z as from grid.vertical_grid()."""
    zf = z[2:2 * NZ:2] / 100.0                     # interface depths, m
    hbk = 0.8 + (1.05 / np.pi) * np.arctan(4.5e-3 * (zf - 2500.0))
    vbk = np.full(NZ - 1, 1.0)
    return vbk, hbk
