"""Diagnostics of the mean flow: the face transports made free of divergence,
the barotropic streamfunction and its closure, the grid-scale part of the
deep v."""

import numpy as np

from .constants import DEEP_V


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
