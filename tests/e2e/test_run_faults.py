#!/usr/bin/python3
"""A run that cannot be meaningful or cannot keep its work is refused before
its first step: a setting of rundata.nc out of its range, a data/ or
../output/ that is missing, not a directory or not writable, a cold start
where an earlier run left its restart set or history files, a second run in
a run directory another run is using, a directory under the name of a
history file the leg would write.  Each ends with status 1 and one line
from one process that names the cause; no file that was there before is
changed.  A run with no step to do (mxit not past the start step) makes its
start-up and ends with status 0, its timer records and one line saying so.

The case is generated once and run for one step (which leaves a restart set);
every row runs in a directory of hard links to those files, with its own
rundata.nc.  Every launch is bounded in time: a hang fails its row.

    test_run_faults.py BUILD_DIR SOURCE_DIR
"""

import os
import shutil
import signal
import subprocess
import time

import netCDF4

import e2e

TIMEOUT = 600
RUNDATA = "prepglo/data/rundata.nc"


def launch(run, env=None, wait=True):
    """The model on 24 processes in RUN, in a process group of its own so that
    a run past its time can be ended whole.  wait=False: the Popen."""
    p = subprocess.Popen([e2e.WRAP, "24", os.path.join(e2e.BUILD, "ocean")], cwd=run,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         start_new_session=True, env=dict(os.environ, **(env or {})))
    return finish_launch(p) if wait else p


def finish_launch(p, timeout=TIMEOUT):
    """(status, output) of a launch; status None when it had to be ended."""
    try:
        out, _ = p.communicate(timeout=timeout)
        return p.returncode, out
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
        return None, out


def patched_rundata(src, dst, values):
    shutil.copyfile(src, dst)
    with netCDF4.Dataset(dst, "a") as d:
        for name, v in values.items():
            d[name][0] = v
        e2e.restamp(d, *values)


def snapshot(top):
    """{path: (size, mtime)} of every file under TOP."""
    out = {}
    for d, _, names in os.walk(top):
        for n in names:
            p = os.path.join(d, n)
            st = os.lstat(p)
            out[os.path.relpath(p, top)] = (st.st_size, st.st_mtime_ns)
    return out


def link_dir(src, dst, only=".nc"):
    os.makedirs(dst, exist_ok=True)
    for n in os.listdir(src):
        if n.endswith(only):
            os.link(os.path.join(src, n), os.path.join(dst, n))


def row_dir(top, name, base, rundata, restart):
    """ROW/run: hard links to the base case (and, for a restart, its set)."""
    row = os.path.join(top, name.replace(" ", "_").replace("/", ""))
    run = os.path.join(row, "run")
    os.makedirs(os.path.join(row, "output"))
    link_dir(os.path.join(base, "prepglo", "data"), os.path.join(run, "prepglo", "data"))
    os.remove(os.path.join(run, RUNDATA))
    os.link(rundata, os.path.join(run, RUNDATA))
    if restart:
        link_dir(os.path.join(base, "data"), os.path.join(run, "data"))
    else:
        os.makedirs(os.path.join(run, "data"))
    return run


def no_data(run):
    os.rmdir(os.path.join(run, "data"))


def no_output(run):
    os.rmdir(os.path.join(run, "..", "output"))


def output_file(run):
    out = os.path.join(run, "..", "output")
    os.rmdir(out)
    with open(out, "w") as f:
        f.write("not a directory\n")


def read_only_output(run):
    """A read-only file system on ../output, which stops root too; None when
    no file system can be mounted here."""
    out = os.path.join(run, "..", "output")
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", out],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        return None
    return lambda: subprocess.run(["umount", out])


def read_only_data(run):
    """A read-only file system on data/ (see read_only_output)."""
    data = os.path.join(run, "data")
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", data],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        return None
    return lambda: subprocess.run(["umount", data])


def history_directory(run):
    """A directory under the name of the second month's history file."""
    os.mkdir(os.path.join(run, "..", "output", "data_000102.nc"))


def history_files(run):
    """Two monthly history files of an earlier run in ../output."""
    for n in ("data_000101.nc", "data_000102.nc"):
        with open(os.path.join(run, "..", "output", n), "wb") as f:
            f.write(b"CDF\x02 an earlier run's month\n")


# (row, restart set in data/, rundata values, fault of the directories, words
# of the one line).  A row whose words name rundata.nc is refused once the log
# files are open, and its line is in all 24; the others write no log file.
ROWS = [
    ("dt 0", False, {"dt": 0.0}, None, ["dt = 0 in " + RUNDATA, "above 0"]),
    ("dt below 0", False, {"dt": -3600.0}, None, ["dt = -3600 in " + RUNDATA, "above 0"]),
    ("odt 0", False, {"odt": 0.0}, None, ["odt = 0 in " + RUNDATA, "above 0"]),
    ("drag below 0", False, {"drag": -0.001}, None, ["drag = -0.001 in " + RUNDATA, "0 or more"]),
    ("lopen 7", False, {"lopen": 7}, None, ["lopen = 7 in " + RUNDATA, "allowed are 0", "and 1"]),
    ("lprecon 9", False, {"lprecon": 9}, None, ["lprecon = 9 in " + RUNDATA, "allowed are 0"]),
    ("lfsrf 2", False, {"lfsrf": 2}, None,
     ["lfsrf is not set correctly in " + RUNDATA, "lfsrf = 2", "allowed are 0", "and 1"]),
    ("lsolver 3", False, {"lsolver": 3}, None,
     ["lsolver=", "(incorrect solver) in " + RUNDATA, "lsolver = 3", "allowed are 1", "and 2"]),
    ("data missing", False, {}, no_data, ["cannot run in", "data/ does not exist"]),
    ("output missing", False, {}, no_output, ["cannot run in", "../output/ does not exist"]),
    ("output a plain file", False, {}, output_file,
     ["cannot run in", "../output/ is not a directory"]),
    ("output read-only", False, {}, read_only_output,
     ["cannot run in", "../output/ is not writable: Read-only file system"]),
    ("data read-only", False, {}, read_only_data,
     ["cannot run in", "data/ is not writable: Read-only file system"]),
    ("cold start over an earlier restart set", True, {}, None,
     ["lrstrt = 0 in " + RUNDATA, "data/ holds the restart set of step 1", "lrstrt = 1"]),
    ("a directory under a history name of the leg", True, {"lrstrt": 1, "mxit": 3000},
     history_directory, ["../output/data_000102.nc is a directory",
                         "the history file of step 2880 could not be written",
                         "the run stops before its first step"]),
    ("cold start over earlier history files", False, {}, history_files,
     ["lrstrt = 0 in " + RUNDATA, "../output holds 2 history files",
      "(../output/data_000101.nc to ../output/data_000102.nc)", "move those files away"]),
]

# (row, restart set in data/, rundata values, start step): runs that make
# their start-up and no step.
STARTUP_ONLY = [
    ("mxit 0 on a cold start", False, {"mxit": 0}, 0),
    ("mxit below 0 on a cold start", False, {"mxit": -3}, 0),
    ("mxit not past the restart step", True, {"lrstrt": 1, "mxit": 1}, 1),
]


def one_line(out, words):
    """The lines of OUT holding the first of WORDS, and whether there is
    exactly one and it holds them all."""
    lines = [l for l in out.splitlines() if words[0] in l]
    return lines, len(lines) == 1 and all(w in lines[0] for w in words)


def logs(run):
    d = os.path.join(run, "data")
    return [os.path.join(d, n) for n in sorted(os.listdir(d)) if n.startswith("glo")] \
        if os.path.isdir(d) else []


def fault_rows(top, base):
    for name, restart, values, fault, words in ROWS:
        rundata = os.path.join(top, "rundata-" + name.replace(" ", "_") + ".nc")
        patched_rundata(os.path.join(top, "rundata-cold.nc"), rundata,
                        dict({"lrstrt": 0, "mxit": 1}, **values))
        run = row_dir(top, name, base, rundata, restart)
        undo = None
        if fault is not None:
            undo = fault(run)
            if fault in (read_only_output, read_only_data) and undo is None:
                print("%s: SKIPPED (no file system can be mounted here)" % name, flush=True)
                shutil.rmtree(os.path.dirname(run), ignore_errors=True)
                continue
        row = os.path.dirname(run)
        before = snapshot(row)
        t0 = time.time()
        rc, out = launch(run)
        lines, ok = one_line(out, words)
        print("%s: status %s in %.0f s: %s" % (name, rc, time.time() - t0, " | ".join(lines)),
              flush=True)
        e2e.check(rc is not None, "%s: ends within %d s" % (name, TIMEOUT))
        e2e.check(rc == 1, "%s: status 1 (got %s)" % (name, rc))
        e2e.check(ok, "%s: one line with %s in\n%s" % (name, words, out[-3000:]))
        e2e.check("mxit,itf,days" not in out, "%s: stops before the first step" % name)
        after = snapshot(row)
        changed = sorted(p for p in before if after.get(p) != before[p])
        e2e.check(not changed, "%s: files changed: %s" % (name, changed))
        new = sorted(p for p in after if p not in before)
        in_logs = any(RUNDATA in w or "../output/" in w for w in words)
        allowed = [p for p in new if p == "run/data/run.lock" or
                   (in_logs and os.path.basename(p).startswith("glo"))]
        e2e.check(new == allowed, "%s: new files besides the logs and the lock: %s" %
                  (name, sorted(set(new) - set(allowed))))
        if in_logs:
            e2e.check(len(logs(run)) == 24 and lines and
                      all(lines[0] in open(p).read().splitlines() for p in logs(run)),
                      "%s: the line is in all 24 log files" % name)
        else:
            e2e.check(logs(run) == [], "%s: no log file opened" % name)
        if undo:
            undo()
        shutil.rmtree(row, ignore_errors=True)


def timer_record(path):
    """The ten slots of an 88-byte timer record, or None."""
    import struct
    with open(path, "rb") as f:
        b = f.read()
    if len(b) != 88 or struct.unpack("<i", b[:4])[0] != 80 or struct.unpack("<i", b[84:])[0] != 80:
        return None
    return struct.unpack("<10d", b[4:84])


def startup_only_rows(top, base):
    for name, restart, values, start in STARTUP_ONLY:
        rundata = os.path.join(top, "rundata-" + name.replace(" ", "_") + ".nc")
        patched_rundata(os.path.join(top, "rundata-cold.nc"), rundata,
                        dict({"lrstrt": 0}, **values))
        run = row_dir(top, name, base, rundata, restart)
        data = os.path.join(run, "data")
        before = {n: v for n, v in snapshot(data).items() if n.endswith(".nc")}
        t0 = time.time()
        rc, out = launch(run)
        mxit = values["mxit"]
        words = ["no step to do: mxit = %d is not past the start step %d" % (mxit, start)]
        lines, ok = one_line(out, words)
        print("%s: status %s in %.0f s: %s" % (name, rc, time.time() - t0, " | ".join(lines)),
              flush=True)
        e2e.check(rc is not None, "%s: ends within %d s" % (name, TIMEOUT))
        e2e.check(rc == 0, "%s: status 0 (got %s)\n%s" % (name, rc, out[-3000:]))
        e2e.check(ok, "%s: one line with %s in\n%s" % (name, words, out[-3000:]))
        e2e.check(out.count("mxit,itf,days") == 1 and "write rerun file" not in out,
                  "%s: the loop line, no step and no restart set written" % name)
        timers = sorted(n for n in os.listdir(data) if n.startswith("timer"))
        slots = [timer_record(os.path.join(data, n)) for n in timers]
        e2e.check(len(timers) == 24 and all(t is not None and t[0] >= 0.0 and
                                            not any(t[1:9]) for t in slots),
                  "%s: 24 timer records of 88 bytes, slots 2..9 zero: %s" % (name, timers))
        e2e.check(all(lines and lines[0] in open(p).read().splitlines() for p in logs(run)),
                  "%s: the line is in every log file" % name)
        e2e.check(os.path.getsize(os.path.join(run, "..", "output", "topo.nc")) > 0,
                  "%s: topo.nc written" % name)
        if restart:
            after = {n: v for n, v in snapshot(data).items() if n.endswith(".nc")}
            e2e.check(after == before, "%s: the restart set untouched" % name)
        else:
            e2e.check(os.path.exists(os.path.join(data, "initial.nc")) and
                      not os.path.exists(os.path.join(data, "rerun.nc")),
                      "%s: initial.nc written, no restart set" % name)
        shutil.rmtree(os.path.dirname(run), ignore_errors=True)


def busy_row(top, base):
    """A second run in a run directory that a first run is using."""
    name = "second run in a busy directory"
    rundata = os.path.join(top, "rundata-busy.nc")
    patched_rundata(os.path.join(top, "rundata-cold.nc"), rundata, {"lrstrt": 0, "mxit": 6})
    run = row_dir(top, "busy", base, rundata, False)
    first = launch(run, wait=False)
    log0 = os.path.join(run, "data", "glo000_000")
    t0 = time.time()
    # The log files are opened once the lock is held.
    while not os.path.exists(log0) and first.poll() is None and time.time() - t0 < TIMEOUT:
        time.sleep(0.2)
    if not e2e.check(os.path.exists(log0), "%s: the first run starts" % name):
        print(finish_launch(first, 10)[1][-3000:])
        return
    # The second launch does not wait for a launcher slot: the first holds
    # one, and the refusal must come while the first is running.
    rc, out = launch(run, env={"OCEAN_MPI_LOCKED": "1"})
    still = first.poll() is None
    words = ["cannot run in " + os.path.realpath(run), "another run is using this run directory"]
    lines, ok = one_line(out, words)
    print("%s: status %s: %s" % (name, rc, " | ".join(lines)), flush=True)
    e2e.check(still, "%s: the first run was still running when the second ended" % name)
    e2e.check(rc == 1, "%s: status 1 (got %s)" % (name, rc))
    e2e.check(ok, "%s: one line with %s in\n%s" % (name, words, out[-3000:]))
    rc1, out1 = finish_launch(first)
    e2e.check(rc1 == 0, "%s: the first run ends normally (status %s)\n%s" %
              (name, rc1, out1[-3000:]))
    e2e.check(out1.count("mxit,itf,days") == 1, "%s: the first run steps" % name)
    e2e.check(len(logs(run)) == 24 and all(open(p).readline().startswith("case ")
                                           for p in logs(run)),
              "%s: the first run's 24 log files are its own" % name)
    e2e.check(os.path.exists(os.path.join(run, "data", "rerun.nc")),
              "%s: the first run's restart set" % name)
    shutil.rmtree(os.path.dirname(run), ignore_errors=True)


def main():
    with e2e.tempdir("ocean-faults-") as top:
        base = os.path.join(top, "base", "run")
        e2e.make_case(base, "--mxit", 1)
        rc, out = launch(base)
        e2e.check(rc == 0, "the case runs (status %s)" % rc)
        if rc != 0:
            print(out[-3000:])
            e2e.finish()
        shutil.copyfile(os.path.join(base, RUNDATA), os.path.join(top, "rundata-cold.nc"))
        for big in ("topo.nc",):
            os.remove(os.path.join(base, "..", "output", big))
        fault_rows(top, base)
        startup_only_rows(top, base)
        busy_row(top, base)
    e2e.finish("every fault refused before the first step")


if __name__ == "__main__":
    main()
