#!/usr/bin/python3
"""An output that cannot be written stops the run: status 1 and one line on
standard output (from process 0, also in every log file) that names the file
or directory and the cause, within a bounded time, with nothing good lost:
the restart set of the step whose history file failed is saved first, and
no incomplete file is left under an output's name.

Rows: ../output missing or a plain file (topo.nc cannot be made), too little
room for topo.nc or for the history file (a small tmpfs mounted as ../output),
and the disk filling up while the history file is written (the test takes the
tmpfs's last free byte as soon as the file's temporary appears and gives it
back a few seconds later).  The tmpfs rows are skipped, as such, where mount is not
possible.

A file the run writes (the history file, topo.nc, initial.nc) goes in place
whole: process 0 killed at its 10th write into the history file (with and
without a month written before under that name), at the rename that puts it
in place, at its 10th write into topo.nc or its 3rd into initial.nc (strace
injects the kill) leaves under the final name the file that was there before, or
none, and its temporary; the next start removes the temporary with one line
and writes the file whole.  These rows are skipped, as such, where strace
cannot trace.

The case makes a month in 30 steps (one step per calendar day); it is
generated once and every row runs in a directory of hard links to its input.
The kill rows restart from a set of step 29 and make step 30.

    test_output_faults.py BUILD_DIR SOURCE_DIR
"""

import os
import shutil
import subprocess
import threading
import time

import e2e

ROW_TIME = 900      # s: a row that takes longer hangs
MB = 1 << 20
HIST = "data_000101.nc"


def can_mount(top):
    d = os.path.join(top, "probe")
    os.makedirs(d)
    ok = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", d],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    if ok:
        subprocess.run(["umount", d])
    os.rmdir(d)
    return ok


def make_output(output, kind, topo_bytes):
    """../output as the row has it: missing, a plain file or a tmpfs."""
    if kind == "missing":
        return
    if kind == "file":
        with open(output, "w") as f:
            f.write("not a directory\n")
        return
    os.makedirs(output)
    kb = kind * 1024 if kind != "snug" else (-(-topo_bytes // 4096) * 4096 + HIST_ROOM + MB) // 1024
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % kb, "tmpfs", output], check=True)


class Filler(threading.Thread):
    """Takes all free room of the file system of DIR as soon as NAME appears
    in it, holds it for HOLD seconds, then gives it back."""

    def __init__(self, dir, name, hold=10.0):
        super().__init__(daemon=True)
        self.dir, self.name, self.hold = dir, name, hold
        self.stop = threading.Event()
        self.filled = False

    def run(self):
        path = os.path.join(self.dir, self.name)
        while not self.stop.is_set() and not os.path.exists(path):
            time.sleep(0.002)
        if self.stop.is_set():
            return
        filler = os.path.join(self.dir, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            def room():
                s = os.statvfs(self.dir)
                return s.f_bavail * s.f_frsize
            size = min(room(), 4 * MB)   # a first bite at once, then the rest
            while size >= 4096:
                try:
                    os.posix_fallocate(fd, os.lseek(fd, 0, os.SEEK_END), size)
                    size = room()
                except OSError:
                    size //= 2
            try:                  # and what it leaves is written
                while True:
                    os.write(fd, b"\0" * 4096)
            except OSError:
                pass
            self.filled = True
            self.stop.wait(self.hold)
        finally:
            os.close(fd)
            os.remove(filler)


# The room the model asks for a history file: 596 global level planes of
# 8-byte values and 1 MiB for the header.
HIST_ROOM = 596 * 320 * 288 * 8 + MB

# (row, ../output: "missing", "file", the MB of a tmpfs or "snug": a tmpfs
# that holds topo.nc (as the row before wrote it) and the room of the history
# file with 1 MB to spare; whether the disk fills during the history write,
# words of the one line (the first picks the line out), steps made: 0 stops
# at start-up, 30 at the history file)
TOPO_MB = 820      # topo.nc and its room
ROWS = [
    ("../output missing", "missing", False, ["../output", "does not exist"], 0),
    ("../output a plain file", "file", False, ["../output", "is not a directory"], 0),
    ("no room for topo.nc", 100, False,
     ["../output has 100 MB free", "topo.nc needs 751 MB"], 0),
    ("no room for the history file", TOPO_MB + 150, False,
     ["cannot write ../output/" + HIST, "MB free, a history file needs",
      "the restart set of step 30 is saved in data/"], 30),
    ("disk full during the history write", "snug", True,
     ["cannot write ../output/" + HIST, "No space left on device", "MB free",
      "the restart set of step 30 is saved in data/"], 30),
]


def launch(run, exe=None):
    """(status or None for a run that had to be ended, output) of the model
    (or of EXE) in RUN."""
    exe = exe or os.path.join(e2e.BUILD, "ocean")
    p = subprocess.Popen([e2e.WRAP, "24", exe], cwd=run, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    try:
        out, _ = p.communicate(timeout=ROW_TIME)
        return p.returncode, out
    except subprocess.TimeoutExpired:
        p.terminate()            # the launcher ends its processes
        try:
            out, _ = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        return None, out


def unmount(output):
    for _ in range(60):          # until the last process has let go of it
        if subprocess.run(["umount", output], stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(1)


def link_dir(src, dst):
    os.makedirs(dst, exist_ok=True)
    for n in os.listdir(src):
        os.link(os.path.join(src, n), os.path.join(dst, n))


def whole_history(path):
    from netCDF4 import Dataset
    if not os.path.exists(path) or os.path.getsize(path) < HIST_ROOM - MB:
        return False
    with Dataset(path) as d:
        return len(d.variables) == 36 and float(abs(d["temperature"][0]).max()) > 0.0


def restart_step(data):
    from netCDF4 import Dataset
    with Dataset(os.path.join(data, "rerun.nc")) as d:
        return int(d["itf"][0])


# ---------------------------------------------------------------- kills
WRITES = "pwrite64,pwritev,pwritev2,write,writev"
RENAMES = "rename,renameat,renameat2"
# (row, run kind: "restart" (29 to 30) or "cold" (a start-up alone), the file
# as the model names it from its run directory, the calls, the one of them
# that is cut short, whether a file of that name was there before, whether
# the next start is run)
KILLS = [
    ("killed at the 10th write of the history file", "restart", "../output/" + HIST,
     WRITES, 10, False, True),
    ("killed at the 10th write over a month written before", "restart",
     "../output/" + HIST, WRITES, 10, True, False),
    ("killed at the rename of the history file", "restart", "../output/" + HIST,
     RENAMES, 1, True, False),
    ("killed at the 10th write of topo.nc", "restart", "../output/topo.nc", WRITES, 10, True,
     True),
    ("killed at the 3rd write of initial.nc", "cold", "data/initial.nc", WRITES, 3, False,
     True),
]


def can_trace():
    return shutil.which("strace") is not None and subprocess.run(
        ["strace", "-qq", "-o", "/dev/null", "true"], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL).returncode == 0


def killer(row, run, target, calls, when):
    """A program that starts the model with process 0 under strace, which
    kills it at the WHEN-th of CALLS that touches TARGET or its temporary."""
    tmp = target + ".tmp"
    paths = " ".join("-P %s -P %s" % (p, os.path.realpath(os.path.join(run, p)))
                     for p in (target, tmp))
    exe = os.path.join(e2e.BUILD, "ocean")
    path = os.path.join(row, "killer")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                "if [ \"$OMPI_COMM_WORLD_RANK\" = 0 ]; then\n"
                "  exec strace -f -qq -o /dev/null -e trace=%s -e inject=%s:signal=KILL:when=%d "
                "%s %s\nfi\nexec %s\n" % (calls, calls, when, paths, exe, exe))
    os.chmod(path, 0o755)
    return path


def file_id(path):
    """(inode, size, mtime) of PATH, None when there is nothing."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return st.st_ino, st.st_size, st.st_mtime_ns


def kill_rows(top):
    if not can_trace():
        print("SKIPPED: the kill rows (strace cannot trace here)", flush=True)
        return
    base = os.path.join(top, "kbase", "run")
    pdata = os.path.join(base, "prepglo", "data")
    e2e.make_case(base, "--daodt", 1, "--mxit", 0)
    rundata = {"cold": os.path.join(top, "rundata-cold-0.nc")}
    shutil.copyfile(os.path.join(pdata, "rundata.nc"), rundata["cold"])
    e2e.make_case(base, "--restart", "--lrstrt", 0, "--mxit", 29)
    rc, out = launch(base)
    if not e2e.check(rc == 0, "the case runs to step 29 (status %s)" % rc):
        print(out[-3000:])
        return
    e2e.make_case(base, "--restart", "--mxit", 30)
    rundata["restart"] = os.path.join(pdata, "rundata.nc")
    set29 = os.path.join(base, "data")
    topo = os.path.join(base, "..", "output", "topo.nc")
    month = None      # a whole month, once a row's next start wrote one
    for name, kind, target, calls, when, earlier, again in KILLS:
        row = os.path.join(top, "kill")
        run, output = os.path.join(row, "run"), os.path.join(row, "output")
        link_dir(pdata, os.path.join(run, "prepglo", "data"))
        os.remove(os.path.join(run, "prepglo", "data", "rundata.nc"))
        os.link(rundata[kind], os.path.join(run, "prepglo", "data", "rundata.nc"))
        os.makedirs(os.path.join(run, "data"))
        os.makedirs(output)
        if kind == "restart":
            for n in os.listdir(set29):
                if n.endswith(".nc"):
                    os.link(os.path.join(set29, n), os.path.join(run, "data", n))
            os.link(topo, os.path.join(output, "topo.nc"))
        path = os.path.normpath(os.path.join(run, target))
        if earlier and target.endswith(HIST):
            if not e2e.check(month is not None, "%s: a month written before" % name):
                continue
            os.link(month, path)
        before = file_id(path)
        t0 = time.time()
        rc, out = launch(run, killer(row, run, target, calls, when))
        print("%s: status %s after %.0f s" % (name, rc, time.time() - t0), flush=True)
        e2e.check(rc is not None, "%s: ends within %d s" % (name, ROW_TIME))
        e2e.check(rc not in (0, None), "%s: the run was killed (status %s)\n%s"
                  % (name, rc, out[-2000:]))
        e2e.check(file_id(path) == before, "%s: %s is as it was before (%s), now %s"
                  % (name, target, before, file_id(path)))
        e2e.check(os.path.isfile(path + ".tmp"), "%s: its temporary is left" % name)
        if again:
            rc, out = launch(run)
            words = " removed %s.tmp, left by a write that was cut short" % target
            lines = [l for l in out.splitlines() if " removed " in l]
            print("%s, the next start: status %s: %s" % (name, rc, " | ".join(lines)), flush=True)
            e2e.check(rc == 0, "%s: the next start ends normally (status %s)\n%s"
                      % (name, rc, out[-3000:]))
            e2e.check(lines == [words], "%s: the next start says %r" % (name, words))
            e2e.check(not os.path.exists(path + ".tmp"), "%s: the temporary is gone" % name)
            # topo.nc and initial.nc as the base case's start wrote them
            whole = (whole_history(path) if target.endswith(HIST) else
                     file_id(path) is not None and file_id(path) != before and
                     os.path.getsize(path) == os.path.getsize(
                         os.path.normpath(os.path.join(base, target))))
            e2e.check(whole, "%s: %s written whole" % (name, target))
            if target.endswith(HIST) and whole:
                month = os.path.join(top, HIST)
                os.link(path, month)
        left = [n for d in (output, os.path.join(run, "data")) for n in os.listdir(d)
                if n.endswith(".tmp") and not (n == os.path.basename(target) + ".tmp" and
                                               not again)]
        e2e.check(not left, "%s: no other temporary: %s" % (name, left))
        subprocess.run(["rm", "-rf", row])
    subprocess.run(["rm", "-rf", os.path.dirname(base), month or ""])


def main():
    with e2e.tempdir("ocean-output-") as top:
        kill_rows(top)
        mountable = can_mount(top)
        base = os.path.join(top, "base", "run")
        e2e.make_case(base, "--daodt", 1, "--mxit", 30)
        topo = 0   # the size of topo.nc, once a row wrote it
        for name, kind, fill, words, steps in ROWS:
            if kind not in ("missing", "file") and (not mountable or (kind == "snug" and not topo)):
                print("%s: SKIPPED: no tmpfs can be mounted here" % name, flush=True)
                continue
            row = os.path.join(top, name.replace(" ", "_").replace("/", "").replace(".", ""))
            run, output = os.path.join(row, "run"), os.path.join(row, "output")
            link_dir(os.path.join(base, "prepglo", "data"), os.path.join(run, "prepglo", "data"))
            os.makedirs(os.path.join(run, "data"))
            make_output(output, kind, topo)
            filler = Filler(output, HIST + ".tmp") if fill else None
            try:
                if filler:
                    filler.start()
                t0 = time.time()
                rc, out = launch(run)
                took = time.time() - t0
                lines = [l for l in out.splitlines() if words[0] in l]
                print("%s: status %s after %.0f s: %s" % (name, rc, took, " | ".join(lines)),
                      flush=True)
                e2e.check(rc is not None, "%s: ends within %d s" % (name, ROW_TIME))
                if filler and rc == 0 and filler.filled:
                    # The model took the file's room before the disk filled:
                    # the history file is whole and the run ends normally.
                    print("%s: the room was taken before the disk filled" % name)
                    e2e.check(whole_history(os.path.join(output, HIST)),
                              "%s: status 0 with a whole history file" % name)
                    continue
                e2e.check(rc == 1, "%s: status 1 (got %s)" % (name, rc))
                e2e.check(len(lines) == 1 and all(w in lines[0] for w in words),
                          "%s: one line with %s in\n%s" % (name, words, out[-3000:]))
                e2e.check("pnetcdf error" not in out or steps,
                          "%s: no library message instead of the line" % name)
                e2e.check("pnetcdf error" not in out or not any("reserve the room" in l
                                                               for l in lines),
                          "%s: no library message for a room that could not be taken" % name)
                logs = [os.path.join(run, "data", n) for n in os.listdir(os.path.join(run, "data"))
                        if n.startswith("glo")]
                e2e.check(len(logs) == 24 and lines and
                          all(lines[0] in open(p).read().splitlines() for p in logs),
                          "%s: the line is in all 24 log files" % name)
                data = os.listdir(os.path.join(run, "data"))
                e2e.check(not any(n.endswith(".tmp") for n in data),
                          "%s: no temporary restart file left" % name)
                if steps == 0:
                    e2e.check("mxit,itf,days" not in out, "%s: stops before the first step" % name)
                    e2e.check("rerun.nc" not in data, "%s: no restart set" % name)
                else:
                    if filler:
                        e2e.check(filler.filled, "%s: the disk was filled during the write" % name)
                    e2e.check("rerun.nc" in data and restart_step(os.path.join(run, "data")) == 30,
                              "%s: the restart set of step 30 is in data/" % name)
                    e2e.check(not os.path.exists(os.path.join(output, HIST)) and
                              not os.path.exists(os.path.join(output, HIST + ".tmp")),
                              "%s: no incomplete history file" % name)
                    size = os.path.getsize(os.path.join(output, "topo.nc"))
                    e2e.check(size > 700 * MB and topo in (0, size), "%s: topo.nc untouched" % name)
                    topo = size
            finally:
                if filler:
                    filler.stop.set()
                    filler.join()
                if os.path.ismount(output):
                    unmount(output)
                subprocess.run(["rm", "-rf", row])
        if not mountable:
            print("SKIPPED: the rows on a small tmpfs (mount is not possible here)")
    e2e.finish("every output fault stops the run by name")


if __name__ == "__main__":
    main()
