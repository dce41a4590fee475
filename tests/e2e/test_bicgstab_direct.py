"""The BiCGSTAB solution of the surface-pressure equation against a direct
sparse solve (scipy) of the same five-point system.

The 24-process test program writes the global operator, right-hand side and
its solution (OCEAN_BICG_DUMP); here the system is assembled from the
equation as the model states it,

    AL X(i-1,j) + AB X(i,j-1) + AC X(i,j) + AR X(i+1,j) + AT X(i,j+1) = S(i,j),

periodic west to east, with zero beyond the southern and northern walls,
and solved directly.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spla

NI, NJ = 320, 288


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    prog = os.path.join(build, "tests", "surface_pressure")
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "bicg.bin")
        env = dict(os.environ, OCEAN_BICG_DUMP=dump)
        run = subprocess.run(
            [os.path.join(source, "tools", "mpirun-wrap"), "24", "-x", "OCEAN_BICG_DUMP",
             prog, "--gtest_filter=BiCGSTAB.ManufacturedSolution"],
            env=env, cwd=tmp, capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            print(run.stdout[-4000:], run.stderr[-4000:])
            return 1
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

    ok = True
    # the walls carry no coupling in this operator
    if np.any(AB[0, :] != 0.0) or np.any(AT[-1, :] != 0.0):
        print("coupling across a wall"); ok = False
    err = np.max(np.abs(X - xd)) / np.max(np.abs(xd))
    res = np.linalg.norm(A @ X.ravel() - S.ravel())
    print(f"max |X - X_direct| / max |X_direct| = {err:.3e}, residual 2-norm {res:.3e}")
    # The stop rule leaves a residual near 1e-9, which this operator turns
    # into a relative error near 1e-7; a wrong coupling would give order 1.
    if not err < 5.0e-7:
        ok = False
    # the solver's own stop rule: residual 2-norm at most 1e-9 (single precision)
    if not res <= 1.1e-9:
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
