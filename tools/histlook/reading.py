"""Input: the history and topography files, the grid and its masks."""

import os
import re

import numpy as np

from .constants import RADIUS


NAME = re.compile(r"data_(\d{4})(\d{2})\.nc$")


class Failure(Exception):
    """A condition that ends the tool with status 1 and one line."""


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
