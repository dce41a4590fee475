#!/usr/bin/python3
"""The start-up of the model on 24 processes: a cold start of one step on the
generated idealised case writes the run header to every log file, the
initial-state file and the topography file as the inputs dictate; bad input
stops the run with a message naming it and status 1.

    test_startup.py BUILD_DIR SOURCE_DIR
"""

import os
import time

import numpy as np
import netCDF4

import e2e
from e2e import check

W12 = float(np.float32(1.0) / np.float32(12.0))  # 0.0833333358168602
T0 = time.time()


def stamp(what):
    print("%8.1f s  %s" % (time.time() - T0, what), flush=True)


def load(path, mode="r"):
    ds = netCDF4.Dataset(path, mode)
    ds.set_auto_mask(False)
    return ds


def run_model(case):
    return e2e.launch(case, timeout=1200)


def interior(a, nx=82, ny=50):
    """Global interior (..., 288, 320) of tiles side by side with their halos."""
    lead = a.shape[:-2]
    t = a.reshape(lead + (6, ny, 4, nx))[..., 1:49, :, 1:81]
    return t.reshape(lead + (288, 320))


def tile(a, px, py, nx=82, ny=50):
    return a[..., ny * py:ny * (py + 1), nx * px:nx * (px + 1)]


def f73(v):
    s = "%.3f" % v
    return s.rjust(7) if len(s) <= 7 else "*" * 7


def e92(v):
    return " " + ("%.2E" % v).rjust(9)


def cold_start(case):
    data = os.path.join(case, "prepglo", "data")
    rc, out = run_model(case)
    stamp("cold start run")
    check(rc == 0, "cold start exits with status 0 (got %d)" % rc)
    if rc != 0:
        print(out)
        return
    lines = [l for l in out.splitlines() if l.strip() and not l.startswith("-")]

    rd = load(os.path.join(data, "rundata.nc"))
    zk = load(os.path.join(data, "zkb.nc"))
    sc = lambda n: rd[n][0].item()
    daodt = sc("daodt")

    # ---- standard output: solver choice, months in order, then the land fill
    months = [l for l in lines if l.endswith(" in bounds")]
    check(months == ["month%3d in bounds" % m for m in range(1, 13)], "month lines %r" % months)
    order = [" bi-cgstab solver", "month  1 in bounds", "month 12 in bounds", " write ncf initial"]
    check(all(l in lines for l in order) and
          sorted(lines.index(l) for l in order) == [lines.index(l) for l in order],
          "solver, month and initial-state lines in this order")
    first = [l.split() for l in lines if l.startswith(" mxit,itf,days")]
    check(len(first) == 1 and [int(first[0][1]), int(first[0][2]), float(first[0][3])] == [1, 0, 0.0],
          "the line before the first step %r" % first)

    # ---- the run header of every log file
    tlz = zk["tlz"][0].item()
    hdr = ["case " + rd["case"][:5].tobytes().decode() + " (" +
           rd["describ"][:63].tobytes().decode().ljust(63) + ")",
           "----------", " lrstrt   mxit   i0   j0   k0 ktrm",
           "%9d%9d%5d%5d%5d%5d" % (sc("lrstrt"), sc("mxit"), 82, 50, 41, sc("ktrm")), "",
           "        dt      fltw       tlz",
           "".join(e92(v) for v in (sc("dt"), sc("fltw"), tlz)), "",
           "       g       dm0       de0      dmz0      rzmx      drag",
           "".join(e92(sc(n)) for n in ("g", "dm0", "de0", "dmz0", "rzmx", "drag"))]
    for px in range(4):
        for py in range(6):
            with open(os.path.join(case, "data", "glo%03d_%03d" % (px, py))) as f:
                got = f.read().splitlines()
            check(got[:10] == hdr, "log header of %d,%d:\n%s\nexpected\n%s" % (px, py, got, hdr))

    # ---- inputs as the model sees them
    kbt = zk["kb"][:]                                   # (300, 328) tiles with halo
    kb = interior(kbt)
    inn = interior(zk["in"][:])                         # (40, 288, 320)
    iw = interior(zk["iw"][:])
    z = zk["z"][:]
    ydeg = rd["ydeg"][:].reshape(6, 50)
    lat = ydeg[:, 1:49].reshape(288)
    xdeg = rd["xdeg"][:].reshape(4, 82)
    lon = xdeg[:, 1:81].reshape(320)
    ev = load(os.path.join(data, "annualevitus.nc"))
    wi = load(os.path.join(data, "winds.nc"))

    topo = load(os.path.join(case, "..", "output", "topo.nc"))
    init = load(os.path.join(case, "data", "initial.nc"))
    check([(d.name, len(d)) for d in init.dimensions.values()] ==
          [("level", 40), ("latitude", 288), ("longitude", 320)], "initial.nc dimensions")
    check(init["ti"].dimensions == ("longitude", "latitude", "level"), "ti level fastest")
    check([(d.name, len(d)) for d in topo.dimensions.values()] ==
          [("level-center", 40), ("level-face", 41), ("latitude", 288), ("longitude", 320),
           ("month", 12)], "topo.nc dimensions")
    check(init.file_format == "NETCDF3_64BIT_OFFSET" and topo.file_format == "NETCDF3_64BIT_OFFSET",
          "64-bit-offset files")

    # Grid and masks round-trip.
    check(np.array_equal(topo["lev_c"][:], z[1::2]) and np.array_equal(topo["lev_f"][:], z[0::2]),
          "level depths")
    check(np.array_equal(topo["lat"][:], lat) and np.array_equal(topo["lon"][:], lon), "lat, lon")
    check(topo["kb"].dtype == np.int32 and np.array_equal(topo["kb"][:], kb), "kb")
    check(np.array_equal(topo["mask"][:], inn), "mask")
    check(np.array_equal(topo["mask_w"][:], iw), "mask_w")

    # Wind stress in dyne/cm^2, land exactly 0.
    for name, src in (("taux", "tauxs"), ("tauy", "tauys")):
        got = topo[name][:]
        want = 10.0 * inn[0] * wi[src][:]
        check(np.array_equal(got, want), name + " = 10 x IN x input")
        check(np.all(got[:, inn[0] == 0] == 0.0), name + " is 0 over land")
    check(np.any(topo["taux"][:] != 0.0), "taux not all zero")

    # Climatology: monthly as read (surface salinity floored at 33), annual
    # means summed month by month with the single-precision 1/12.
    sann = np.zeros((40, 300, 328))
    tann = np.zeros((40, 300, 328))
    jan = {}
    for m in range(12):
        s = ev["s1_data"][m]
        t = ev["t1_data"][m]
        sann = sann + s * W12
        tann = tann + t * W12
        sf = s.copy()
        sf[0] = np.maximum(33.0, sf[0])
        check(np.array_equal(topo["sclis"][m], interior(sf)), "sclis month %d" % (m + 1))
        check(np.array_equal(topo["tclis"][m], interior(t)), "tclis month %d" % (m + 1))
        if m == 0:
            jan = {"s": sf, "t": t}
    check(np.array_equal(init["ti"][:], interior(tann).transpose(2, 1, 0)), "initial ti")
    check(np.array_equal(init["si"][:], interior(sann).transpose(2, 1, 0)), "initial si")

    # Restoring weights: 90 days, no salinity or sub-surface restoring at or
    # next to land and one-level columns, polar sponges tapered by rows.
    W = 1.0 / (90.0 * daodt)
    check(np.all(topo["t_nudge"][:] == W), "t_nudge")
    kg = kbt.reshape(6, 50, 4, 82)
    low = kg <= 1
    near = (low[:, 1:49, :, 1:81] | low[:, 0:48, :, 1:81] | low[:, 2:50, :, 1:81] |
            low[:, 1:49, :, 0:80] | low[:, 1:49, :, 2:82]).reshape(288, 320)
    check(np.array_equal(topo["s_nudge"][:], np.where(near, 0.0, W)), "s_nudge")
    dl = (ydeg[:, 1:49] - ydeg[:, 0:48]).reshape(288)
    sponge = np.where((lat >= 83.0) | (lat <= -69.5), W,
                      np.where(lat >= 81.0, np.exp(-0.275 * np.abs((lat - 83.0) / dl)) * W,
                               np.where(lat <= -67.5,
                                        np.exp(-0.275 * np.abs((lat + 69.5) / dl)) * W, 0.0)))
    want = np.where(near, 0.0, sponge[:, None])
    hm = topo["hmean_nudge"][:]
    check(np.allclose(hm, want[None], rtol=1e-15, atol=0.0), "hmean_nudge")

    # The land fill of process 0: land points of levels 1 and 2 of the January
    # state take the mean of their four neighbours; the wall row below holds
    # the annual mean.
    for k in (1, 2):
        t1 = tile(jan["t"][k - 1], 0, 0).copy()
        s1 = tile(jan["s"][k - 1], 0, 0).copy()
        t1[0] = tile(tann[k - 1], 0, 0)[0]
        s1[0] = tile(sann[k - 1], 0, 0)[0]
        land = tile(zk["in"][k - 1], 0, 0)[1:49, 1:81] == 0
        ext = []
        for f in (t1, s1):
            mean = (f[1:49, 2:82] + f[1:49, 0:80] + f[0:48, 1:81] + f[2:50, 1:81]) * 0.25
            v = mean[land]
            ext += [v.min(), v.max()] if v.size else [1.0e8, -1.0e8]
        want = "n,k,tmin,tmax,smin,smax:%5d%3d" % (1, k) + "".join(f73(x) for x in ext)
        check(want in lines, "land fill line %r" % want)
    for ds in (rd, zk, ev, wi, topo, init):
        ds.close()


def expect_stop(case, what, *needles):
    """A run that must stop with status 1 and one line naming the fault."""
    for d in ("data",):
        for n in os.listdir(os.path.join(case, d)):
            os.remove(os.path.join(case, d, n))
    rc, out = run_model(case)
    stamp(what)
    check(rc == 1, "%s: exit status 1 (got %d)" % (what, rc))
    hits = [l for l in out.splitlines() if all(n in l for n in needles)]
    check(len(hits) == 1, "%s: one line naming %s in\n%s" % (what, needles, out))
    check(not os.path.exists(os.path.join(case, "data", "initial.nc")),
          "%s: stops before initial.nc" % what)
    check(len([n for n in os.listdir(os.path.join(case, "data")) if n.startswith("glo")]) == 24,
          "%s: log files opened" % what)


def set_var(path, name, value, index=0):
    ds = load(path, "a")
    v = ds[name]
    a = v[:]
    a.flat[index] = value
    v[:] = a
    e2e.restamp(ds, name)
    ds.close()


def bad_inputs(case):
    data = os.path.join(case, "prepglo", "data")
    rundata = os.path.join(data, "rundata.nc")

    set_var(rundata, "lsolver", 3)
    expect_stop(case, "lsolver = 3", "lsolver=", "3", "(incorrect solver)")
    set_var(rundata, "lsolver", 2)

    set_var(rundata, "daodt", 0.5)
    expect_stop(case, "daodt = 0.5", "daodt", "rundata.nc")
    set_var(rundata, "daodt", 48.0)

    winds = os.path.join(data, "winds.nc")
    os.rename(winds, winds + ".away")
    expect_stop(case, "missing file", "prepglo/data/winds.nc", "open")
    os.rename(winds + ".away", winds)

    # A file without "hbk".
    wm = os.path.join(data, "windmix.nc")
    os.rename(wm, wm + ".orig")
    with load(wm + ".orig") as src, netCDF4.Dataset(wm, "w", format="NETCDF3_64BIT_OFFSET") as dst:
        for d in src.dimensions.values():
            dst.createDimension(d.name, len(d))
        v = dst.createVariable("vbk", src["vbk"].dtype, src["vbk"].dimensions)
        v[:] = src["vbk"][:]
    expect_stop(case, "missing variable", "prepglo/data/windmix.nc", "\"hbk\"", "not found")
    os.replace(wm + ".orig", wm)

    # "at" needs 49 rows per tile row: 294, not 288.
    evp = os.path.join(data, "evp.nc")
    os.rename(evp, evp + ".orig")
    with load(evp + ".orig") as src, netCDF4.Dataset(evp, "w", format="NETCDF3_64BIT_OFFSET") as dst:
        dst.createDimension("y288", 288)
        dst.createDimension("x320", 320)
        for n in ("al", "ar", "ab", "ac", "cl", "cb", "cc", "cr", "ct", "at"):
            dst.createVariable(n, "f8", ("y288", "x320"))[:] = src[n][:288, :320]
    expect_stop(case, "short variable", "prepglo/data/evp.nc", "\"at\"", "294")
    os.replace(evp + ".orig", evp)

    # KB beyond the 40 levels, at global interior point (101, 60) of the file.
    zkb = os.path.join(data, "zkb.nc")
    ds = load(zkb, "a")
    old = int(ds["kb"][60, 101])
    ds["kb"][60, 101] = 41
    e2e.restamp(ds, "kb")
    ds.close()
    expect_stop(case, "kb = 41", "kb", "41", "0..40")
    ds = load(zkb, "a")
    ds["kb"][60, 101] = old
    e2e.restamp(ds, "kb")
    ds.close()


def main():
    with e2e.tempdir("ocean-startup-") as tmp:
        case = os.path.join(tmp, "run", "case")
        e2e.make_case(case, "--mxit", "1", "--lsolver", "2")
        stamp("case generated")
        cold_start(case)
        stamp("cold start checked")
        for f in (os.path.join(case, "..", "output", "topo.nc"),
                  os.path.join(case, "data", "initial.nc")):
            if os.path.exists(f):
                os.remove(f)
        bad_inputs(case)
    e2e.finish("start-up checks passed")


main()
