"""The command line of tools/make-case: options, the run configuration they
give, and the cold start or the restart rewrite of rundata.nc."""

import argparse
import os
import re
import sys

import numpy as np

from . import files
from .grid import NZ, metric_rows
from .solver import FACTORS

CASE = "idlgo"
DESCRIB = "idealised global ocean, 1.125 x 0.5 deg, 40 levels, 72S-72N"

# Default run configuration (cgs units).
DEFAULTS = dict(
    dt=3600.0,        # leapfrog interval (2 x the 1800 s step), s
    daodt=48.0,       # steps per model day
    g=980.6,          # gravity, cm/s^2
    dm0=1.0e8,        # background lateral viscosity and diffusivity, cm^2/s
    de0=1.0e7,        # printed only
    dmz0=1.0,         # printed only
    rzmx=50.0,        # printed only
    drag=1.0e-3,      # quadratic bottom drag
    fltw=0.1,         # Robert-Asselin-Williams filter strength
    rawf=0.53,        # Williams weight
    lsolver=1,        # the marching solver (2: BiCGSTAB)
    lfsrf=0,          # continuity integrated downward (rigid lid)
    lopen=0,          # closed northern wall
    lrstrt=0,         # cold start
)


def parse(argv):
    p = argparse.ArgumentParser(
        prog="make-case",
        description="Write a cold-start run directory DIR for the idealised global ocean "
                    "(DIR/prepglo/data/*.nc, empty DIR/data and DIR/../output).",
        epilog="Fixed values: g = 980.6 cm/s^2; printed only: de0 = 1e7, dmz0 = 1, "
               "rzmx = 50, ktrm = 1; held only: b = 0, prn = 10, orzmx = 1/rzmx, "
               "ofltw = 1/fltw, isav = 30 x steps per day, mxsav = lmovi = mvi = 0, "
               "lprecon = 1.  Case \"%s\": %s." % (CASE, DESCRIB))
    p.add_argument("dir", metavar="DIR", help="run directory")
    p.add_argument("--mxit", type=int, default=None,
                   help="number of the last time step, counted from the cold start "
                        "[default 30 x steps per day: one 30-day month]")
    p.add_argument("--days", type=float, default=None,
                   help="run until model day DAYS (sets mxit = DAYS x daodt)")
    p.add_argument("--daodt", type=float, default=None,
                   help="time steps per model day (calendar) [default %g]" % DEFAULTS["daodt"])
    p.add_argument("--dt", type=float, default=None,
                   help="leapfrog interval in s (physics), independent of daodt "
                        "[default %g]" % DEFAULTS["dt"])
    p.add_argument("--odt", type=float, default=None,
                   help="factor of the solution in the surface-pressure update [default 1/dt]")
    p.add_argument("--lsolver", type=int, default=None,
                   help="1 marching solver, 2 BiCGSTAB [default %d]" % DEFAULTS["lsolver"])
    p.add_argument("--lfsrf", type=int, default=None,
                   help="0 continuity integrated downward, 1 upward [default %d]"
                        % DEFAULTS["lfsrf"])
    p.add_argument("--lopen", type=int, default=None,
                   help="northern open boundary switch [default %d]" % DEFAULTS["lopen"])
    p.add_argument("--lrstrt", type=int, default=None,
                   help="restart switch written to rundata.nc [default %d]" % DEFAULTS["lrstrt"])
    p.add_argument("--fltw", type=float, default=None,
                   help="time filter strength [default %g]" % DEFAULTS["fltw"])
    p.add_argument("--rawf", type=float, default=None,
                   help="Williams weight of the time filter [default %g]" % DEFAULTS["rawf"])
    p.add_argument("--dm0", type=float, default=None,
                   help="background lateral viscosity, cm^2/s [default %g]" % DEFAULTS["dm0"])
    p.add_argument("--drag", type=float, default=None,
                   help="quadratic bottom drag [default %g]" % DEFAULTS["drag"])
    p.add_argument("--uniform", action="store_true",
                   help="horizontally uniform temperature and salinity, the same every month "
                        "(climatology equal to the initial state), no wind: a resting ocean")
    p.add_argument("--no-wind", dest="nowind", action="store_true", help="zero wind stress")
    p.add_argument("--flat", type=int, default=None, metavar="KB",
                   help="flat bottom: every ocean column has KB wet levels (2..40)")
    p.add_argument("--factors", choices=sorted(FACTORS), default=None,
                   help="preconditioner factors in evp.nc: milu (modified incomplete "
                        "factorisation with the tile-edge couplings on the diagonal and a "
                        "pivot floor) or ilu0 (the plain ILU(0) of each tile block, for "
                        "comparison) [default milu]")
    p.add_argument("--restart", action="store_true",
                   help="rewrite only DIR/prepglo/data/rundata.nc of an existing case with "
                        "lrstrt = 1 and the given --mxit (and any other run option given), "
                        "so that the next run continues the last one")
    a = p.parse_args(argv)
    if a.flat is not None and not 2 <= a.flat <= NZ:
        p.error("--flat KB must be in 2..%d" % NZ)
    if a.daodt is not None and not (np.isfinite(a.daodt) and a.daodt >= 1.0):
        # written all the same, so that the model's own refusal can be tried
        print("make_case: warning: daodt = %r is not a finite number of at least one "
              "step per day; the model refuses it" % a.daodt, file=sys.stderr)
    if a.dt is not None and not (np.isfinite(a.dt) and a.dt > 0.0):
        p.error("--dt must be a positive number")
    if a.restart and a.mxit is None and a.days is None:
        p.error("--restart needs --mxit or --days")
    if a.restart and (a.uniform or a.nowind or a.flat is not None or a.factors is not None):
        p.error("--restart rewrites only rundata.nc: --uniform, --no-wind, --flat and "
                "--factors belong to the generation of the case")
    return a


def run_options(a, base):
    """Run configuration from the command line over the base values."""
    cfg = dict(base)
    for name in ("daodt", "dt", "lsolver", "lfsrf", "lopen", "lrstrt", "fltw", "rawf",
                 "dm0", "drag"):
        if getattr(a, name) is not None:
            cfg[name] = getattr(a, name)
    if a.odt is not None:
        cfg["odt"] = a.odt
    elif a.dt is not None or "odt" not in cfg:
        cfg["odt"] = 1.0 / cfg["dt"]
    daodt = cfg["daodt"] + 9.999999747378752e-05
    nday = int(daodt) if np.isfinite(daodt) and daodt >= 0 else 0
    if a.mxit is not None:
        cfg["mxit"] = a.mxit
    elif a.days is not None:
        cfg["mxit"] = int(round(a.days * cfg["daodt"])) if nday > 0 else 0
    elif "mxit" not in cfg:
        cfg["mxit"] = 30 * nday
    cfg["ofltw"] = 1.0 / cfg["fltw"] if cfg["fltw"] != 0.0 else 0.0
    cfg["isav"] = 30 * nday
    return cfg


def main(argv):
    a = parse(argv)
    run = a.dir
    if a.restart:
        path = os.path.join(run, "prepglo", "data", "rundata.nc")
        if not os.path.isfile(path):
            raise SystemExit("make_case: %s not found: generate the case first" % path)
        base = files.read_rundata(path)
        cfg = run_options(a, base)
        if a.lrstrt is None:
            cfg["lrstrt"] = 1
        metrics, _ = metric_rows()
        tmp = path + ".new"
        files.write_rundata(tmp, cfg, metrics)
        os.replace(tmp, path)
        print("make_case: %s rewritten: lrstrt = %d, mxit = %d"
              % (path, cfg["lrstrt"], cfg["mxit"]))
        return 0
    base = dict(DEFAULTS)
    base.update(case=CASE, describ=DESCRIB, b=0.0, prn=10.0, ktrm=1, mxsav=0,
                lmovi=0, mvi=0, lprecon=1)
    base["orzmx"] = 1.0 / base["rzmx"]
    cfg = run_options(a, base)
    opts = dict(uniform=a.uniform, nowind=a.nowind or a.uniform, flat_kb=a.flat,
                factors=a.factors or "milu")
    # The model refuses a cold start over an earlier run's restart set or
    # history files (and replaces its initial.nc and topo.nc, saying so).
    old = os.path.join(run, "data")
    out = os.path.join(run, "..", "output")
    held = []
    if os.path.isdir(old):
        held += [os.path.join(old, n) for n in sorted(os.listdir(old))
                 if n.startswith("rerun.") or n.endswith(".nc.tmp")]
    if os.path.isdir(out):
        held += [os.path.join(out, n) for n in sorted(os.listdir(out))
                 if re.fullmatch(r"data_[0-9]{6}\.nc", n)]
    if held:
        what = held[0] if len(held) == 1 else "%s and %d more files" % (held[0], len(held) - 1)
        print("make_case: note: %s of an earlier run %s there: the model refuses a cold start "
              "in this directory until %s moved away (or continue that run with --restart)"
              % (what, "is" if len(held) == 1 else "are",
                 "it is" if len(held) == 1 else "they are"))
    files.write_all(run, cfg, opts)
    print("make_case: cold-start case written to %s (mxit = %d, daodt = %g, dt = %g s)"
          % (run, cfg["mxit"], cfg["daodt"], cfg["dt"]))
    return 0
