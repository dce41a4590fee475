#!/usr/bin/python3
"""tools/quicklook against numbers formed here from the files themselves.

1. A constructed history/topography pair: a zonal jet in a periodic channel
   over a bottom that deepens southward, a continent north of it and still
   water beside it.  The jet carries a transport known in closed form, which
   the streamfunction must give as the channel transport and on every coast
   of the northern land; an output directory that does not exist is made; a
   missing topography file, or an output path that is a file, ends the tool
   with status 1 and one line naming it.
2. The history file of a short run of the bundled case (one step per
   calendar day, 30 steps, so that a month ends): the printed volume means
   against the cell-volume-weighted means formed here, the largest surface
   speed and its place, the channel transport against the direct sum of the
   face transports through the section south of the western continent, the
   pictures, and the --series table of the same month; for the
   centre velocities of the last step, the channel transport against the
   transport of the model's own face velocities of that step (restart set);
   the vorticity budget of the channel's recirculation, from rest, against
   the change of the state the restart set holds.
3. The grid-scale share and the budget's operators on small grids against
   closed forms (see diagnostics()).
"""
import os
import re
import subprocess

import numpy as np

import e2e

TOOL = os.path.join(e2e.SRC, "tools", "quicklook")
R = 6.37122e8
TOL_FACES = 0.01     # the face transports rebuilt from the centre velocities, relative


def quicklook(*args):
    p = subprocess.run([TOOL, *map(str, args)], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=900)
    return p.returncode, p.stdout, p.stderr


def printed(out, label):
    """The number after LABEL in the summary."""
    m = re.search(re.escape(label) + r"\s+(\S+)", out)
    return float(m.group(1)) if m else float("nan")


def write_pair(top, nx=40, ny=30, lev_f=(0.0, 1000.0, 3000.0, 6000.0, 10000.0)):
    """A small topo.nc and data_000101.nc; returns the jet's transport (cm^3/s)
    and the volume-mean temperature."""
    from netCDF4 import Dataset
    nz = len(lev_f) - 1
    dlat = 120.0 / ny
    lat = -60.0 + dlat * (np.arange(ny) + 0.5)
    lon = (360.0 / nx) * (np.arange(nx) + 0.5)
    kb = np.zeros((ny, nx), dtype=np.int32)
    kb[2:6] = nz                     # deep southern half of the channel
    kb[6:10] = nz - 2                # shallower northern half
    kb[10:ny - 2] = 3                # basin north of the channel ...
    kb[10:ny - 2, :6] = 0            # ... with a continent on its western side
    lev = np.arange(1, nz + 1)
    mask = (lev[:, None, None] <= kb[None]).astype(np.int32)
    u = np.zeros((nz, ny, nx))
    v = np.zeros((nz, ny, nx))
    jet = 30.0 * np.sin(np.pi * (np.arange(2, 10) - 1.5) / 8.0)         # cm/s per row
    shear = np.array([1.0, 0.8, 0.5, 0.3])[:nz]                       # per level
    u[:, 2:10, :] = (shear[:, None] * jet[None, :])[:, :, None]
    u *= mask
    dz = np.diff(np.array(lev_f))
    dy = R * np.radians(dlat)
    transport = float(sum(u[k, j, 0] * dz[k] * dy for k in range(nz) for j in range(ny)))
    t = (20.0 - 0.002 * np.array(lev_f[:-1]))[:, None, None] + 0.0 * u
    s = 35.0 + 0.0 * u
    with Dataset(os.path.join(top, "topo.nc"), "w", format="NETCDF3_64BIT_OFFSET") as d:
        for name, n in (("level-center", nz), ("level-face", nz + 1), ("latitude", ny),
                        ("longitude", nx)):
            d.createDimension(name, n)
        centre = np.array(lev_f[:-1]) + 0.5 * dz
        d.createVariable("lev_c", "f8", ("level-center",))[:] = centre
        d.createVariable("lev_f", "f8", ("level-face",))[:] = lev_f
        d.createVariable("lat", "f8", ("latitude",))[:] = lat
        d.createVariable("lon", "f8", ("longitude",))[:] = lon
        d.createVariable("kb", "i4", ("latitude", "longitude"))[:] = kb
        d.createVariable("mask", "i4", ("level-center", "latitude", "longitude"))[:] = mask
    with Dataset(os.path.join(top, "data_000101.nc"), "w", format="NETCDF3_64BIT_OFFSET") as d:
        for name, n in (("level-center", nz), ("latitude", ny), ("longitude", nx)):
            d.createDimension(name, n)
        c = ("level-center", "latitude", "longitude")
        for name, val in (("u-velocity", u), ("v-velocity", v), ("temperature", t * mask),
                          ("salinity", s * mask)):
            d.createVariable(name, "f8", c)[:] = val
        d.createVariable("hblt", "f8", ("latitude", "longitude"))[:] = 2000.0 * (kb > 0)
    w = mask * dz[:, None, None] * np.cos(np.radians(lat))[None, :, None]
    return transport, float((t * w).sum() / w.sum())


def constructed():
    with e2e.tempdir("ocean-quicklook-pair-") as top:
        transport, mean_t = write_pair(top)
        rc, out, err = quicklook(os.path.join(top, "data_000101.nc"), "--out", top)
        print(out, err)
        if not e2e.check(rc == 0, "constructed pair: status %d" % rc):
            return
        got = printed(out, "circumpolar channel transport")
        e2e.check(abs(got * 1.0e12 - transport) <= 1.0e-7 * transport,
                  "jet transport: printed %.9f Sv, built %.9f Sv" % (got, transport / 1e12))
        e2e.check(printed(out, "streamfunction closure mismatch") <= 1.0e-9 * transport / 1e12,
                  "constructed pair: the streamfunction does not close")
        # the levels hold 20, 18, 14 and 8 C over 10, 20, 30 and 40 m: the
        # volume mean weights them by thickness and cell area
        e2e.check(abs(printed(out, "volume-mean temperature") - mean_t) <= 1e-6,
                  "constructed pair: volume-mean temperature %.6f, built %.6f"
                  % (printed(out, "volume-mean temperature"), mean_t))
        # --out: a directory that does not exist yet is made, parents
        # included; a path that cannot be one ends the tool with one line
        pics = os.path.join(top, "new", "pics")
        rc, out, err = quicklook(os.path.join(top, "data_000101.nc"), "--out", pics)
        e2e.check(rc == 0 and os.path.isfile(os.path.join(pics, "summary_000101.txt")),
                  "--out %s not made: status %d %s" % (pics, rc, err))
        rc, out, err = quicklook(os.path.join(top, "data_000101.nc"), "--out",
                                 os.path.join(top, "topo.nc"))
        lines = [l for l in (out + err).splitlines() if l.strip()]
        e2e.check(rc == 1 and len(lines) == 1 and "topo.nc" in lines[0],
                  "--out on a file: status %d, output %r" % (rc, lines))
        os.remove(os.path.join(top, "topo.nc"))
        rc, out, err = quicklook(os.path.join(top, "data_000101.nc"), "--out", top)
        lines = [l for l in (out + err).splitlines() if l.strip()]
        e2e.check(rc == 1 and len(lines) == 1 and "topo.nc" in lines[0],
                  "missing topo.nc: status %d, output %r" % (rc, lines))


def write_topo(path, kb, lev_f, lat, lon):
    from netCDF4 import Dataset
    nz = len(lev_f) - 1
    mask = (np.arange(1, nz + 1)[:, None, None] <= kb[None]).astype(np.int32)
    with Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as d:
        for name, n in (("level-center", nz), ("level-face", nz + 1), ("latitude", lat.size),
                        ("longitude", lon.size)):
            d.createDimension(name, n)
        d.createVariable("lev_c", "f8", ("level-center",))[:] = \
            0.5 * (np.array(lev_f[:-1]) + np.array(lev_f[1:]))
        d.createVariable("lev_f", "f8", ("level-face",))[:] = lev_f
        d.createVariable("lat", "f8", ("latitude",))[:] = lat
        d.createVariable("lon", "f8", ("longitude",))[:] = lon
        d.createVariable("kb", "i4", ("latitude", "longitude"))[:] = kb
        d.createVariable("mask", "i4", ("level-center", "latitude", "longitude"))[:] = mask
    return mask


def diagnostics():
    """The grid-scale share and the vorticity budget's operators on small grids
    against closed forms: a wave of phase step theta per column keeps
    sin^4(theta / 2) of its variance in the two-grid part; the pressure force
    integrated over a flat bottom is a gradient and has no curl, whatever the
    pressure; over a bottom that deepens southward a surface pressure that
    rises eastward gives the torque (p(east) - p(west)) (H(north) - H(south))
    of Stokes' theorem, and a zonal stress the circulation of the stress
    along the region's northern and southern edges."""
    import sys
    sys.path.insert(0, os.path.dirname(TOOL))
    import quicklook as ql
    nx, ny = 40, 30
    lat = -60.0 + 4.0 * (np.arange(ny) + 0.5)
    lon = 9.0 * (np.arange(nx) + 0.5)
    lev_f = (0.0, 1000.0, 3000.0, 6000.0, 10000.0)
    kb = np.full((ny, nx), 4)
    kb[[0, -1]] = 0                                    # walls of land
    kb[12:20, 30:36] = 0                               # an island
    with e2e.tempdir("ocean-quicklook-diag-") as top:
        path = os.path.join(top, "topo.nc")
        write_topo(path, kb, lev_f, lat, lon)
        grid = ql.Grid(path)
        i = np.arange(nx)[None, :]
        for steps in (20, 10, 1):                       # waves of 2, 4 and 40 columns
            v = np.zeros(grid.mask.shape)
            v[:, 2:8] = np.cos(2.0 * np.pi * steps * i / nx)
            share = ql.gridscale_share(grid, v, depth=500.0)[0]
            want = np.sin(np.pi * steps / nx) ** 4
            e2e.check(abs(share - want) <= 1e-12, "two-grid share of a wave of %d columns: %.12f, "
                      "not %.12f" % (nx // steps, share, want))
        rng = np.random.default_rng(5)
        box = np.zeros((ny, nx), dtype=bool)
        box[4:26, 5:25] = True                         # away from the island and the walls
        tau = np.zeros((ny, nx))
        zero = {"u-velocity": np.zeros(grid.mask.shape), "v-velocity": np.zeros(grid.mask.shape),
                "dmx": np.zeros(grid.mask.shape), "dmy": np.zeros(grid.mask.shape),
                "taux": tau, "tauy": tau}
        p = rng.normal(size=grid.mask.shape) * 1.0e3 * grid.mask
        flat = ql.column_forces(grid, dict(zero, pressure=p))["pressure"]
        torque = ql.circulation(grid, *flat, box)
        size = np.abs(flat[0] * grid.dx[:, None]).sum()
        e2e.check(abs(torque) <= 1e-12 * size, "flat bottom: pressure torque %.3e of %.3e"
                  % (torque, size))
        # deeper to the south: 4 wet levels south of row 15, 2 north of it
        kb2 = kb.copy()
        kb2[15:-1] = np.where(kb[15:-1] > 0, 2, 0)
        write_topo(path, kb2, lev_f, lat, lon)
        grid = ql.Grid(path)
        ps = 50.0 * lon[None, None, :] * (1.0 + 0.0 * grid.mask)   # dyne/cm^2, rises eastward
        hyd = 1.03 * 980.6 * grid.lev_c[:, None, None] * (1.0 + 0.0 * grid.mask)
        f = dict(zero, pressure=(ps + hyd) * grid.mask)
        f["taux"] = 0.1 + 0.02 * lat[:, None] + 0.0 * tau
        got = ql.column_forces(grid, f)
        torque = ql.circulation(grid, *got["pressure"], box)
        west, east = 0.5 * (lon[4] + lon[5]), 0.5 * (lon[24] + lon[25])
        h = grid.hu[:, 10]                            # wet depth of each row, 10000 or 3000 cm
        want = 50.0 * (east - west) * (h[25] - h[4])  # the rows beyond the edges are as deep
        e2e.check(abs(torque - want) <= 1e-9 * abs(want),
                  "pressure torque over the step: %.9e, Stokes %.9e" % (torque, want))
        # the wind's circulation: eastward along the southern edge of the
        # box, westward along the northern one, tau R cos(lat) dlon at each
        # (the face value (7 (a + b) - (c + d)) / 12 of point values is off by
        # the curvature times h^2 / 24, 7e-4 of the value on these 4-degree rows)
        wind = ql.circulation(grid, *got["wind"], box)
        edge = np.radians(np.array([lat[4] - 2.0, lat[25] + 2.0]))
        along = (0.1 + 0.02 * np.degrees(edge)) * R * np.cos(edge) * np.radians(east - west)
        want = along[0] - along[1]
        e2e.check(abs(wind - want) <= 1.5e-3 * abs(want), "wind circulation %.9e, along the edges "
                  "%.9e" % (wind, want))


def section_transport(u, topo):
    """Eastward transport (Sv) through the meridional section of east faces at
    the column nearest 290 E, from the southern wall to the first land north
    of the channel, with the model's fourth-order face values."""
    lon, lev_f, mask = topo["lon"], topo["lev_f"], topo["mask"]
    i = int(np.argmin(np.abs(lon - 290.0)))
    dz = np.diff(lev_f)
    dy = R * np.radians(topo["lat"][1] - topo["lat"][0])
    nx = lon.size
    east, east2 = (i + 1) % nx, (i + 2) % nx
    face = (7.0 * (u[:, :, i] + u[:, :, east]) - u[:, :, i - 1] - u[:, :, east2]) / 12.0
    face *= mask[:, :, i] * mask[:, :, (i + 1) % nx]
    col = (face * dz[:, None]).sum(axis=0) * dy
    wet = mask[0, :, i] * mask[0, :, (i + 1) % nx]
    j = int(np.nonzero(wet)[0][0])
    while j < wet.size and wet[j]:
        j += 1
    return col[:j].sum() / 1.0e12


def short_run():
    from netCDF4 import Dataset
    with e2e.tempdir("ocean-quicklook-run-") as top:
        case = os.path.join(top, "run")
        e2e.make_case(case, "--daodt", 1, "--mxit", 30)
        rc, out = e2e.launch(case, timeout=1500)
        if not e2e.check(rc == 0, "short run: status %d\n%s" % (rc, out[-2000:])):
            return
        output = os.path.join(top, "output")
        hist = os.path.join(output, "data_000101.nc")
        pics = os.path.join(top, "pics")
        os.mkdir(pics)
        rc, out, err = quicklook(hist, "--out", pics)
        print(out, err)
        if not e2e.check(rc == 0, "quicklook on the run's month: status %d" % rc):
            return
        topo = {}
        with Dataset(os.path.join(output, "topo.nc")) as d:
            for n in ("lat", "lon", "lev_f", "mask"):
                topo[n] = np.array(d.variables[n][...], dtype=np.float64)
        with Dataset(hist) as d:
            f = {n: np.array(d.variables[n][...]) for n in
                 ("temperature", "salinity", "u-velocity", "v-velocity")}
        # cell volumes: thickness x cos(latitude) (the radius and the column
        # width cancel in a mean)
        w = topo["mask"] * np.diff(topo["lev_f"])[:, None, None] \
            * np.cos(np.radians(topo["lat"]))[None, :, None]
        for label, name in (("volume-mean temperature", "temperature"),
                            ("volume-mean salinity", "salinity")):
            mean = (f[name] * w).sum() / w.sum()
            got = printed(out, label)
            e2e.check(abs(got - mean) <= 2.0e-6, "%s: printed %.6f, from the file %.8f"
                      % (label, got, mean))
        plain = f["temperature"][topo["mask"] > 0].mean()
        print("temperature: volume mean %.4f, mean of the wet cells %.4f" %
              (printed(out, "volume-mean temperature"), plain))
        sp = np.hypot(f["u-velocity"][0], f["v-velocity"][0]) * topo["mask"][0]
        j, i = np.unravel_index(int(np.argmax(sp)), sp.shape)
        m = re.search(r"largest surface speed\s+(\S+) m/s\s+at (\S+) E (\S+) N", out)
        e2e.check(m is not None and abs(float(m.group(1)) - sp[j, i] / 100.0) <= 1e-6
                  and abs(float(m.group(2)) - topo["lon"][i]) < 1e-3
                  and abs(float(m.group(3)) - topo["lat"][j]) < 1e-3,
                  "largest surface speed: %s, from the file %.6f m/s at %.3f E %.3f N"
                  % (m.group(0) if m else None, sp[j, i] / 100.0, topo["lon"][i], topo["lat"][j]))
        direct = section_transport(f["u-velocity"], topo)
        got = printed(out, "circumpolar channel transport")
        print("channel transport: streamfunction %.4f Sv, section at 290 E %.4f Sv" % (got, direct))
        e2e.check(abs(got - direct) <= 0.02 * abs(direct) + 0.01,
                  "channel transport %.4f Sv, direct section sum %.4f Sv" % (got, direct))
        e2e.check(printed(out, "streamfunction closure mismatch") <= 1.0e-6 * max(abs(got), 1.0),
                  "the streamfunction does not close on the coasts")
        for what in ("sst", "sss", "speed", "psi", "mld", "tsection"):
            png = os.path.join(pics, "%s_000101.png" % what)
            e2e.check(os.path.isfile(png) and os.path.getsize(png) > 5000, "picture %s" % png)
        rc, sout, serr = quicklook("--series", output, "--out", pics)
        print(sout, serr)
        e2e.check(rc == 0, "--series: status %d" % rc)
        with open(os.path.join(pics, "series.csv")) as fh:
            rows = [l.strip().split(",") for l in fh if l.strip()]
        e2e.check(len(rows) == 2 and rows[1][:2] == ["1", "1"]
                  and abs(float(rows[1][2]) - printed(out, "volume-mean temperature")) < 2e-6,
                  "series.csv: %r" % rows)
        e2e.check(os.path.getsize(os.path.join(pics, "series.png")) > 5000, "series.png")
        last_step(case, output, pics, topo)
        budget_from_rest(case, hist, pics)


def budget_from_rest(case, hist, pics):
    """The vorticity budget of the month against the model's own change of
    state: the run starts at rest, so the mean over its steps of the forces
    of the depth-integrated flow is its state at the end (restart set) over
    the time it took, up to the advection and the transient parts of drag
    and friction that means miss.  Over 30 steps two start-up terms that
    the file cannot hold are of the size of the others and are added from
    the restart set's surface pressure P0: each step's "pressure" holds the
    P0 of the step before (the mean lags by P0(end) / 30), and the Coriolis
    force of the step acts on the flow before that step's correction of P0,
    by f dt / 2 times the correction.  Checked around boxes over the ridge
    and slopes of the channel, in the flat South Pacific and over the
    western slope of the wide basin, and through the tool's --budget."""
    import sys
    sys.path.insert(0, os.path.dirname(TOOL))
    import quicklook as ql
    from netCDF4 import Dataset
    rc, out, err = quicklook(hist, "--budget", 343, -55.5, "--out", pics)
    print(out, err)
    e2e.check(rc == 0 and "bottom pressure torque" in out and "nan" not in out,
              "--budget: status %d" % rc)
    data = os.path.join(case, "data")
    grid = ql.Grid(os.path.join(os.path.dirname(hist), "topo.nc"))
    f = ql.read_month(hist, grid, ql.FIELDS + ql.BUDGET_FIELDS)
    steps, seconds = 30, 30 * 1800.0             # 30 steps of half the leapfrog interval
    # after the time filter the two last levels are u1 and ul: the steps'
    # increments over the leapfrog interval sum to their sum
    end = ql.transport_per_width(grid, {
        "u-velocity": 0.5 * (restart_field(data, "u1") + restart_field(data, "ul")),
        "v-velocity": 0.5 * (restart_field(data, "v1") + restart_field(data, "vl"))})
    with Dataset(os.path.join(data, "rerun.nc")) as d:
        p0 = np.array(d.variables["p0"][...], dtype=np.float64).T
    lag = ql.column_forces(grid, dict(f, pressure=p0[None] * grid.mask / steps))["pressure"]
    cor = 2.0 * ql.OMEGA * np.sin(np.radians(grid.lat))[:, None] * (0.5 * ql.DT)
    start = (lag[0] - cor * lag[1], lag[1] + cor * lag[0])
    for (w, e, s, n) in ((330, 355, -62, -50), (280, 360, -66, -40), (180, 260, -40, -10),
                         (45, 100, -30, -10)):
        box = ((grid.lon[None, :] >= w) & (grid.lon[None, :] <= e)
               & (grid.lat[:, None] >= s) & (grid.lat[:, None] <= n) & grid.wet)
        b = ql.vorticity_budget(grid, f, box)
        k = 10.0 * ql.RHO0 / float((grid.area * box).sum())
        extra = ql.circulation(grid, *start, box) * k
        tend = ql.circulation(grid, end[0] / seconds, end[1] / seconds, box) * k
        big = max(abs(b[key]) for key, _ in ql.BUDGET_TERMS)
        print("budget from rest, %d-%d E, %d to %d N, 1e-7 N/m^3: " % (w, e, s, n)
              + ", ".join("%s %.4f" % (key, b[key] * 1e7) for key, _ in ql.BUDGET_TERMS)
              + "; sum %.4f, start-up %.4f, tendency %.4f"
              % (b["sum"] * 1e7, extra * 1e7, tend * 1e7))
        e2e.check(abs(b["sum"] + extra - tend) <= 0.15 * big,
                  "budget from rest, %d-%d E, %d to %d N: sum %.4e and start-up %.4e against "
                  "the tendency %.4e (largest term %.4e)" % (w, e, s, n, b["sum"], extra, tend, big))


def restart_field(data, name):
    """A field of the restart set as (level, latitude, longitude)."""
    from netCDF4 import Dataset
    with Dataset(os.path.join(data, name + ".nc")) as d:
        v = next(iter(d.variables.values()))
        return np.array(v[...], dtype=np.float64).transpose(2, 1, 0)


def last_step(case, output, pics, topo):
    """The streamfunction from the centre velocities of the last step against
    the transport of the model's own face velocities of that step (restart
    set): the eastward transport through every meridian, the same for all of
    them where the faces conserve volume."""
    from netCDF4 import Dataset
    data = os.path.join(case, "data")
    mask = topo["mask"]
    iu = mask * np.roll(mask, -1, axis=2)
    face = restart_field(data, "uc") * iu
    dz = np.diff(topo["lev_f"])
    dy = R * np.radians(topo["lat"][1] - topo["lat"][0])
    through = (face * dz[:, None, None]).sum(axis=(0, 1)) * dy / 1.0e12    # per meridian, Sv
    print("model faces: eastward transport per meridian %.6f to %.6f Sv"
          % (through.min(), through.max()))
    one = os.path.join(pics, "step")
    os.mkdir(one)
    os.symlink(os.path.join(output, "topo.nc"), os.path.join(one, "topo.nc"))
    hist = os.path.join(one, "data_000102.nc")
    with Dataset(hist, "w", format="NETCDF3_64BIT_OFFSET") as d:
        for name, n in (("level-center", 40), ("latitude", 288), ("longitude", 320)):
            d.createDimension(name, n)
        c = ("level-center", "latitude", "longitude")
        for name, short in (("u-velocity", "u2"), ("v-velocity", "v2"), ("temperature", "t2"),
                            ("salinity", "s2")):
            d.createVariable(name, "f8", c)[:] = restart_field(data, short) * mask
        d.createVariable("hblt", "f8", ("latitude", "longitude"))[:] = 0.0
    rc, out, err = quicklook(hist, "--out", one)
    print(out, err)
    got = printed(out, "circumpolar channel transport")
    ref = float(np.median(through))
    e2e.check(rc == 0 and abs(got - ref) <= TOL_FACES * abs(ref),
              "channel transport from the centre velocities %.6f Sv, from the model's faces %.6f Sv"
              % (got, ref))


def main():
    constructed()
    diagnostics()
    short_run()
    e2e.finish()


if __name__ == "__main__":
    main()
