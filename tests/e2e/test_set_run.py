#!/usr/bin/python3
"""tools/set-run rewrites the run length and the restart switch of any run
directory's rundata.nc and nothing else: the grid rows, the other settings
and whatever else a user's own file holds (here an extra variable and a
global attribute) come back unchanged.  A value it cannot use is refused
with a non-zero status and the file left as it was.  No model run.

    test_set_run.py BUILD_DIR SOURCE_DIR
"""
import os
import subprocess
import sys

import numpy as np
import netCDF4

import e2e
from e2e import check

sys.path.insert(0, os.path.join(e2e.SRC, "tools"))
from casegen import checksum, cli, files, grid  # noqa: E402

TOOL = os.path.join(e2e.SRC, "tools", "set-run")


def contents(path):
    """Everything of the file but the two values set-run may change."""
    with netCDF4.Dataset(path) as d:
        d.set_auto_mask(False)
        out = {"dims": [(n, len(x)) for n, x in d.dimensions.items()],
               "attrs": {n: d.getncattr(n) for n in d.ncattrs()}}
        for n, v in d.variables.items():
            mine = n in ("mxit", "lrstrt")   # their values and checksums
            out[n] = (v.dtype.str, v.dimensions,
                      {a: v.getncattr(a) for a in v.ncattrs() if not (mine and a == "sum64")},
                      None if mine else np.asarray(v[...]).tobytes())
        return out, int(d["mxit"][0]), int(d["lrstrt"][0])


# (options, status 0?, mxit, lrstrt after it): the case has 48 steps a day,
# mxit 1440 and lrstrt 0 before every row
ROWS = [
    (["--days", "45"], True, 2160, 0),
    (["--days", "2.5", "--lrstrt", "1"], True, 120, 1),
    (["--mxit", "7"], True, 7, 0),
    ([], True, 1440, 0),
    (["--days", "0"], False, 1440, 0),
    (["--days", "nan"], False, 1440, 0),
    (["--days", "1e9"], False, 1440, 0),
    (["--mxit", "0"], False, 1440, 0),
    (["--mxit", "5", "--days", "1"], False, 1440, 0),
]

with e2e.tempdir("ocean-set-run-") as top:
    run = os.path.join(top, "run")
    path = os.path.join(run, "prepglo", "data", "rundata.nc")
    os.makedirs(os.path.dirname(path))
    for opts, ok, mxit, lrstrt in ROWS:
        cfg = cli.run_options(cli.parse([run]), dict(cli.DEFAULTS, case=cli.CASE,
                                                     describ=cli.DESCRIB, b=0.0, prn=10.0,
                                                     ktrm=1, mxsav=0, lmovi=0, mvi=0,
                                                     lprecon=1, orzmx=0.02, tlz=0.0, de0=1e7,
                                                     dmz0=1.0, rzmx=50.0))
        files.write_rundata(path, cfg, grid.metric_rows()[0])
        with netCDF4.Dataset(path, "a") as d:     # what a file of the user's own may hold
            d.setncattr("history", "made by hand")
            d.createVariable("note", "i4", ("one",))[:] = 42
        before, _, _ = contents(path)
        p = subprocess.run([TOOL, run, *opts], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=120)
        what = "set-run %s" % " ".join(opts)
        check((p.returncode == 0) == ok, "%s: status %d\n%s" % (what, p.returncode, p.stdout))
        after, m, r = contents(path)
        check((m, r) == (mxit, lrstrt), "%s: mxit %d lrstrt %d, wanted %d %d"
              % (what, m, r, mxit, lrstrt))
        check(after == before, what + ": the rest of the file is unchanged")
        with netCDF4.Dataset(path) as d:
            check(all(d[n].getncattr("sum64") == checksum.hexed(checksum.of_variable(d[n]))
                      for n in ("mxit", "lrstrt")), what + ": the checksums of the new values")
        check(os.listdir(os.path.dirname(path)) == ["rundata.nc"], what + ": no file left over")
    p = subprocess.run([TOOL, os.path.join(top, "none"), "--days", "1"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=120)
    check(p.returncode != 0 and "rundata.nc not found" in p.stdout,
          "a directory without rundata.nc is refused by name\n" + p.stdout)
e2e.finish("set-run changes mxit and lrstrt alone")
