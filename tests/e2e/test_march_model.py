#!/usr/bin/python3
"""The bundled case with the marching solver, against the same case with BiCGSTAB.

The idealised case of tools/make-case, defaults but for the solver, runs STEPS
steps with lsolver = 1 and again with lsolver = 2.  With the marching solver
the start-up must report what it changed in the operator, every step must end
its correction loop within MAX_PASSES passes (the loop ends before its limit
of nine only once vmx is at most 2.0e-4 cm/s), and the restart set at the end
must agree with the BiCGSTAB run's to RTOL relative, variable by variable.
The surface-pressure increment "x" of the last pass is compared through its
effect only: BiCGSTAB determines it to its tolerance, which leaves the
near-constant modes of the operator (of tiny gradient) in it, and the
marching solver's pin fixes another constant; what reaches the state is
odt x in "p0" and its gradient in the velocities, both compared.
"""
import glob
import os
import re

import numpy as np

import e2e

STEPS = 10
MAX_PASSES = 3
RTOL = 1.0e-5
NOT_STATE = {("rerun.nc", "x")}


restart_set = e2e.netcdf_values


def passes_per_step(out):
    """{step: [vmx text of each pass]} from the solver lines of the run."""
    steps = {}
    for m in re.finditer(r"@itf-it0===\s*(\d+),itmask=\s*(\d+), vmx on land=\s*(\S+) cm/s", out):
        steps.setdefault(int(m.group(1)), []).append(m.group(3))
    return steps


def run(top, lsolver):
    case = os.path.join(top, "ls%d" % lsolver, "run")
    e2e.make_case(case, "--lsolver", lsolver, "--mxit", STEPS)
    rc, out = e2e.launch(case, timeout=1500)
    print("lsolver %d: status %d" % (lsolver, rc))
    if not e2e.check(rc == 0, "lsolver %d: status %d\n%s" % (lsolver, rc, out[-3000:])):
        return None, out
    state = restart_set(os.path.join(case, "data"))
    for d in ("data", os.path.join("..", "output")):  # a restart set and a topography file
        for f in glob.glob(os.path.join(case, d, "*.nc")):
            os.remove(f)
    return state, out


def main():
    with e2e.tempdir("ocean-march-model-") as top:
        march, out = run(top, 1)
        lines = [l for l in out.splitlines() if "marching operator:" in l]
        print(lines)
        # one ocean: one constant null vector, one pin
        e2e.check(len(lines) == 1 and "1 point(s) pinned" in lines[0],
                  "no start-up line of the changes made to the operator: %r" % lines)
        steps = passes_per_step(out)
        for it in range(1, STEPS + 1):
            vmx = steps.get(it, [])
            print("step %2d: %d passes, vmx %s" % (it, len(vmx), " ".join(vmx)))
            e2e.check(1 <= len(vmx) <= MAX_PASSES, "step %d: %d passes" % (it, len(vmx)))
            e2e.check(bool(vmx) and re.fullmatch(r"[0-9.]+", vmx[-1]) is not None
                      and float(vmx[-1]) <= 2.0e-4, "step %d: last vmx %r" % (it, vmx[-1:]))
        bicg, _ = run(top, 2)
    if march is None or bicg is None:
        e2e.finish()
    e2e.check(set(march) == set(bicg), "the two restart sets hold different variables")
    for key in sorted(set(march) & set(bicg)):
        a, b = march[key], bicg[key]
        if key in NOT_STATE:
            print("%-9s %-7s max difference %.2e of max %.2e (not compared)"
                  % (key + (float(np.abs(a - b).max()), float(np.abs(b).max()))))
            continue
        scale = float(np.abs(b).max()) if b.size else 0.0
        diff = float(np.abs(a - b).max()) if b.size else 0.0
        if diff > 0.0:
            print("%-9s %-7s max difference %.2e of max %.2e" % (key + (diff, scale)))
        e2e.check(np.all(np.isfinite(a)), "%s %s: not finite with lsolver 1" % key)
        e2e.check(diff <= RTOL * scale, "%s %s: differs by %.2e of %.2e" % (key + (diff, scale)))
    e2e.finish("the marching solver runs the bundled case as BiCGSTAB does")


if __name__ == "__main__":
    main()
