"""The barotropic vorticity budget of a region bounded by a closed streamline."""

import numpy as np

from .constants import DRAG, DT, OMEGA, RHO0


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
