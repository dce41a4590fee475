"""Process-count refusal and the blow-up check, on the real MPI launcher."""
import contextlib
import os
import struct

import e2e
from e2e import check

PROG = os.path.join(e2e.BUILD, "tests", "blowup_prog")


@contextlib.contextmanager
def rundir():
    with e2e.tempdir("ocean-found-") as d:
        os.mkdir(os.path.join(d, "data"))
        yield d


def suffix(rank):
    return "%03d_%03d" % (rank % 4, rank // 4)


# Any process count but 24 is refused in one line from process 0, before any
# file exists.
for np in (23, 25):
    with rundir() as d:
        rc, out = e2e.launch(d, PROG, "pass999", np=np, timeout=600, stderr=False)
        lines = [l for l in out.splitlines() if l.startswith(" ng0=")]
        check(rc == 1, "%d processes: status %d" % (np, rc))
        check(len(lines) == 1, "%d processes: %d ng0= lines" % (np, len(lines)))
        check(lines and lines[0] == " ng0=          24  is not equal to nproc=%12d" % np +
              ": the program runs on exactly 24 processes", "ng0 line text: %r" % (lines[:1],))
        check(os.listdir(os.path.join(d, "data")) == [], "files written before the refusal")

HEAD = "itf,ilo,jlo,vlo,ihi,jhi,vhi,vmx-vmn|l,vmx-vmn|g="
DUMP = 82 * 50 * 40 * 8 * 4

cases = {
    # scenario: (status, rank, expected first log line of that rank or None)
    "pass999": (0, None, None),
    "fire1000": (1, 5, HEAD + "      77    2    3 -400    1    1    0 400.0001000.000"),
    # the non-number makes the local maximum infinite: asterisks
    "nan": (1, 9, HEAD + "      77    1    1    0    1    1" + "*" * 21),
    "landtile": (1, 0, HEAD + "      77    0    0    0    0    0    0   0.0001500.000"),
}
for sc, (want_rc, rank, want_line) in cases.items():
    with rundir() as d:
        rc, out = e2e.launch(d, PROG, sc, timeout=600, stderr=False)
        check(rc == want_rc, "%s: status %d, want %d" % (sc, rc, want_rc))
        dumps = [f for f in os.listdir(os.path.join(d, "data")) if f.startswith("blow_check")]
        if want_rc == 0:
            check(dumps == [], "%s: dump written on a pass" % sc)
            check("unix-pectedly" not in out, "%s: blow-up message on a pass" % sc)
        else:
            check(len(dumps) == 24, "%s: %d dumps" % (sc, len(dumps)))
            msgs = [l for l in out.splitlines() if "unix-pectedly large velocity at itf=" in l]
            check(len(msgs) == 24, "%s: %d screen lines" % (sc, len(msgs)))
            with open(os.path.join(d, "data", "glo" + suffix(rank))) as f:
                log = f.read().splitlines()
            check(len(log) == 2 and log[0] == want_line,
                  "%s: log line %r, want %r" % (sc, log[:1], want_line))
            check(len(log) == 2 and log[1] == "stop. unix-pectedly large velocity at itf=     77",
                  "%s: stop line %r" % (sc, log[1:2]))
            with open(os.path.join(d, "data", "blow_check" + suffix(rank)), "rb") as f:
                raw = f.read()
            check(len(raw) == DUMP + 8, "%s: dump of %d bytes" % (sc, len(raw)))
            n1, = struct.unpack("<i", raw[:4])
            n2, = struct.unpack("<i", raw[-4:])
            check(n1 == DUMP and n2 == DUMP, "%s: record markers %d %d" % (sc, n1, n2))
            # U2(5, 1, 1) = 6; T2(1, 1, 3) = 13 (third field, third level)
            u = struct.unpack_from("<d", raw, 4 + 8 * 4)[0]
            t = struct.unpack_from("<d", raw, 4 + 2 * DUMP // 4 + 8 * (2 * 4100))[0]
            check(u == 6.0 and t == 13.0, "%s: dump content %r %r" % (sc, u, t))

e2e.finish("ok")
