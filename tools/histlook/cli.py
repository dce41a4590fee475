"""The command line of tools/quicklook: one history file or a run's series."""

import argparse
import os
import sys

from .budget import budget_text, closed_region, vorticity_budget
from .constants import SV
from .pictures import pictures
from .reading import BUDGET_FIELDS, FIELDS, Failure, Grid, month_of, read_month
from .series import series
from .summary import numbers, summary_text


def one_file(path, out, budget=None):
    ym = month_of(path)
    grid = Grid(os.path.join(os.path.dirname(os.path.abspath(path)), "topo.nc"))
    f = read_month(path, grid, FIELDS + (BUDGET_FIELDS if budget else ()))
    n, psi = numbers(grid, f)
    text = summary_text(path, ym, n)
    if budget:
        region, extreme, level, lon, lat = closed_region(grid, psi / SV, *budget)
        b = vorticity_budget(grid, f, region)
        text += budget_text(b, "barotropic vorticity budget of the %d cells inside psi = %.2f Sv "
                            "around %.2f Sv at %.3f E %.3f N (%.0f km^2)"
                            % (int(region.sum()), level, extreme, lon, lat, b["area"]))
    sys.stdout.write(text)
    with open(os.path.join(out, "summary_%04d%02d.txt" % ym), "w") as fh:
        fh.write(text)
    for p in pictures(grid, f, psi, ym, out):
        print("  wrote", p)


def main(argv):
    p = argparse.ArgumentParser(
        prog="quicklook",
        description="Pictures and numbers of the monthly history files "
                    "(coordinates from topo.nc beside them).")
    p.add_argument("file", nargs="?", help="one history file data_YYYYMM.nc")
    p.add_argument("--series", metavar="DIR",
                   help="every history file of the output directory DIR, month by month")
    p.add_argument("--budget", nargs=2, type=float, metavar=("LON", "LAT"),
                   help="with one file: the barotropic vorticity budget of the closed "
                        "streamline around the streamfunction's extremum nearest LON E, "
                        "LAT N (half the extremum)")
    p.add_argument("--out", metavar="DIR", default=".",
                   help="directory for the pictures and tables, made if it does not "
                        "exist [default .]")
    a = p.parse_args(argv)
    if (a.file is None) == (a.series is None):
        p.error("give one history file or --series DIR")
    if a.budget and a.series:
        p.error("--budget goes with one history file")
    try:
        try:
            os.makedirs(a.out, exist_ok=True)
        except OSError as e:
            raise Failure("%s: cannot make the output directory (%s)" % (a.out, e.strerror))
        if a.series:
            series(a.series, a.out)
        else:
            one_file(a.file, a.out, a.budget)
    except Failure as e:
        print("quicklook: %s" % e, file=sys.stderr)
        return 1
    return 0
