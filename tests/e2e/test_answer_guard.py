#!/usr/bin/python3
"""Answer-change guard: six steps of the bundled idealised case (tools/make-case
defaults) on 24 processes, then a SHA-256 of the bit patterns of every variable
of every netCDF file in data/ (the restart set and the initial-state file),
compared with the values stored in answer_guard.sums beside this script.

Steps 1 and 6 recompute the vertical mixing, steps 1 and 5 the viscosity.
A change meant to keep the answers must keep every line; a change meant to
alter them renews the file (--renew) in a commit that says why.

    test_answer_guard.py BUILD_DIR SOURCE_DIR [--renew]
"""

import hashlib
import os
import sys

import numpy as np

import e2e

STEPS = 6
SUMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "answer_guard.sums")


def checksums(data):
    """{(file, variable): sha256 of the big-endian bytes of its values}."""
    out = {}
    for key, a in e2e.netcdf_values(data).items():
        a = np.ascontiguousarray(a).astype(a.dtype.newbyteorder(">"), copy=False)
        out[key] = hashlib.sha256(a.tobytes()).hexdigest()
    return out


def main():
    renew = "--renew" in sys.argv
    with e2e.tempdir("ocean-guard-") as top:
        case = os.path.join(top, "case", "run")
        e2e.make_case(case, "--mxit", STEPS)
        rc, out = e2e.launch(case)
        if rc != 0:
            print(out[-4000:])
            sys.exit("the bundled case failed after %d steps: status %d" % (STEPS, rc))
        got = checksums(os.path.join(case, "data"))
    if renew:
        with open(SUMS, "w") as f:
            f.write("# file variable sha256 of the values after %d steps of the bundled case\n"
                    % STEPS)
            for (fn, var), h in sorted(got.items()):
                f.write("%s %s %s\n" % (fn, var, h))
        print("renewed %s: %d variables" % (SUMS, len(got)))
        return
    want = {}
    with open(SUMS) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fn, var, h = line.split()
            want[(fn, var)] = h
    for key in sorted(set(want) | set(got)):
        e2e.check(key in got, "%s %s: missing from the run" % key)
        e2e.check(key in want, "%s %s: not in the stored values" % key)
        if key in got and key in want:
            e2e.check(got[key] == want[key], "%s %s: the answer changed" % key)
    e2e.finish("answers unchanged: %d variables bit for bit" % len(want))


if __name__ == "__main__":
    main()
