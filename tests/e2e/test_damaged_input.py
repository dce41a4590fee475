#!/usr/bin/python3
"""Damaged input files are refused by name: a file cut short (shorter than its
own header implies), a non-number or infinity in a field, values that do
not match their checksum (a zeroed block, one flipped bit: in a restart field
file, the initial state, an input of the case generator) and a FIFO in the
place of a file (of the start-up inputs, the initial state, the restart set:
nobody writes it, so an open would wait for ever) stop every process before
the first step, with status 1 and one line on standard output (from process
0, also in every log file) that names the file, within the row's time, and
nothing in data/ changed; the undamaged case runs, and so does one whose
files carry no checksums.

The case is generated once and run for one step (which leaves a restart set);
every row then runs in a directory of hard links to those files in which one
file is a damaged copy.

    test_damaged_input.py BUILD_DIR SOURCE_DIR
"""

import os
import shutil
import subprocess

import netCDF4
import numpy as np

import e2e

TIMEOUT = 1200
VERIFY = os.path.join(e2e.SRC, "tools", "verify")
FIFO_TIME = 600    # s: a row with a FIFO that takes longer waits on it


def truncated(size):
    """Damage: keep only the first SIZE(original size) bytes."""
    def damage(src, dst):
        n = size(os.path.getsize(src))
        with open(src, "rb") as f, open(dst, "wb") as g:
            left = n
            while left > 0:
                b = f.read(min(left, 1 << 24))
                g.write(b)
                left -= len(b)
    return damage


def patched(var, index, value):
    """Damage: one value of VAR (CDL index order, 0-based) replaced."""
    def damage(src, dst):
        shutil.copyfile(src, dst)
        with netCDF4.Dataset(dst, "a") as d:
            d[var][index] = value
    return damage


def zeroed(where, size):
    """Damage: SIZE bytes zeroed, the first such block from the fraction WHERE
    of the file on that holds something but zeros (land may be zero already)."""
    def damage(src, dst):
        shutil.copyfile(src, dst)
        with open(dst, "r+b") as g:
            at = int(os.path.getsize(src) * where) // 8 * 8
            g.seek(at)
            while not any(g.read(size)):
                at += size
                g.seek(at)
            g.seek(at)
            g.write(bytes(size))
    return damage


def flipped(var, index, bit):
    """Damage: one bit of one value of VAR (CDL index order, 0-based) flipped."""
    def damage(src, dst):
        shutil.copyfile(src, dst)
        with netCDF4.Dataset(dst, "a") as d:
            v = d[var]
            v.set_auto_maskandscale(False)
            x = np.array(v[index])
            u = x.view("u%d" % x.dtype.itemsize)
            u ^= np.array(1 << bit, dtype=u.dtype)
            v[index] = x
    return damage


CHECKSUM = "do not match its checksum"

def fifo(src, dst):
    """Damage: a FIFO that nobody writes in the file's place."""
    os.mkfifo(dst)


# (row, run kind: "cold", "restart" or "march" (a cold start with the marching
# solver, which reads the solver file itself), file under the run directory,
# damage, words of the one line)
ROWS = [
    ("climatology cut short", "cold", "prepglo/data/annualevitus.nc",
     truncated(lambda n: 64 << 20), ["is cut short: %d bytes" % (64 << 20)]),
    ("solver file one byte short", "cold", "prepglo/data/evp.nc",
     truncated(lambda n: n - 1), ["is cut short"]),
    ("solver file one byte short, marching solver", "march", "prepglo/data/evp.nc",
     truncated(lambda n: n - 1), ["is cut short"]),
    ("non-number in a forcing field", "cold", "prepglo/data/winds.nc",
     patched("tauxs", (2, 59, 100), float("nan")),
     ['variable "tauxs" holds a non-number at (x320 101, y288 60, month 3)']),
    ("restart field file cut short", "restart", "data/t1.nc",
     truncated(lambda n: n // 2), ["is cut short"]),
    ("infinity in the initial state", "restart", "data/initial.nc",
     patched("ti", (200, 100, 5), float("-inf")),
     ['variable "ti" holds minus infinity at (level 6, latitude 101, longitude 201)']),
    ("64 KiB zeroed in a restart field file", "restart", "data/t1.nc",
     zeroed(0.5, 64 << 10), ['variable "t1" of data/t1.nc', CHECKSUM, "cannot restart"]),
    ("one bit flipped in a restart scalar", "restart", "data/rerun.nc",
     flipped("days", 0, 0), ['variable "days" of data/rerun.nc', CHECKSUM]),
    ("64 KiB zeroed in the initial state", "restart", "data/initial.nc",
     zeroed(0.25, 64 << 10), ['variable "ti"', CHECKSUM]),
    ("one bit flipped in the initial state", "restart", "data/initial.nc",
     flipped("si", (300, 200, 20), 1), ['variable "si"', CHECKSUM]),
    ("1 MiB zeroed in the climatology", "cold", "prepglo/data/annualevitus.nc",
     zeroed(0.25, 1 << 20), ['variable "s1_data"', CHECKSUM]),
    ("one bit flipped in the bathymetry", "cold", "prepglo/data/zkb.nc",
     flipped("kb", (150, 100), 0), ['variable "kb"', CHECKSUM]),
    ("one bit flipped in a setting", "cold", "prepglo/data/rundata.nc",
     flipped("dm0", 0, 0), ['variable "dm0"', CHECKSUM]),
    ("start-up input a FIFO", "cold", "prepglo/data/windmix.nc", fifo,
     ["is a FIFO, not a regular file"]),
    ("initial state a FIFO", "restart", "data/initial.nc", fifo,
     ["is a FIFO, not a regular file"]),
    ("restart field file a FIFO", "restart", "data/t1.nc", fifo,
     ["is a FIFO, not a regular file"]),
]

# Files that carry no checksums (a user's own, an earlier model's) are read as
# before: one run over these, its status 0.
UNCHECKED = ["data/initial.nc", "data/t1.nc", "data/rerun.nc", "prepglo/data/winds.nc",
             "prepglo/data/zkb.nc"]


def without_checksums(src, dst):
    shutil.copyfile(src, dst)
    with netCDF4.Dataset(dst, "a") as d:
        for v in d.variables.values():
            if "sum64" in v.ncattrs():
                v.delncattr("sum64")


def data_files(run):
    """{name: (size, mtime)} of data/ but the log files and the run lock."""
    d = os.path.join(run, "data")
    return {n: (os.lstat(os.path.join(d, n)).st_size, os.lstat(os.path.join(d, n)).st_mtime_ns)
            for n in os.listdir(d) if not n.startswith("glo") and n != "run.lock"}


def link_dir(src, dst):
    os.makedirs(dst, exist_ok=True)
    for n in os.listdir(src):
        if n.endswith(".nc"):
            os.link(os.path.join(src, n), os.path.join(dst, n))


def row_dir(top, name, base, kind):
    """A run directory of hard links to the base case (and its restart set)."""
    row = os.path.join(top, name.replace(" ", "_"))
    run = os.path.join(row, "run")
    os.makedirs(os.path.join(row, "output"))
    link_dir(os.path.join(base, "prepglo", "data"), os.path.join(run, "prepglo", "data"))
    os.remove(os.path.join(run, "prepglo", "data", "rundata.nc"))
    os.link(os.path.join(top, "rundata-%s.nc" % kind),
            os.path.join(run, "prepglo", "data", "rundata.nc"))
    if kind == "restart":
        link_dir(os.path.join(base, "data"), os.path.join(run, "data"))
    else:
        os.makedirs(os.path.join(run, "data"))
    return run


def main():
    with e2e.tempdir("ocean-damaged-") as top:
        base = os.path.join(top, "base", "run")
        e2e.make_case(base, "--mxit", 1)
        rc, out = e2e.launch(base, timeout=TIMEOUT)
        e2e.check(rc == 0, "the undamaged case runs (status %d)" % rc)
        if rc != 0:
            print(out[-3000:])
            e2e.finish()
        e2e.check(os.path.exists(os.path.join(base, "data", "rerun.nc")), "a restart set")
        data = os.path.join(base, "prepglo", "data")
        shutil.copyfile(os.path.join(data, "rundata.nc"), os.path.join(top, "rundata-cold.nc"))
        e2e.make_case(base, "--restart", "--mxit", 2)
        shutil.copyfile(os.path.join(data, "rundata.nc"), os.path.join(top, "rundata-restart.nc"))
        e2e.make_case(base, "--restart", "--lrstrt", 0, "--lsolver", 1, "--mxit", 2)
        shutil.copyfile(os.path.join(data, "rundata.nc"), os.path.join(top, "rundata-march.nc"))

        for name, kind, rel, damage, words in ROWS:
            run = row_dir(top, name, base, kind)
            path = os.path.join(run, rel)
            original = os.path.join(base, rel)
            os.remove(path)
            damage(original, path)
            before = data_files(run)
            try:
                rc, out = e2e.launch(run, timeout=FIFO_TIME if damage is fifo else TIMEOUT)
            except subprocess.TimeoutExpired as e:
                rc, out = None, (e.stdout or b"").decode(errors="replace")
                e2e.check(False, "%s: ends within %d s" % (name, FIFO_TIME))
            lines = [l for l in out.splitlines() if '"%s"' % rel in l or " %s:" % rel in l]
            print("%s: status %s: %s" % (name, rc, " | ".join(lines)), flush=True)
            e2e.check(rc == 1, "%s: status 1 (got %s)" % (name, rc))
            e2e.check(len(lines) == 1 and all(w in lines[0] for w in words),
                      "%s: one line names \"%s\" with %s in\n%s" % (name, rel, words, out[-3000:]))
            if "cut short" in words[0]:
                # the size the header implies is the size the writer gave the file
                e2e.check(len(lines) == 1 and lines[0].endswith(
                    "its header implies %d bytes" % os.path.getsize(original)),
                    "%s: the implied size is the undamaged size %d" % (name, os.path.getsize(original)))
            e2e.check("mxit,itf,days" not in out, "%s: stops before the first step" % name)
            logs = [os.path.join(run, "data", n) for n in sorted(os.listdir(os.path.join(run, "data")))
                    if n.startswith("glo")]
            e2e.check(len(logs) == 24 and lines and
                      all(lines[0] in open(p).read().splitlines() for p in logs),
                      "%s: the line is in all 24 log files" % name)
            e2e.check(not any(n.endswith(".tmp") for n in os.listdir(os.path.join(run, "data"))),
                      "%s: no restart set begun" % name)
            e2e.check(data_files(run) == before, "%s: nothing in data/ changed" % name)
            if CHECKSUM in words:
                p = subprocess.run([VERIFY, path], stdout=subprocess.PIPE, text=True)
                e2e.check(p.returncode == 1 and words[0].split(" of ")[0] in p.stdout,
                          "%s: tools/verify names the same variable: %s" % (name, p.stdout))
            shutil.rmtree(os.path.dirname(run), ignore_errors=True)

        run = row_dir(top, "unchecked", base, "restart")
        for rel in UNCHECKED:
            path = os.path.join(run, rel)
            os.remove(path)
            without_checksums(os.path.join(base, rel), path)
        p = subprocess.run([VERIFY, os.path.join(run, UNCHECKED[0]), os.path.join(base, "data", "t2.nc")],
                           stdout=subprocess.PIPE, text=True)
        e2e.check(p.returncode == 1 and p.stdout.splitlines() == [
            "verify: %s: no variable carries a checksum: it cannot be verified"
            % os.path.join(run, UNCHECKED[0]),
            "verify: %s: 1 variables, every checksum matches" % os.path.join(base, "data", "t2.nc")],
            "tools/verify: a file without checksums is named\n" + p.stdout)
        rc, out = e2e.launch(run, timeout=TIMEOUT)
        e2e.check(rc == 0 and "mxit,itf,days" in out,
                  "files without checksums are read as before (status %d)\n%s" % (rc, out[-3000:]))
        shutil.rmtree(os.path.dirname(run), ignore_errors=True)
    e2e.finish("every damaged file refused by name")


if __name__ == "__main__":
    main()
