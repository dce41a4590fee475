"""The input files of a run directory: the run configuration rundata.nc and
the field files windmix.nc, zkb.nc, winds.nc, evp.nc, annualevitus.nc, all
64-bit-offset netCDF with the tiles side by side, every variable with its
checksum (casegen.checksum), which the model checks."""

import os

import numpy as np
import netCDF4

from . import checksum, forcing, geometry, solver
from .grid import NX, NY, NZ, PX, PY, metric_rows, row_lat, tiled_cols, tiled_rows, \
    vertical_grid
from .settings import SETTINGS

FMT = "NETCDF3_64BIT_OFFSET"


def new_file(path):
    ds = netCDF4.Dataset(path, "w", format=FMT)
    ds.set_fill_off()
    ds.title = "idealised global ocean: " + os.path.basename(path)
    return ds


def create(ds, name, dtype, dims):
    """A new variable, its checksum attribute held for close."""
    return checksum.placeholder(ds.createVariable(name, dtype, dims))


def close(ds):
    """Every variable's checksum (casegen.checksum) set from what the file
    holds, then the file closed."""
    checksum.stamp(ds)
    ds.close()


def write_rundata(path, cfg, metrics):
    """The settings of cfg in the order of the model's table, then the metric rows."""
    ds = new_file(path)
    ds.createDimension("one", 1)
    for s in SETTINGS:
        if s.type == "text":
            ds.createDimension("n" + s.name, s.length)
    ds.createDimension("y288", NY)
    ds.createDimension("yv294", PY * 49)
    ds.createDimension("y300", PY * 50)
    ds.createDimension("x328", PX * 82)
    for s in SETTINGS:
        if s.type == "text":
            v = create(ds, s.name, "S1", ("n" + s.name,))
            text = cfg[s.name][:s.length].ljust(s.length)
            v[:] = netCDF4.stringtochar(np.array([text], "S%d" % s.length))[0]
        elif s.type == "real":
            create(ds, s.name, "f8", ("one",))[:] = np.float64(cfg[s.name])
        else:
            create(ds, s.name, "i4", ("one",))[:] = np.int32(cfg[s.name])
    for name, (dim, values) in metrics.items():
        create(ds, name, "f8", (dim,))[:] = values
    close(ds)


def read_rundata(path):
    cfg = {}
    with netCDF4.Dataset(path) as ds:
        for name, var in ds.variables.items():
            if var.dtype == np.dtype("S1"):
                cfg[name] = var[:].tobytes().decode("ascii")
            elif var.size == 1:
                cfg[name] = var[:].item()
    return cfg


def write_windmix(path, z):
    vbk, hbk = forcing.mixing_profiles(z)
    ds = new_file(path)
    ds.createDimension("zw39", NZ - 1)
    create(ds, "vbk", "f8", ("zw39",))[:] = vbk
    create(ds, "hbk", "f8", ("zw39",))[:] = hbk
    close(ds)


def write_zkb(path, z, odz, odzw, kb):
    """Vertical grid and the masks of every tile, from KB on the global grid."""
    kb_at = geometry.kb_at
    r50, r51 = tiled_rows(50, -1), tiled_rows(51, -2)
    c82, c84 = tiled_cols(82, -1), tiled_cols(84, -2)
    kb_t = kb_at(kb, r50, c82)                                   # (300, 328)
    kbu = np.minimum(kb_at(kb, r50, c84), kb_at(kb, r50, (c84 + 1) % NX))   # (300, 336)
    kbv = np.minimum(kb_at(kb, r51, c82), kb_at(kb, r51 + 1, c82))          # (306, 328)
    lev = np.arange(1, NZ + 2)[:, None, None]
    ds = new_file(path)
    for name, n in (("one", 1), ("z81", 81), ("z40", NZ), ("z41", NZ + 1),
                    ("y300", 300), ("y306", 306), ("x328", 328), ("x336", 336)):
        ds.createDimension(name, n)
    create(ds, "tlz", "f8", ("one",))[:] = z[-1]
    create(ds, "z", "f8", ("z81",))[:] = z
    create(ds, "odz", "f8", ("z40",))[:] = odz
    create(ds, "odzw", "f8", ("z41",))[:] = odzw
    create(ds, "kb", "i2", ("y300", "x328"))[:] = kb_t.astype(np.int16)
    create(ds, "iv0", "i2", ("y306", "x328"))[:] = (kbv >= 1).astype(np.int16)
    create(ds, "iu0", "i2", ("y300", "x336"))[:] = (kbu >= 1).astype(np.int16)
    create(ds, "iw", "i2", ("z41", "y300", "x328"))[:] = \
        (lev <= kb_t[None]).astype(np.int16)
    create(ds, "in", "i2", ("z40", "y300", "x328"))[:] = \
        (lev[:NZ] <= kb_t[None]).astype(np.int16)
    create(ds, "iv", "i2", ("z40", "y306", "x328"))[:] = \
        (lev[:NZ] <= kbv[None]).astype(np.int16)
    create(ds, "iu", "i2", ("z40", "y300", "x336"))[:] = \
        (lev[:NZ] <= kbu[None]).astype(np.int16)
    # bottom depth in m (held by the model, not used)
    create(ds, "rmets", "f8", ("y300", "x328"))[:] = z[2 * kb_t] / 100.0
    close(ds)


def write_winds(path, kb, nowind):
    """Monthly wind stress, N/m^2; the interior tiles side by side are the global grid."""
    surf = (kb > 0).astype(np.float64)
    tau = forcing.wind_stress(row_lat(np.arange(NY)), nowind)
    ds = new_file(path)
    ds.createDimension("month", 12)
    ds.createDimension("y288", NY)
    ds.createDimension("x320", NX)
    create(ds, "tauxs", "f8", ("month", "y288", "x320"))[:] = tau[:, :, None] * surf[None]
    create(ds, "tauys", "f8", ("month", "y288", "x320"))[:] = np.zeros((12, NY, NX))
    close(ds)


def write_evp(path, kb, odz, tab, factors):
    """Surface-pressure operator and preconditioner factors."""
    (al, ar, ab, at, ac), (cl, cb, cc, cr, ct) = solver.solver_coefficients(
        kb, odz, tab, factors)
    at_ext = np.zeros((NY + 1, NX))               # rows -1..287; the row below the wall is 0
    at_ext[1:] = at
    at_t = at_ext[tiled_rows(49, -1) + 1]
    ds = new_file(path)
    ds.createDimension("y288", NY)
    ds.createDimension("y294", PY * 49)
    ds.createDimension("x320", NX)
    for name, arr in (("al", al), ("ar", ar), ("ab", ab), ("ac", ac), ("cl", cl),
                      ("cb", cb), ("cc", cc), ("cr", cr), ("ct", ct)):
        create(ds, name, "f8", ("y288", "x320"))[:] = arr
    create(ds, "at", "f8", ("y294", "x320"))[:] = at_t
    close(ds)


def write_climatology(path, z, uniform):
    """Monthly climatology, whole tiles with halo, zonally uniform."""
    zc_m = z[1::2] / 100.0
    lat50 = row_lat(tiled_rows(50, -1))
    temp, salt = forcing.climatology(lat50, zc_m, uniform)
    if not forcing.check_stable(temp, salt, z[1::2]):
        raise SystemExit("make_case: the climatology is not stably stratified")
    ds = new_file(path)
    ds.createDimension("month", 12)
    ds.createDimension("z40", NZ)
    ds.createDimension("y300", 300)
    ds.createDimension("x328", 328)
    vs = create(ds, "s1_data", "f8", ("month", "z40", "y300", "x328"))
    vt = create(ds, "t1_data", "f8", ("month", "z40", "y300", "x328"))
    for m in range(12):
        vs[m] = np.repeat(salt[m][:, :, None], 328, axis=2)
        vt[m] = np.repeat(temp[m][:, :, None], 328, axis=2)
    close(ds)


def write_all(run, cfg, opts):
    """Write the case into the run directory RUN: DIR/prepglo/data/*.nc, and
    create the empty DIR/data and DIR/../output."""
    data = os.path.join(run, "prepglo", "data")
    os.makedirs(data, exist_ok=True)
    os.makedirs(os.path.join(run, "data"), exist_ok=True)
    os.makedirs(os.path.join(run, "..", "output"), exist_ok=True)

    z, odz, odzw = vertical_grid()
    cfg["tlz"] = z[-1]
    metrics, tab = metric_rows()
    write_rundata(os.path.join(data, "rundata.nc"), cfg, metrics)
    write_windmix(os.path.join(data, "windmix.nc"), z)
    kb = geometry.bathymetry(z, opts.get("flat_kb"))
    write_zkb(os.path.join(data, "zkb.nc"), z, odz, odzw, kb)
    write_winds(os.path.join(data, "winds.nc"), kb, opts.get("nowind", False))
    write_evp(os.path.join(data, "evp.nc"), kb, odz, tab, opts.get("factors", "milu"))
    write_climatology(os.path.join(data, "annualevitus.nc"), z, opts.get("uniform", False))
