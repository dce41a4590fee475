"""The command line of tools/make-case: options, the run configuration they
give, and the cold start or the restart rewrite of rundata.nc."""

import argparse
import os
import re
import sys

import numpy as np

from . import files
from .grid import NZ, metric_rows
from .settings import SETTINGS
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


# The settings make-case sets by an option: the rows of the model's table that
# name one (src/io/settings.def), with their help here, in the order of --help.
OPTIONS = {s.name: s for s in SETTINGS if s.option}
HELP = dict(
    mxit="number of the last time step, counted from the cold start "
         "[default 30 x steps per day: one 30-day month]",
    daodt="time steps per model day (calendar) [default %g]" % DEFAULTS["daodt"],
    dt="leapfrog interval in s (physics), independent of daodt [default %g]" % DEFAULTS["dt"],
    odt="factor of the solution in the surface-pressure update [default 1/dt]",
    lsolver="1 marching solver, 2 BiCGSTAB [default %d]" % DEFAULTS["lsolver"],
    lfsrf="0 continuity integrated downward, 1 upward [default %d]" % DEFAULTS["lfsrf"],
    lopen="northern open boundary switch [default %d]" % DEFAULTS["lopen"],
    lrstrt="restart switch written to rundata.nc [default %d]" % DEFAULTS["lrstrt"],
    fltw="time filter strength [default %g]" % DEFAULTS["fltw"],
    rawf="Williams weight of the time filter [default %g]" % DEFAULTS["rawf"],
    dm0="background lateral viscosity, cm^2/s [default %g]" % DEFAULTS["dm0"],
    drag="quadratic bottom drag [default %g]" % DEFAULTS["drag"],
)
# Their values follow from others where not given (run_options).
DERIVED = ("odt", "mxit")


def table_faults():
    """Where this command line and the model's table disagree (empty: nowhere)."""
    names = {s.name for s in SETTINGS}
    faults = ["%s has an option in the table but no help here" % n
              for n in OPTIONS if n not in HELP]
    faults += ["%s has help here but no option in the table" % n
               for n in HELP if n not in OPTIONS]
    faults += ["DEFAULTS holds %s, which is no setting of the table" % n
               for n in DEFAULTS if n not in names]
    return faults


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
    faults = table_faults()
    if faults:
        raise SystemExit("make_case: the options disagree with src/io/settings.def: " +
                         "; ".join(faults))
    for name in HELP:
        s = OPTIONS[name]
        p.add_argument(s.option, dest=s.name, type=int if s.type == "integer" else float,
                       default=None, help=HELP[name])
        if name == "mxit":
            p.add_argument("--days", type=float, default=None,
                           help="run until model day DAYS (sets mxit = DAYS x daodt)")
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
    for name in OPTIONS:
        if name not in DERIVED and getattr(a, name) is not None:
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


def cold_start_base():
    """The run configuration of a cold start before the options (tlz follows
    from the vertical grid, files.write_all)."""
    base = dict(DEFAULTS)
    base.update(case=CASE, describ=DESCRIB, b=0.0, prn=10.0, ktrm=1, mxsav=0,
                lmovi=0, mvi=0, lprecon=1)
    base["orzmx"] = 1.0 / base["rzmx"]
    return base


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
    cfg = run_options(a, cold_start_base())
    opts = dict(uniform=a.uniform, nowind=a.nowind or a.uniform, flat_kb=a.flat,
                factors=a.factors or "milu")
    # The model refuses a cold start over an earlier run's restart set or
    # history files (and replaces its initial.nc and topo.nc, saying so).
    old = os.path.join(run, "data")
    out = os.path.join(run, "..", "output")
    held = []
    if os.path.isdir(old):
        held += [os.path.join(old, n) for n in sorted(os.listdir(old))
                 if n.startswith("rerun.") or (n.endswith(".nc.tmp") and n != "initial.nc.tmp")]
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
