#!/usr/bin/python3
"""Runs as batch jobs under Slurm, on a one-node cluster of the test's own
(tests/e2e/cluster.py; the test is skipped, with the reason, where the
daemons cannot start).  Every leg is a job of tools/ocean-job.

Case C, one model day of 2 steps (a 30-day period of 60 steps):
- a straight run S of 100 steps (day 50) against a chain of three legs
  (tools/submit-chain, days 30, 40, 50: steps 60, 80, 100): every leg ends
  COMPLETED, the final restart set holds the same variables bit for bit (the
  files' global attribute "run", a stamp of the run that wrote them, differs
  by design; "step" must agree) and the history file of the first period is
  the same file (cmp).  The legs end at multiples of 20 steps, where the
  mixing and viscosity cadences restart as they run on, and a leg that
  writes a history file begins at a period start, so its mean is whole.
- then a chain of two further legs whose forcing file is cut short: the first
  ends FAILED with the model's one line naming the file in its output, the
  second never starts (pending, reason DependencyNeverSatisfied), and no file
  of data/ or ../output/ that the chain left is changed.

Case K, 40 steps a day (a period of 1200 steps, out of reach here): a leg to
step 20, then a leg to a far day with a time limit of one minute, which Slurm
ends (TIMEOUT); data/ then holds the restart set of step 20, which the next
leg, submitted by hand, reads and continues to step 40: its restart set is
that of a straight run of 40 steps.
"""
import filecmp
import os
import re
import signal
import sys
import time

from netCDF4 import Dataset

import e2e
from e2e import case, check, same_set, snapshot
from cluster import Cluster, Unavailable

JOB = os.path.join(e2e.SRC, "tools", "ocean-job")
CHAIN = os.path.join(e2e.SRC, "tools", "submit-chain")


# Every wait ends by this many seconds after the start, well inside the test's
# ctest TIMEOUT, so that the daemons are always stopped by the test itself.
DEADLINE = time.time() + 3300


def bound():
    return max(1, DEADLINE - time.time())


def output(top, job):
    try:
        with open(os.path.join(top, "jobs", job + ".out")) as f:
            return f.read()
    except OSError:
        return ""


def main(c, top):
    jobs = os.path.join(top, "jobs")
    os.makedirs(jobs)
    out_opt = "--output=" + os.path.join(jobs, "%j.out")
    # The cluster's node is this machine, shared with other work: the launcher's
    # limit of runs at a time holds inside the jobs too (OCEAN_MPI_SLOTS set).
    env = {"OCEAN_HOME": e2e.SRC, "OCEAN_EXE": os.path.join(e2e.BUILD, "ocean"),
           "OCEAN_MPI_SLOTS": "2"}

    def leg(run, day, *opts, extra=None):
        return c.sbatch([out_opt, *opts, JOB, run, str(day)], cwd=top,
                        env=dict(env, **(extra or {})))

    def chain(run, *days):
        r = c.run([CHAIN, out_opt, run, *map(str, days)], cwd=top, timeout=120, env=env)
        ids = [line.split()[3].rstrip(",") for line in r.stdout.splitlines()
               if line.startswith("leg ")]
        check(len(ids) == len(days), "submit-chain submits one leg a day\n" + r.stdout)
        return ids

    def ended(job, want, what):
        j = c.wait_ended(job, bound())
        check(j["JobState"] == want and (want != "COMPLETED" or j["ExitCode"] == "0:0"),
              "%s: job %s ends %s (got %s, exit code %s)\n%s" % (
                  what, job, want, j["JobState"], j.get("ExitCode"), output(top, job)[-3000:]))
        return j

    c_run = case(top, "c", "--daodt", "2")
    s_run = case(top, "s", like=c_run)
    k_run = case(top, "k", "--daodt", "40")
    k2_run = case(top, "k2", like=k_run)

    # Everything that can be queued at once: the node takes one job at a time.
    # The straight run binds its processes (the job's default on a node of its
    # own), the others are left unbound: the answers must not care.  The job
    # chooses for itself only where the submitter's environment does not.
    c.env.pop("OCEAN_MPI_BIND", None)
    s_job = leg(s_run, 50)
    env["OCEAN_MPI_BIND"] = "none"
    c_jobs = chain(c_run, 30, 40, 50)
    ka_job = leg(k_run, 0.5)
    # The limited leg must be running the model when its minute is up: it does
    # not queue for the launcher's machine-wide slots (tools/mpirun-wrap), which
    # other work on a shared machine may hold for longer than that.
    kt_job = leg(k_run, 100000, "--time=1", "--dependency=afterok:" + ka_job,
                 extra={"OCEAN_MPI_LOCKED": "1"})
    k2_job = leg(k2_run, 1)

    # ---- the chain against the straight run
    ended(s_job, "COMPLETED", "straight run of 100 steps")
    check("processes bound: core" in output(top, s_job),
          "on a node of its own the job binds the processes\n" + output(top, s_job)[:500])
    for n, job in enumerate(c_jobs):
        ended(job, "COMPLETED", "chain leg %d" % (n + 1))
    for n, job in enumerate(c_jobs[1:]):
        check("restart data read for time step" in output(top, job),
              "chain leg %d continues from the set before it\n%s"
              % (n + 2, output(top, job)[-2000:]))
    same_set(os.path.join(s_run, "data"), os.path.join(c_run, "data"),
             "chain against straight run")
    hist = sorted(fn for fn in os.listdir(os.path.join(top, "s", "output"))
                  if fn.startswith("data_"))
    check(hist == ["data_000101.nc"], "the straight run writes one history file: %s" % hist)
    for fn in hist:
        check(filecmp.cmp(os.path.join(top, "s", "output", fn),
                          os.path.join(top, "c", "output", fn), shallow=False),
              "chain against straight run: %s the same file" % fn)
    with Dataset(os.path.join(c_run, "prepglo", "data", "rundata.nc")) as d:
        check(int(d["mxit"][0]) == 100 and int(d["lrstrt"][0]) == 1,
              "after the chain the directory continues from step 100")
    for fn in ("topo.nc",) + tuple(hist):        # room on the disk
        os.remove(os.path.join(top, "s", "output", fn))

    # ---- a leg that fails stops the chain; nothing of the legs before changes
    before = snapshot(os.path.join(c_run, "data"), os.path.join(top, "c", "output"))
    winds = os.path.join(c_run, "prepglo", "data", "winds.nc")
    with open(winds, "rb") as f:
        head = f.read(os.path.getsize(winds) // 2)
    os.remove(winds)                       # the straight run's link pointed here
    with open(winds, "wb") as f:
        f.write(head)
    f_jobs = chain(c_run, 60, 70)
    j = ended(f_jobs[0], "FAILED", "leg with a damaged forcing file")
    check(j["ExitCode"] == "1:0", "the failed leg's exit code is the model's status 1: %s"
          % j["ExitCode"])
    fatal = [ln for ln in output(top, f_jobs[0]).splitlines() if "winds.nc" in ln]
    check(len(fatal) == 1 and "cut short" in fatal[0],
          "the failed leg's output holds the model's one line naming the file\n"
          + output(top, f_jobs[0])[-3000:])
    time.sleep(5)
    j = c.job(f_jobs[1])
    check(j["JobState"] == "PENDING" and j["Reason"] == "DependencyNeverSatisfied",
          "the leg after the failed one waits for ever: %s, %s" % (j["JobState"], j["Reason"]))
    c.run(["scancel", f_jobs[1]])
    j = c.wait_ended(f_jobs[1], 60)
    check(j["JobState"] == "CANCELLED" and j["RunTime"] == "00:00:00"
          and not os.path.exists(os.path.join(jobs, f_jobs[1] + ".out")),
          "the cancelled leg never ran")
    check(snapshot(os.path.join(c_run, "data"), os.path.join(top, "c", "output")) == before,
          "the failed leg changed no file of data/ or ../output/")

    # ---- a leg ended at its time limit
    ended(ka_job, "COMPLETED", "case K: leg to step 20")
    j = ended(kt_job, "TIMEOUT", "case K: leg with a time limit of one minute")
    out = output(top, kt_job)
    check("DUE TO TIME LIMIT" in out, "Slurm ended the limited leg\n" + out[-2000:])
    # A machine slow to start the model (the inputs are 1 GB) may see the limit
    # come before the first step; the leg must leave a set all the same.
    steps = len(set(re.findall(r"@itf-it0===\s*(\d+)", out)))
    print("the limited leg was ended after %d steps" % steps, flush=True)
    with Dataset(os.path.join(k_run, "data", "rerun.nc")) as d:
        check(int(d["itf"][0]) == 20, "data/ holds the set of step 20 (%d)" % int(d["itf"][0]))
    kc_job = leg(k_run, 1)
    ended(k2_job, "COMPLETED", "case K: straight run of 40 steps")
    ended(kc_job, "COMPLETED", "case K: the leg after the time limit")
    out = output(top, kc_job)
    check("restart data read for time step" in out and "read rerun file" in out,
          "the leg after the time limit reads the set it left\n" + out[-2000:])
    same_set(os.path.join(k2_run, "data"), os.path.join(k_run, "data"),
             "after the time limit against straight run")


# A test ended from outside still stops its daemons.
signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))
with e2e.tempdir("ocean-batch-") as top:
    try:
        with Cluster(os.path.join(top, "slurm")) as cluster:
            main(cluster, top)
    except Unavailable as why:
        e2e.skip("no Slurm cluster here: %s" % why)
e2e.finish("legs under Slurm: a chain as a straight run, a failed leg stops it, "
           "a leg at its time limit leaves a set the next leg continues")
