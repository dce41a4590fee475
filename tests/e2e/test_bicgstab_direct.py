"""The BiCGSTAB solution of the surface-pressure equation against a direct
sparse solve (scipy) of the same five-point system.

The 24-process test program writes the global operator, right-hand side and
its solution (OCEAN_BICG_DUMP); here the system is assembled from the
equation as the model states it,

    AL X(i-1,j) + AB X(i,j-1) + AC X(i,j) + AR X(i+1,j) + AT X(i,j+1) = S(i,j),

periodic west to east, with zero beyond the southern and northern walls,
and solved directly.  A team size that cannot be (OCEAN_BICG_TEAM) stops the
program with status 1 and one line.
"""
import os

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import e2e
from e2e import check

NI, NJ = 320, 288


def main():
    prog = os.path.join(e2e.BUILD, "tests", "surface_pressure")
    with e2e.tempdir("ocean-bicg-") as tmp:
        dump = os.path.join(tmp, "bicg.bin")
        rc, out = e2e.launch(tmp, prog, "--gtest_filter=BiCGSTAB.ManufacturedSolution",
                             timeout=600, env={"OCEAN_BICG_DUMP": dump})
        if not check(rc == 0, "the solver program: status %d" % rc):
            print(out[-8000:])
            e2e.finish()
        data = np.fromfile(dump, dtype="<f8").reshape(7, NJ, NI)
    AL, AB, AC, AR, AT, S, X = data

    idx = np.arange(NI * NJ).reshape(NJ, NI)
    rows, cols, vals = [idx.ravel()], [idx.ravel()], [AC.ravel()]
    rows.append(idx.ravel()); cols.append(np.roll(idx, 1, axis=1).ravel()); vals.append(AL.ravel())
    rows.append(idx.ravel()); cols.append(np.roll(idx, -1, axis=1).ravel()); vals.append(AR.ravel())
    rows.append(idx[1:, :].ravel()); cols.append(idx[:-1, :].ravel()); vals.append(AB[1:, :].ravel())
    rows.append(idx[:-1, :].ravel()); cols.append(idx[1:, :].ravel()); vals.append(AT[:-1, :].ravel())
    A = sp.csr_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                      shape=(NI * NJ, NI * NJ))
    xd = spla.spsolve(A.tocsc(), S.ravel()).reshape(NJ, NI)

    # the walls carry no coupling in this operator
    check(not np.any(AB[0, :] != 0.0) and not np.any(AT[-1, :] != 0.0), "coupling across a wall")
    err = np.max(np.abs(X - xd)) / np.max(np.abs(xd))
    res = np.linalg.norm(A @ X.ravel() - S.ravel())
    print(f"max |X - X_direct| / max |X_direct| = {err:.3e}, residual 2-norm {res:.3e}")
    # The stop rule leaves a residual near 1e-9, which this operator turns
    # into a relative error near 1e-7; a wrong coupling would give order 1.
    check(err < 5.0e-7, "BiCGSTAB equals the direct solve: relative error %.3e" % err)
    # the solver's own stop rule: residual 2-norm at most 1e-9 (single precision)
    check(res <= 1.1e-9, "residual %.3e within the stop rule" % res)

    # A team size that cannot be stops every process with status 1 and one line.
    with e2e.tempdir("ocean-bicg-") as tmp:
        rc, out = e2e.launch(tmp, prog, "--gtest_filter=BiCGSTAB.ManufacturedSolution",
                             timeout=600, env={"OCEAN_BICG_TEAM": "25"})
    lines = [l for l in out.splitlines() if "OCEAN_BICG_TEAM" in l]
    print("team of 25:", lines)
    check(rc == 1, "team of 25: status %d" % rc)
    check(len(lines) == 1 and "OCEAN_BICG_TEAM=25 is not a team size from 0 to 24" in lines[0],
          "team of 25: message %r" % lines)
    e2e.finish("BiCGSTAB against the direct solve: all checks passed")


if __name__ == "__main__":
    main()
