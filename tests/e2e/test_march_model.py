"""The model with the marching solver against the model with BiCGSTAB.

The idealised case of tools/make_case.py is generated with an operator that
the marching solver can march: the generator's five-point operator with no
face inside the domain shallower than the nominal depth it gives the land
rows (so that no north coefficient vanishes) and a weak free-surface term (so
that the equation has one solution), with the generator's preconditioner
factors of that operator.  tests/progs/march_model runs the start-up and a few
time steps with lsolver = 1 and again with lsolver = 2: the two states must
stay close, since both solvers solve the same equation, BiCGSTAB to its
tolerance.  Then the model program itself, with lsolver = 1 and no evp.nc,
must stop with a message naming the file and status 1.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

BUILD, SRC = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SRC, "tools"))
import make_case  # noqa: E402

WRAP = os.path.join(SRC, "tools", "mpirun-wrap")
NSTEP = 3  # a few steps: every step of this operator takes all nine passes
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def marchable_operator(kb, odz, odx, ody, ocs, csv, odyv):
    """As the generator's operator, with every face inside the domain at least
    the nominal land depth deep and a free-surface term of a thousandth of
    the zonal coupling on the diagonal."""
    ny, nx = make_case.NY, make_case.NX
    hcum = np.concatenate(([0.0], np.cumsum(1.0 / odz)))
    kbe = make_case.kb_at(kb, np.arange(-1, ny + 1), np.arange(nx))   # rows -1..288
    hu = hcum[np.minimum(kbe[1:-1], np.roll(kbe[1:-1], -1, axis=1))]  # east faces
    hv = hcum[np.minimum(kbe[:-1], kbe[1:])]                          # north faces of rows -1..287
    hu = np.maximum(hu, make_case.HLAND)
    hv[1:ny] = np.maximum(hv[1:ny], make_case.HLAND)                 # not the two walls
    cx = (odx * odx)[:, None]
    cyn = (((ocs * ody) * csv[1:]) * odyv[1:])[:, None]
    cys = (((ocs * ody) * csv[:-1]) * odyv[:-1])[:, None]
    ar = -cx * hu
    al = -cx * np.roll(hu, 1, axis=1)
    at = -cyn * hv[1:ny + 1]
    ab = -cys * hv[0:ny]
    ac = -(((al + ar) + ab) + at) + 1.0e-3 * np.abs(al).mean(axis=1, keepdims=True)
    return al, ar, ab, at, ac


def launch(case, prog):
    p = subprocess.run([WRAP, "24", prog], cwd=case, capture_output=True, text=True,
                       timeout=1500)
    return p.returncode, p.stdout + p.stderr


def generate(args):
    if make_case.main(args) != 0:
        raise SystemExit("make_case failed: %r" % args)


top = tempfile.mkdtemp(prefix="ocean-march-model-")
case = os.path.join(top, "case")
output = os.path.join(top, "output")
try:
    make_case.operator = marchable_operator
    generate([case, "--mxit", str(NSTEP), "--lsolver", "1"])
    states = {}
    for ls in (1, 2):
        if ls == 2:
            generate([case, "--restart", "--lrstrt", "0", "--lsolver", "2", "--mxit", str(NSTEP)])
        rc, out = launch(case, os.path.join(BUILD, "tests", "march_model"))
        shutil.rmtree(output, ignore_errors=True)  # the topography file of the start-up
        passes = [l for l in out.splitlines() if l.startswith("@itf-it0===")]
        print("lsolver %d: status %d, %d solves, last: %s" % (ls, rc, len(passes),
                                                            passes[-1] if passes else None))
        check(rc == 0, "lsolver %d: status %d\n%s" % (ls, rc, out[-3000:]))
        check(("evp solver" if ls == 1 else "bi-cgstab solver") in out, "lsolver %d: no solver line" % ls)
        path = os.path.join(case, "state.bin")
        if rc == 0 and os.path.exists(path):
            states[ls] = np.fromfile(path, "<f8").reshape(6, 24, 50, 82)[:, :, 1:49, 1:81]
            os.remove(path)
    if len(states) == 2:
        for k, name in enumerate(("X", "P0", "U2", "V2", "T2", "S2")):
            a, b = states[1][k], states[2][k]
            scale = np.abs(b).max()
            diff = np.abs(a - b).max()
            print("%-2s: max |lsolver 1 - lsolver 2| = %.3e of max %.3e" % (name, diff, scale))
            check(np.all(np.isfinite(a)), name + ": not finite with lsolver 1")
            check(scale > 0.0, name + ": zero everywhere")
            check(diff <= 1e-4 * scale, "%s differs by %.3e of %.3e" % (name, diff, scale))

    # The model program with lsolver = 1 and no solver file stops, naming it.
    os.remove(os.path.join(case, "prepglo", "data", "evp.nc"))
    generate([case, "--restart", "--lrstrt", "0", "--lsolver", "1", "--mxit", str(NSTEP)])
    rc, out = launch(case, os.path.join(BUILD, "ocean"))
    shutil.rmtree(output, ignore_errors=True)
    lines = [l for l in out.splitlines() if "prepglo/data/evp.nc" in l]
    print("no evp.nc:", rc, lines)
    check(rc == 1, "no evp.nc: status %d" % rc)
    check(len(lines) == 1 and "marching solver" in lines[0], "no evp.nc: message %r" % lines)
finally:
    shutil.rmtree(top, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("the two solvers agree in the model")
