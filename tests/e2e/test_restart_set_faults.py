#!/usr/bin/python3
"""A restart set proves that its files belong together, and putting a set in
place survives a crash at any point:

- a file of the set from another step is refused before the first step with
  status 1 and one line that names the file and both steps; a missing file is
  one line from process 0 that names the path and the cause;
- a set cut short before its commit record (temporary files only) is given up
  and the previous set is read; one cut short after it (the record, some files
  renamed) is completed and read; a record that does not describe the
  temporaries beside it (empty, of another step) is not obeyed: the
  temporaries and the record are set aside whole and the previous set is
  read; the reader says which it found;
- a rerun.nc cut inside its header and a data/rerun.commit that is a
  directory are refused before the first step;
- a disk that fills while a set is written ends the run with status 1 within
  the row's time, the previous set untouched and no temporary file left.

The case is generated once and run to step 2 (a restart set) and on to step 4
(a second set); every row then runs in a directory of links to those files.

    test_restart_set_faults.py BUILD_DIR SOURCE_DIR
"""

import os
import shutil
import signal
import subprocess
import threading
import time

import netCDF4

import e2e
from test_damaged_input import link_dir, row_dir

TIMEOUT = 900  # seconds a row may take; a run still going then hangs


def launch(run):
    """(status, output) of the model in RUN; status None when the row timed out
    (the whole launch, every process of it, is then killed)."""
    p = subprocess.Popen([e2e.WRAP, "24", os.path.join(e2e.BUILD, "ocean")], cwd=run,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         start_new_session=True)
    try:
        out, _ = p.communicate(timeout=TIMEOUT)
        return p.returncode, out
    except subprocess.TimeoutExpired:
        kill_session(p.pid)
        out, _ = p.communicate()
        return None, out


def kill_session(sid):
    """Every process of the session SID (the launcher makes process groups of
    its own inside it)."""
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == sid:
                os.kill(int(pid), signal.SIGKILL)
        except (OSError, ValueError, IndexError):
            pass


def snapshot(d):
    """{name: (inode, size, mtime)} of the netCDF files of D."""
    out = {}
    for n in sorted(os.listdir(d)):
        if n.endswith(".nc"):
            st = os.stat(os.path.join(d, n))
            out[n] = (st.st_ino, st.st_size, st.st_mtime_ns)
    return out


def step_of(path):
    with netCDF4.Dataset(path) as f:
        return int(f.getncattr("step")), f.getncattr("run")


def leftovers(d):
    return [n for n in os.listdir(d) if (n.endswith(".tmp") or n.endswith(".commit"))
            and os.path.isfile(os.path.join(d, n))]


def set_files(d):
    return sorted(n for n in os.listdir(d) if n.endswith(".nc") and n != "initial.nc")


# ---------------------------------------------------------------- the rows
# Each builds data/ of its run directory from the sets of step 2 and 4 and
# returns what to check afterwards.
def mixed(name):
    """One file of the set of step 2 from the set of step 4."""
    def build(data, set2, set4):
        link_dir(set2, data)
        os.remove(os.path.join(data, name))
        os.link(os.path.join(set4, name), os.path.join(data, name))
    return build


def missing(name):
    """One file of the set of step 2 missing."""
    def build(data, set2, set4):
        link_dir(set2, data)
        os.remove(os.path.join(data, name))
    return build


def before_commit(data, set2, set4):
    """The temporaries of a set never committed beside the set of step 2: whole
    ones, one cut short, and the commit record's own temporary."""
    link_dir(set2, data)
    for n in set_files(set4)[:7]:
        os.link(os.path.join(set4, n), os.path.join(data, n + ".tmp"))
    open(os.path.join(data, "wc.nc.tmp"), "wb").close()
    with open(os.path.join(data, "rerun.commit.tmp"), "w") as f:
        f.write("step 4\n")


def empty_record(data, set2, set4):
    """The temporaries of before_commit beside an empty commit record (a data/
    restored from a copy taken during a write)."""
    before_commit(data, set2, set4)
    os.remove(os.path.join(data, "rerun.commit.tmp"))
    open(os.path.join(data, "rerun.commit"), "w").close()


def record_of_step2(data, set2, set4):
    """A record that names the set of step 2 beside seven temporaries of step 4."""
    link_dir(set2, data)
    for n in ("c1", "c2", "cl", "pp", "rerun", "s1", "s2"):
        os.link(os.path.join(set4, n + ".nc"), os.path.join(data, n + ".nc.tmp"))
    step, run = step_of(os.path.join(set2, "rerun.nc"))
    with open(os.path.join(data, "rerun.commit"), "w") as f:
        f.write("step %d\nrun %s\n" % (step, run))


def header_cut(name, size):
    """NAME cut to its first SIZE bytes, inside its header."""
    def build(data, set2, set4):
        link_dir(set2, data)
        os.remove(os.path.join(data, name))
        with open(os.path.join(set2, name), "rb") as f, \
                open(os.path.join(data, name), "wb") as g:
            g.write(f.read(size))
    return build


def commit_directory(data, set2, set4):
    """data/rerun.commit a directory beside a whole set."""
    link_dir(set2, data)
    os.mkdir(os.path.join(data, "rerun.commit"))


def after_commit(data, set2, set4):
    """The set of step 4 committed, half of its files renamed into place."""
    link_dir(set2, data)
    files = set_files(set4)
    for k, n in enumerate(files):
        if k < len(files) // 2:
            os.remove(os.path.join(data, n))
            os.link(os.path.join(set4, n), os.path.join(data, n))
        else:
            os.link(os.path.join(set4, n), os.path.join(data, n + ".tmp"))
    step, run = step_of(os.path.join(set4, "rerun.nc"))
    with open(os.path.join(data, "rerun.commit"), "w") as f:
        f.write("step %d\nrun %s\n" % (step, run))


# (row, rundata kind, build, status, words of the line, the file the line names
# (status 1) or the number of files set aside in data/uncommitted.1 (status 0))
ROWS = [
    ("t1.nc from a later step", "restart-6", mixed("t1.nc"), 1,
     ["data/t1.nc holds step 4", "data/rerun.nc step 2", "not of one restart set"], "data/t1.nc"),
    ("rerun.nc from a later step", "restart-6", mixed("rerun.nc"), 1,
     ["data/u1.nc holds step 2", "data/rerun.nc step 4", "not of one restart set"],
     "data/rerun.nc"),
    ("u2.nc missing", "restart-6", missing("u2.nc"), 1,
     ["cannot restart: open data/u2.nc: ", "the run stops"], "data/u2.nc"),
    ("rerun.nc cut inside its header", "restart-6", header_cut("rerun.nc", 200), 1,
     ["input file \"data/rerun.nc\" is cut short: 200 bytes, inside its header"],
     "data/rerun.nc"),
    ("rerun.commit a directory", "restart-6", commit_directory, 1,
     ["data/rerun.commit is a directory", "the run stops before its first step"],
     "data/rerun.commit"),
    ("set cut short before its commit", "restart-3", before_commit, 0,
     ["restart set of step 2 read", "unfinished later set was removed (9 temporary files)"], 0),
    ("set cut short after its commit", "restart-5", after_commit, 0,
     ["restart set of step 4 read", "commit was cut short, 10 of its files"], 0),
    ("an empty record beside the temporaries", "restart-3", empty_record, 0,
     ["restart set of step 2 read", "commit record was not obeyed (data/rerun.commit is empty)",
      "the 9 files of a set never committed were set aside in data/uncommitted.1/"], 9),
    ("a record of step 2 beside temporaries of step 4", "restart-3", record_of_step2, 0,
     ["restart set of step 2 read", "commit record was not obeyed (data/s1.nc.tmp holds step 4",
      "the 8 files of a set never committed were set aside in data/uncommitted.1/"], 8),
]


def check_row(name, run, rc, out, status, words, names, before):
    data = os.path.join(run, "data")
    line = [l for l in out.splitlines() if all(w in l for w in words)]
    print("%s: status %s: %s" % (name, rc, " | ".join(line)), flush=True)
    e2e.check(rc is not None, "%s: ends within %d s" % (name, TIMEOUT))
    e2e.check(rc == status, "%s: status %d (got %s)" % (name, status, rc))
    e2e.check(len(line) == 1, "%s: one line with %s in\n%s" % (name, words, out[-3000:]))
    e2e.check(not leftovers(data), "%s: no temporary file or record left: %s"
              % (name, leftovers(data)))
    if status == 1:
        e2e.check("mxit,itf,days" not in out, "%s: stops before the first step" % name)
        e2e.check(snapshot(data) == before, "%s: every file of data/ untouched" % name)
        e2e.check(len([l for l in out.splitlines() if names in l]) == 1,
                  "%s: one line names %s" % (name, names))
        logs = [os.path.join(data, n) for n in os.listdir(data) if n.startswith("glo")]
        e2e.check(len(logs) == 24 and line and
                  all(line[0] in open(p).read().splitlines() for p in logs),
                  "%s: the line is in all 24 log files" % name)
    else:
        # the run went on from the set it said, and its own set is whole
        ids = {n: step_of(os.path.join(data, n)) for n in set_files(data)}
        e2e.check(len(ids) == 20 and len(set(ids.values())) == 1,
                  "%s: the new set is one set: %s" % (name, sorted(set(ids.values()))))
        # what a record not obeyed named is kept whole, beside the new set
        aside = os.path.join(data, "uncommitted.1")
        kept = sorted(os.listdir(aside)) if os.path.isdir(aside) else []
        e2e.check(len(kept) == names and (not names or "rerun.commit" in kept),
                  "%s: %d files set aside: %s" % (name, names, kept))
        e2e.check(not os.path.exists(os.path.join(data, "uncommitted.2")),
                  "%s: one directory set aside" % name)


def disk_fills(top, base, set2):
    """data/ on a small file system that fills once the first temporary file of
    the last step's set appears."""
    run = row_dir(top, "disk fills", base, "restart-3")
    data = os.path.join(run, "data")
    need = sum(os.path.getsize(os.path.join(set2, n)) for n in os.listdir(set2))
    size = 2 * need + (64 << 20)  # the old set, room for a new one, the logs
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", data],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        print("SKIPPED row disk fills: cannot mount a tmpfs here (%s)" % p.stdout.strip(),
              flush=True)
        return
    try:
        for n in os.listdir(set2):
            shutil.copy2(os.path.join(set2, n), os.path.join(data, n))
        before = snapshot(data)
        old = open(os.path.join(data, "rerun.nc"), "rb").read()
        filled = []

        def fill():
            while not any(n.endswith(".tmp") for n in os.listdir(data)):
                if done.is_set():
                    return
                time.sleep(0.01)
            try:
                with open(os.path.join(data, "filler"), "wb") as f:
                    block = b"\0" * (1 << 20)
                    while True:
                        f.write(block)
                        f.flush()
            except OSError:
                filled.append(time.time())

        done = threading.Event()
        t = threading.Thread(target=fill)
        t.start()
        rc, out = launch(run)
        end = time.time()
        done.set()
        t.join()
        name = "disk fills"
        if filled:
            print("%s: the run ended %.1f s after the disk filled" % (name, end - filled[0]))
        line = [l for l in out.splitlines() if "write rerun file failed" in l]
        print("%s: status %s: %s" % (name, rc, " | ".join(line)), flush=True)
        e2e.check(bool(filled), "%s: the file system filled during the write" % name)
        e2e.check(rc is not None, "%s: ends within %d s" % (name, TIMEOUT))
        e2e.check(rc == 1, "%s: status 1 (got %s)" % (name, rc))
        e2e.check(len(line) == 1 and ".nc.tmp: " in line[0] and " MB free)" in line[0] and
                  "the restart set in data/ was not replaced" in line[0],
                  "%s: one line names the file and the cause in\n%s" % (name, out[-3000:]))
        e2e.check("the restart set of the last step could not be written" in out,
                  "%s: the run says it stops without its set" % name)
        e2e.check(snapshot(data) == before and
                  open(os.path.join(data, "rerun.nc"), "rb").read() == old,
                  "%s: the previous set untouched" % name)
        e2e.check(not leftovers(data), "%s: no temporary file left: %s" % (name, leftovers(data)))
    finally:
        for _ in range(20):
            if subprocess.run(["umount", data]).returncode == 0:
                break
            time.sleep(1)
        else:
            subprocess.run(["umount", "-l", data])


def main():
    with e2e.tempdir("ocean-rset-") as top:
        base = os.path.join(top, "base", "run")
        pdata = os.path.join(base, "prepglo", "data")
        sets = {}
        e2e.make_case(base, "--mxit", 2)
        for step, opts in ((2, ()), (4, ("--restart", "--mxit", 4))):
            if opts:
                e2e.make_case(base, *opts)
            rc, out = launch(base)
            e2e.check(rc == 0, "the case runs to step %d (status %s)" % (step, rc))
            if rc != 0:
                print(out[-3000:])
                e2e.finish()
            sets[step] = os.path.join(top, "set%d" % step)
            link_dir(os.path.join(base, "data"), sets[step])
        for mxit in (3, 5, 6):
            e2e.make_case(base, "--restart", "--mxit", mxit)
            shutil.copyfile(os.path.join(pdata, "rundata.nc"),
                            os.path.join(top, "rundata-restart-%d.nc" % mxit))

        for name, kind, build, status, words, names in ROWS:
            run = row_dir(top, name, base, kind)
            data = os.path.join(run, "data")
            build(data, sets[2], sets[4])
            before = snapshot(data)
            rc, out = launch(run)
            check_row(name, run, rc, out, status, words, names, before)
            shutil.rmtree(os.path.dirname(run), ignore_errors=True)
        disk_fills(top, base, sets[2])
    e2e.finish("every fault of a restart set ends as it should")


if __name__ == "__main__":
    main()
