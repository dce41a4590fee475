"""The CFC-11 exchange and its readers on 24 processes: a missing forcing
file, a short history file met by one process only, and the end of the
history stop every process with status 1 and a message; the exchange's
extremes are global."""
import os

import numpy as np
from netCDF4 import Dataset

import e2e
from e2e import check

PROG = os.path.join(e2e.BUILD, "tests", "cfc_stop_prog")


def launch(args, cwd):
    return e2e.launch(cwd, PROG, *args, timeout=300, stderr=False)


def history(path, last=1999):
    with open(path, "w") as f:
        for h in range(6):
            f.write("header\n")
        for y in range(1931, last + 1):
            v = y - 1900
            f.write("%d.5 %g %g %g %g\n" % (y, v, 2 * v, 0.9 * v, 1.8 * v))


with e2e.tempdir("ocean-cfc-") as top:
    # Missing forcing file: process 0 reports in one line and every process stops.
    d = os.path.join(top, "gas")
    os.makedirs(os.path.join(d, "data"))
    rc, out = launch(["gas"], d)
    check(rc == 1, "missing gas file: status %d" % rc)
    n = out.count("read_gas: cannot open data/orvask_gasx.nc")
    check(n == 1, "missing gas file: %d messages" % n)
    check("returned" not in out, "read_gas came back after a failed open")

    # One process meets a short history file: all of them stop, none hangs.
    d = os.path.join(top, "atm")
    os.makedirs(os.path.join(d, "data"))
    os.makedirs(os.path.join(d, "alt", "data"))
    history(os.path.join(d, "data", "cfc1112_new.atm"))
    history(os.path.join(d, "alt", "data", "cfc1112_new.atm"), last=1950)
    rc, out = launch(["atm"], d)
    check(rc == 1, "short history on one process: status %d" % rc)
    check(out.count("has 20 data records, 69 needed") == 1, "short history: message count")
    check(out.count("read cfcatm file") == 69, "rank 0 prints every record it read")
    check("returned" not in out, "read_cfcatm came back on some process")

    # The exchange itself, up to the end of the history.
    d = os.path.join(top, "run")
    os.makedirs(os.path.join(d, "data"))
    history(os.path.join(d, "data", "cfc1112_new.atm"))
    with Dataset(os.path.join(d, "data", "orvask_gasx.nc"), "w", format="NETCDF3_64BIT_OFFSET") as nc:
        nc.createDimension("longitude", 320)
        nc.createDimension("latitude", 288)
        nc.createDimension("month", 12)
        for name, val in (("fice", 0.0), ("xkw", 5.0e-5), ("patm", 1.0)):
            v = nc.createVariable(name, "f8", ("longitude", "latitude", "month"))
            v[:] = np.full((320, 288, 12), val)
    rc, out = launch(["run"], d)
    check(rc == 1, "end of history: status %d" % rc)
    n = out.count("the atmospheric CFC history ends with row 99; model day")
    check(n == 24, "end of history: %d messages" % n)
    ext = [l.split() for l in out.splitlines() if l.startswith(" extremes")]
    check(len(ext) == 8, "extremes lines: %d" % len(ext))
    check(ext and float(ext[0][1]) == 21.5 and float(ext[0][2]) == 10.0,
          "global temperature extremes: %r" % (ext[:1],))
    check(out.count("CFC check! DT=") == 8, "check lines at the whole days before the stop")
    check("returned" not in out, "cfcsurf came back past the end of the history")

e2e.finish("ok")
