"""The restart set and the history files as an independent reader sees them.

Runs the 24-process program tests/restart_io in its outside-reader modes:
- "files": writes a restart set of a known synthetic state and two history
  files (a whole 30-day period, and a period entered by a restart 10 steps
  after its start); here netCDF4 checks names, dimensions, orientation, units
  and values;
- "read": reads a restart set that lacks a file, a variable or has a field of
  the wrong shape: the run must stop with status 1 and say what is wrong;
- "last-step": the last step cannot write its set: status 1, previous set kept.
"""
import glob
import os
import shutil
import subprocess

import numpy as np
from netCDF4 import Dataset

import e2e
from e2e import check

prog = os.path.join(e2e.BUILD, "tests", "restart_io")


def run(top, action):
    return e2e.launch(top, prog, "--gtest_filter=Outside.*", timeout=900,
                      env={"OCEAN_TEST_DIR": top, "OCEAN_TEST_ACTION": action})


def val(fid, a, b, k, variant):
    """The synthetic value of the test program, in the same operation order."""
    base = fid * 1.0e6 + a * 1000.0 + b + k / 64.0 + variant * 0.5
    return (-base if fid % 2 else base) / 3.0


# grids indexed [longitude, latitude, level], 1-based values
A = np.arange(1, 321, dtype=np.float64)[:, None, None]
B = np.arange(1, 289, dtype=np.float64)[None, :, None]


def levels(n):
    return np.arange(1, n + 1, dtype=np.float64)[None, None, :]


with e2e.tempdir("ocean-restart-e2e-") as top:
    os.makedirs(os.path.join(top, "run", "data"))
    os.makedirs(os.path.join(top, "output"))
    rc, out = run(top, "files")
    check(rc == 0, "files run ends with status 0 (got %d)\n%s" % (rc, out[-3000:]))
    data = os.path.join(top, "run", "data")

    # ---- field files: level fastest, then latitude, then longitude
    fields = [("u1", "u1"), ("u2", "u2"), ("ul", "ulf"), ("v1", "v1"), ("v2", "v2"),
              ("vl", "vlf"), ("t1", "t1"), ("t2", "t2"), ("tl", "tlf"), ("s1", "s1"),
              ("s2", "s2"), ("sl", "slf"), ("pp", "p"), ("uc", "u"), ("wc", "w"),
              ("vc", "v"), ("c1", "c1"), ("c2", "c2"), ("cl", "clf")]
    stamps = set()
    for n, (short, var) in enumerate(fields):
        nlev = 41 if short == "wc" else 40
        with Dataset(os.path.join(data, short + ".nc")) as f:
            check(f.data_model == "NETCDF3_64BIT_OFFSET", short + ": 64-bit offset format")
            check(list(f.dimensions) == ["level", "latitude", "longitude"],
                  short + ": dimensions in order")
            check(list(f.variables) == [var], short + ": the one variable " + var)
            v = f.variables[var]
            check(v.dimensions == ("longitude", "latitude", "level"), short + ": orientation")
            check(v.shape == (320, 288, nlev), short + ": shape")
            check(v.ncattrs() == ["sum64"], short + ": the checksum, no other variable attribute")
            check(f.ncattrs() == ["step", "run"] and int(f.getncattr("step")) == 86405,
                  short + ": the set's identity, step and run, and nothing else")
            stamps.add(f.getncattr("run"))
            if short in ("u1", "wc", "vl"):  # values of three files, bit for bit
                want = val(n + 1, A, B, levels(nlev), 5)
                check(np.array_equal(v[:].data, want), short + ": values at their places")

    with Dataset(os.path.join(data, "rerun.nc")) as f:
        check(list(f.dimensions) == ["latitude", "longitude", "month", "global"],
              "rerun.nc: dimensions")
        names = ["itf", "days", "evap", "qsum", "olde", "oldq", "nsombo", "x", "p0", "qvag",
                 "tnudge", "pbar", "pvar", "xbar", "ucli", "vcli", "rmsv"]
        check(list(f.variables) == names, "rerun.nc: variables in order")
        check(f["itf"].dtype == np.int32 and int(f["itf"][0]) == 86405, "rerun.nc: itf")
        check(f.ncattrs() == ["step", "run"] and int(f.getncattr("step")) == 86405, "rerun.nc: identity")
        stamps.add(f.getncattr("run"))
        check(len(stamps) == 1, "one run stamp in all 20 files: %s" % stamps)
        check(float(f["days"][0]) == 1800.0 + 5 / 48.0, "rerun.nc: days")
        check(list(f["nsombo"][:]) == [500 + m for m in range(1, 13)], "rerun.nc: nsombo")
        check(f["x"].dimensions == ("longitude", "latitude"), "rerun.nc: x latitude fastest")
        check(np.array_equal(f["x"][:].data, val(20, A[:, :, 0], B[:, :, 0], 1, 5)),
              "rerun.nc: x values")
        check(np.array_equal(f["rmsv"][:].data, val(27, A[:, :, 0], B[:, :, 0], 1, 5)),
              "rerun.nc: rmsv values")
        check(f["qvag"].dimensions == ("longitude", "latitude", "month"),
              "rerun.nc: qvag month fastest")
        check(np.array_equal(f["qvag"][:].data, val(28, A, B, levels(12), 5)),
              "rerun.nc: qvag values")

    # ---- history files: longitude fastest, names, units and long names
    table = [
        ("pressure", "C", "dyne/cm^2", "Pressure"), ("u-velocity", "C", "cm/s", "Zonal velocity"),
        ("v-velocity", "C", "cm/s", "Meridional velocity"),
        ("temperature", "C", "degree C", "Temperature"),
        ("salinity", "C", "psu (g/kg)", "Salinity"),
        ("dmx", "C", "cm^2/s", "Zonal turbulent viscosity"),
        ("dmy", "C", "cm^2/s", "Meridional turbulent viscosity"),
        ("rho", "C", "g/cm^3", "Density"), ("cfc11", "C", None, None),
        ("w-velocity", "F", "cm/s", "Vertical velocity"),
        ("hv", "F", "cm/s", "Vertical turbulent diffusivity"),
        ("ev", "F", "cm/s", "Vertical turbulent viscosity"), ("qavg", "M", None, None),
        ("taux", "S", "dync/cm^2", "Zonal wind stress"),
        ("tauy", "S", "dyne/cm^2", "Meridional wind stress"),
        ("lath", "S", "Watt/m^2", "Latent heat flux"),
        ("senh", "S", "Watt/m^2", "Sensible heat flux"),
        ("qdot2", "S", "Watt/m^2", "Net short-wave radiation flux"),
        ("qdot", "S", "Watt/m^2", "Total heat flux"),
        ("evapo", "S", "kg/m^2/s", "Evaporation mass flux"),
        ("prec", "S", "kg/m^2/s", "Total precipitaion flux"),
        ("kpp_src_t", "C", "degree C /s", "KPP temperature tendency"),
        ("kpp_src_s", "C", "psu(g/kg) /s", "KPP salinity tendency"),
        ("rain", "S", "kg/m^2/s", "rain-water mass flux"),
        ("roff", "S", "kg/m^2/s", "River-runoff mass flux"),
        ("ioff", "S", "kg/m^2/s", "Ice-runoff mass flux"),
        ("melt", "S", "kg/m^2/s", "Snowmelt mass flux"),
        ("snow", "S", "kg/m^2/s", "Snow mass flux"),
        ("lwup", "S", "Watt/m^2", "Upward long-wave radiation heat flux"),
        ("lwdn", "S", "Watt/m^2", "Downward long-wave radiation heat flux"),
        ("melth", "S", "Watt/m^2", "Ice and snowmelt heat flux"),
        ("snow_F", "S", "Watt/m^2", "Snowmelt heat flux"),
        ("ioff_F", "S", "Watt/m^2", "Ice-runoff heat flux"),
        ("virtsalt", "S", "kg/m^2/s", "Virtual salt mass flux"),
        ("qflx", "S", "Watt/m^2", "Total heat flux"), ("hblt", "S", "cm", "Boundary layer depth")]
    dims = {"C": ("level-center", "latitude", "longitude"),
            "F": ("level-face", "latitude", "longitude"),
            "M": ("month", "latitude", "longitude"), "S": ("latitude", "longitude")}

    # [level, latitude, longitude] grids of the history orientation
    a = np.arange(1, 321, dtype=np.float64)[None, None, :]
    b = np.arange(1, 289, dtype=np.float64)[None, :, None]
    kc = np.arange(1, 41, dtype=np.float64)[:, None, None]
    kf = np.arange(1, 42, dtype=np.float64)[:, None, None]
    wet = (a + b + kc) > 40  # the mask of the test state

    def mean(first, last, f):
        return sum(f(s) for s in range(first, last + 1)) / (last - first + 1)

    for name, first, last in [("data_000101.nc", 1, 30), ("data_000102.nc", 41, 60)]:
        path = os.path.join(top, "output", name)
        check(os.path.exists(path), name + " written")
        if not os.path.exists(path):
            continue
        with Dataset(path) as f:
            check(list(f.dimensions) == ["level-center", "level-face", "latitude", "longitude",
                                         "month"], name + ": dimensions in order")
            check([len(d) for d in f.dimensions.values()] == [40, 41, 288, 320, 12],
                  name + ": dimension lengths")
            check(list(f.variables) == [t[0] for t in table], name + ": variables in order")
            check(len(f.ncattrs()) == 0, name + ": no global attributes")
            for vn, kind, units, long_name in table:
                v = f.variables[vn]
                check(v.dimensions == dims[kind], name + ": dimensions of " + vn)
                if units is None:
                    check(v.ncattrs() == ["sum64"], name + ": only the checksum on " + vn)
                else:
                    check(v.ncattrs() == ["units", "long_name", "sum64"] and v.units == units and
                          v.long_name == long_name, name + ": attributes of " + vn)
            T = f["temperature"][:].data
            want = np.where(wet, mean(first, last, lambda s: s + a / 1000.0 + b / 8.0 + kc), 0.0)
            check(np.allclose(T, want, rtol=1e-13, atol=0) and np.all(T[~wet] == 0.0),
                  name + ": temperature is the mean of the steps " + str((first, last)))
            S = f["salinity"][:].data
            check(np.allclose(S[wet], 35.0, rtol=1e-14) and np.all(S[~wet] == 0.0),
                  name + ": a constant salinity stays constant")
            # the tendency of the last step that recomputed the mixing (every fifth)
            K = f["kpp_src_t"][:].data
            kmean = mean(first, last, lambda s: 1.0e-7 * (s - (s - 1) % 5))
            check(np.allclose(K, np.where(wet, kmean, 0.0), rtol=1e-13),
                  name + ": kpp_src_t mean")
            W = f["w-velocity"][:].data
            wantw = np.where(kf <= 40, 0.001 * (first + last) / 2 + kf, 0.0) + 0 * a * b
            check(np.allclose(W, wantw, rtol=1e-13), name + ": w-velocity mean, face 41 masked")
            E = f["ev"][:].data
            check(np.all(E[0] == 0) and np.all(E[40] == 0) and
                  np.allclose(E[1:40], (kf[1:40] + 1) + 0 * a * b, rtol=1e-14),
                  name + ": ev on faces 2..40 only")
            check(np.allclose(f["taux"][:].data, 1.5, rtol=1e-14), name + ": taux month-weighted")
            check(np.allclose(f["qdot"][:].data, 10.0, rtol=1e-14), name + ": qdot")
            C = f["cfc11"][:].data
            check(np.allclose(C, np.where(wet, val(18, a, b, kc, 5), 0.0), rtol=1e-14),
                  name + ": a constant third tracer, land 0")
            for zero in ("tauy", "qflx", "lath", "rain", "ioff_F", "hv", "hblt"):
                check(np.all(f[zero][:].data == 0.0), name + ": " + zero + " is zero")
            mons = np.arange(1, 13, dtype=np.float64)[:, None, None]
            check(np.array_equal(f["qavg"][:].data, mons * 1.0e-6 + a + 0 * b),
                  name + ": qavg as it stands")

    # ---- every checksum the writer gave, recomputed by tools/verify
    written = sorted(glob.glob(os.path.join(data, "*.nc")) +
                     glob.glob(os.path.join(top, "output", "*.nc")))
    p = subprocess.run([os.path.join(e2e.SRC, "tools", "verify")] + written,
                       stdout=subprocess.PIPE, text=True)
    check(p.returncode == 0 and p.stdout.count("every checksum matches") == len(written) > 20,
          "tools/verify: every checksum of the %d files matches\n%s" % (len(written), p.stdout))

    # ---- a set that cannot be read stops the run before anything is made of it
    def broken_set(where, drop=(), copy=()):
        d = os.path.join(where, "run", "data")
        os.makedirs(d)
        for fn in os.listdir(data):
            if fn.endswith(".nc") and fn not in drop:
                if fn in copy:
                    shutil.copy(os.path.join(data, fn), os.path.join(d, fn))
                else:
                    os.symlink(os.path.join(data, fn), os.path.join(d, fn))
        return d

    cases = []
    w = os.path.join(top, "no-t1")
    broken_set(w, drop=("t1.nc",))
    cases.append((w, "open data/t1.nc"))
    w = os.path.join(top, "no-qvag")
    d = broken_set(w, copy=("rerun.nc",))
    with Dataset(os.path.join(d, "rerun.nc"), "a") as f:
        f.renameVariable("qvag", "qavg")
    cases.append((w, 'variable "qvag" of data/rerun.nc'))
    w = os.path.join(top, "short-wc")
    d = broken_set(w, drop=("wc.nc",))
    shutil.copy(os.path.join(data, "u1.nc"), os.path.join(d, "wc.nc"))
    with Dataset(os.path.join(d, "wc.nc"), "a") as f:
        f.renameVariable("u1", "w")
    cases.append((w, 'variable "w" of data/wc.nc: not the shape of a restart field'))
    w = os.path.join(top, "zeroed-v2")
    d = broken_set(w, copy=("v2.nc",))
    with open(os.path.join(d, "v2.nc"), "r+b") as f:
        f.seek(os.path.getsize(os.path.join(d, "v2.nc")) // 3 // 8 * 8)
        f.write(bytes(64 << 10))
    cases.append((w, 'variable "v2" of data/v2.nc: its values do not match its checksum'))
    for where, said in cases:
        rc, out = run(where, "read")
        check(rc == 1, where + ": status 1 (got %d)" % rc)
        check(("cannot restart: " + said) in out, where + ": says " + said + "\n" + out[-2000:])
        check(" the restart set in data/ cannot be read: the run stops" in out,
              where + ": says the run stops")
        check("restart set read" not in out, where + ": nothing read after the failure")

    # ---- the last step cannot put its set in place: status 1, the old set kept
    w = os.path.join(top, "last")
    d = broken_set(w, copy=("u2.nc",))
    os.remove(os.path.join(d, "rerun.nc"))
    os.mkdir(os.path.join(d, "rerun.nc"))
    rc, out = run(w, "last-step")
    check(rc == 1, "last step: status 1 (got %d)" % rc)
    check("the restart set of the last step could not be written" in out, "last step: says so")
    check(open(os.path.join(d, "u2.nc"), "rb").read() == open(os.path.join(data, "u2.nc"),
                                                              "rb").read(),
          "last step: the previous u2.nc is kept")
    check(sorted(os.listdir(d)) == sorted(os.listdir(data)), "last step: no files left over")

e2e.finish("restart and history files: all checks passed")
