"""Land, coasts and the number of wet levels of every column."""

import numpy as np

from .grid import NX, NY, NZ, row_lat, col_lon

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


# Where the two ridges end (degrees of latitude): each stands at full height on
# the near side of its first latitude and tapers to nothing at its second, over
# 20 and 12 rows (at most 219 and 261 m from row to row), so that neither ends
# in a cliff along one row of the grid.
MID_RIDGE_END = (55.0, 65.0)         # |lat|, both hemispheres
CHANNEL_RIDGE_END = (-58.0, -52.0)   # lat, northward from the southern continent


def ridge_end(x, full, end):
    """The height factor of a ridge's end: 1 on the FULL side of x = FULL, 0 on
    the far side of x = END, and the raised cosine (1 + cos(pi s)) / 2 with
    s = (x - FULL) / (END - FULL) between them, so that the ridge comes down
    to the abyss over the whole of the taper, smooth at both of its ends."""
    s = (np.asarray(x, dtype=np.float64) - full) / (end - full)
    return np.where(s <= 0.0, 1.0, np.where(s >= 1.0, 0.0, 0.5 * (1.0 + np.cos(np.pi * s))))


def ridges(lat, lon):
    """The heights (m above the bottom they stand on) of the two ridges at the
    given latitudes and longitudes: the mid-ocean ridge along 330 E (2800 m,
    4 degrees wide, rising to 2200 m depth from the 5000 m abyss), at full
    height between 55 S and 55 N and gone poleward of 65 degrees, and the
    ridge across the circumpolar channel along 300 E (2000 m, 6 degrees wide),
    at full height from the southern continent to 58 S and gone north of 52 S."""
    mid = 2800.0 * np.exp(-((lon - 330.0) / 4.0) ** 2) * ridge_end(np.abs(lat), *MID_RIDGE_END)
    channel = (2000.0 * np.exp(-((lon - 300.0) / 6.0) ** 2)
               * ridge_end(lat, *CHANNEL_RIDGE_END))
    return mid, channel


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
        # the mid-ocean ridge and the channel's ridge, each tapered to nothing at its ends
        mid, channel = ridges(lat, lon)
        depth -= mid
        depth -= channel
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
