#!/usr/bin/python3
"""Runs across nodes: legs of tools/ocean-job on an emulated cluster of five
nodes (tests/e2e/cluster.py: network and UTS namespaces on a bridge, one
slurmd each; the test is skipped, with the reason, where the namespaces or
the daemons cannot be made), 12 processes on each node of a two-node job.

- Where the launcher puts 24 processes of a two-node job (a stand-in program
  that prints its rank, node and CPUs): ranks 0-11 on the first node, 12-23 on
  the second, each bound by its rank on its node to one CPU, round-robin.
- Case B, BiCGSTAB, one step a day: a two-node leg to day 30 gives the
  restart set and the history file of a one-node leg bit for bit (the set's
  "run" stamp aside).  The two-node leg runs with the launcher's default
  interfaces, inside an allocation that owns its nodes: it does not wait
  for the launcher's slots, though both are held (in its own TMPDIR).
- Case M, the marching solver, two steps a day: a two-node chain of legs to
  days 30 and 40 (steps 60 and 80, the network named by OCEAN_MPI_IF), each a
  job of the two-node job script that docs/batch.md gives, against
  a straight one-node run to day 40: the final restart set and the history
  file of the first month are the same.
- Refused with status 2 and a line before anything changes: a job of five
  nodes (5 does not divide the 24 processes), a leg to day 40 on case M
  (its restart set is of day 40).
- A two-node leg of case M to day 50 first waits for a launcher slot (held by
  the test; a line says so) and, once it steps, one of the 12 model processes
  on its second node is killed (SIGKILL): the job ends FAILED, no process of it
  remains, and data/ holds the set of day 40 as before, whole.
Every leg prints the progress lines of tools/run.
"""
import filecmp
import fcntl
import os
import signal
import sys
import time

import e2e
from e2e import case, check, same_set, snapshot
from cluster import SUBNET, Cluster, Unavailable

JOB = os.path.join(e2e.SRC, "tools", "ocean-job")
CHAIN = os.path.join(e2e.SRC, "tools", "submit-chain")
EXE = os.path.realpath(os.path.join(e2e.BUILD, "ocean"))

# Every wait ends by this many seconds after the start, well inside the test's
# ctest TIMEOUT, so that the daemons are always stopped by the test itself.
DEADLINE = time.time() + 3000


def bound(most=None):
    left = max(1, DEADLINE - time.time())
    return min(left, most) if most else left


def hold_slots(tmp, n):
    """Holds the launcher's slot locks 1..N in the directory TMP; the open files."""
    os.makedirs(tmp, exist_ok=True)
    held = []
    for s in range(1, n + 1):
        f = open(os.path.join(tmp, "ocean-mpi-slot-%d.lock" % s), "w")
        fcntl.flock(f, fcntl.LOCK_EX)
        held.append(f)
    return held


def doc_script(path):
    """The two-node job script of docs/batch.md, saved at PATH as a user would."""
    with open(os.path.join(e2e.SRC, "docs", "batch.md")) as f:
        text = f.read()
    head = "    #!/bin/sh\n    #SBATCH --job-name=ocean\n    #SBATCH --nodes=2\n"
    check(head in text, "docs/batch.md gives a two-node job script")
    lines = []
    for ln in text[text.find(head):].splitlines():
        if not ln.startswith("    "):
            break
        lines.append(ln[4:])
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(path, 0o755)
    return path


def main(c, top):
    jobs = os.path.join(top, "jobs")
    os.makedirs(jobs)
    out_opt = "--output=" + os.path.join(jobs, "%j.out")
    # The emulated nodes are this one machine, shared with other work: the
    # launcher's limit of runs at a time holds inside the jobs (OCEAN_MPI_SLOTS).
    # The legs that look at the binding leave it to the job (bound, on nodes of
    # their own); the others run unbound, as on CPUs shared with other work,
    # where a bound process cannot leave a busy CPU.  The answers must not care.
    env = {"OCEAN_HOME": e2e.SRC, "OCEAN_EXE": EXE, "OCEAN_MPI_SLOTS": "2",
           "OCEAN_MPI_BIND": "none"}
    c.env.pop("OCEAN_MPI_BIND", None)

    def output(job):
        try:
            with open(os.path.join(jobs, job + ".out")) as f:
                return f.read()
        except OSError:
            return ""

    def leg(run, day, nodes, extra=None, drop=()):
        e = dict(env, **(extra or {}))
        for k in drop:
            e.pop(k)
        return c.sbatch([out_opt, "--nodes=%d" % nodes, JOB, run, str(day)], cwd=top, env=e)

    def ended(job, want, what, code=None):
        j = c.wait_ended(job, bound())
        print("%s: job %s %s %s" % (what, job, j.get("JobState"), j.get("ExitCode")), flush=True)
        code = code or ("0:0" if want == "COMPLETED" else None)
        check(j["JobState"] == want and (code is None or j["ExitCode"] == code),
              "%s: job %s ends %s %s (got %s, exit code %s)\n%s" % (
                  what, job, want, code or "", j["JobState"], j.get("ExitCode"),
                  output(job)[-3000:]))
        return j

    def wait_for(cond, seconds, what):
        end = time.time() + bound(seconds)
        while time.time() < end:
            if cond():
                return True
            time.sleep(1)
        return check(False, what)

    def same_history(a, b, what):
        hist = sorted(fn for fn in os.listdir(os.path.join(top, a, "output"))
                      if fn.startswith("data_"))
        check(hist == ["data_000101.nc"], "%s: one history file: %s" % (what, hist))
        for fn in hist:
            check(filecmp.cmp(os.path.join(top, a, "output", fn),
                              os.path.join(top, b, "output", fn), shallow=False),
                  "%s: %s the same file" % (what, fn))

    b_run = case(top, "b", "--daodt", "1", "--lsolver", "2")
    sb_run = case(top, "sb", like=b_run)
    m_run = case(top, "m", "--daodt", "2", "--lsolver", "1")
    sm_run = case(top, "sm", like=m_run)

    # ---- where the launcher puts 24 processes on two nodes and binds them
    # (the job's default binding; a stand-in program that says where it runs)
    where = os.path.join(top, "where")
    with open(where, "w") as f:
        f.write("#!/bin/sh\necho \"rank $OMPI_COMM_WORLD_RANK on $(hostname) CPUs"
                " $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)\"\n")
    with open(where + ".job", "w") as f:
        f.write("#!/bin/sh\nexec %s 24 %s\n" % (e2e.WRAP, where))
    os.chmod(where, 0o755)
    jw = c.sbatch([out_opt, "--nodes=2", where + ".job"], cwd=top,
                  env={"OCEAN_MPI_LOCKED": "1"})
    ended(jw, "COMPLETED", "24 stand-in processes on two nodes")
    j = c.job(jw)
    names = c.run(["scontrol", "show", "hostnames", j["NodeList"]]).stdout.split()
    cpus = sorted(os.sched_getaffinity(0))
    placed = {}
    for ln in output(jw).splitlines():
        w = ln.split()
        if len(w) == 6 and w[0] == "rank" and w[1].isdigit():
            placed[int(w[1])] = (w[3], w[5])
    want = {r: (names[r // 12] if len(names) == 2 else "?", str(cpus[(r % 12) % len(cpus)]))
            for r in range(24)}
    check(placed == want, "ranks 0-11 on the first node, 12-23 on the second, each bound "
          "by its rank on its node to one CPU of that node, round-robin:\n%s\n%s"
          % (sorted(placed.items()), output(jw)[-2000:]))

    # ---- a node count that does not divide 24
    j5 = leg(m_run, 30, 5)
    ended(j5, "FAILED", "a job of five nodes", code="2:0")
    check("do not divide into equal blocks over 5 nodes" in output(j5),
          "the five-node job says why\n" + output(j5)[-2000:])

    # ---- one node against two, both solvers; all queued at once
    priv = os.path.join(top, "tmp-b")
    held = hold_slots(priv, 2)
    tb_job = leg(b_run, 30, 2, extra={"TMPDIR": priv},
                 drop=("OCEAN_MPI_SLOTS", "OCEAN_MPI_BIND"))
    sb_job = leg(sb_run, 30, 1)
    sm_job = leg(sm_run, 40, 1)
    script = doc_script(os.path.join(top, "ocean-2nodes"))
    r = c.run([CHAIN, out_opt, "--job=" + script, m_run, "30", "40"], cwd=top, timeout=120,
              env=dict(env, OCEAN_MPI_IF=SUBNET))
    cm_jobs = [ln.split()[3].rstrip(",") for ln in r.stdout.splitlines() if ln.startswith("leg ")]
    check(len(cm_jobs) == 2, "submit-chain submits two legs\n" + r.stdout)

    ended(tb_job, "COMPLETED", "case B on two nodes")
    for f in held:
        f.close()
    out = output(tb_job)
    check("waiting for a slot" not in out,
          "an allocation that owns its nodes does not wait for the slots\n" + out[-2000:])
    check("processes bound: core" in out, "the two-node job binds its processes\n" + out[:1000])
    check("tools/run: model day 30 of 30 reached" in out,
          "the leg prints its progress\n" + out[-2000:])
    j = c.job(tb_job)
    nodes = c.run(["scontrol", "show", "hostnames", j["NodeList"]]).stdout.split()
    check(len(nodes) == 2, "case B ran on two nodes: %s" % nodes)
    ended(sb_job, "COMPLETED", "case B on one node")
    same_set(os.path.join(sb_run, "data"), os.path.join(b_run, "data"),
             "case B, two nodes against one")
    same_history("sb", "b", "case B, two nodes against one")
    for d in ("b", "sb"):                       # room on the disk
        for fn in os.listdir(os.path.join(top, d, "output")):
            os.remove(os.path.join(top, d, "output", fn))

    ended(sm_job, "COMPLETED", "case M, straight one-node run")
    for n, job in enumerate(cm_jobs):
        ended(job, "COMPLETED", "case M, two-node leg %d" % (n + 1))
        names = c.run(["scontrol", "show", "hostnames", c.job(job)["NodeList"]]).stdout.split()
        check(len(names) == 2, "case M leg %d ran on two nodes: %s" % (n + 1, names))
    check("restart data read for time step" in output(cm_jobs[-1]),
          "the second leg continues from the first\n" + output(cm_jobs[-1])[-2000:])
    same_set(os.path.join(sm_run, "data"), os.path.join(m_run, "data"),
             "case M, two-node chain against a straight one-node run")
    same_history("sm", "m", "case M, two-node chain against a straight one-node run")

    # ---- a leg that would do no step
    before = snapshot(os.path.join(m_run, "data"), os.path.join(m_run, "prepglo", "data"))
    j40 = leg(m_run, 40, 2)
    ended(j40, "FAILED", "a leg to the restart set's own day", code="2:0")
    lines = [ln for ln in output(j40).splitlines() if "is not past day 40" in ln]
    check(len(lines) == 1, "the leg says why\n" + output(j40)[-2000:])
    check(snapshot(os.path.join(m_run, "data"), os.path.join(m_run, "prepglo", "data")) == before,
          "the refused leg changed nothing")

    # ---- a leg that waits for a slot, then loses a process on its second node
    priv = os.path.join(top, "tmp-k")
    held = hold_slots(priv, 1)
    k_job = leg(m_run, 50, 2, extra={"TMPDIR": priv, "OCEAN_MPI_SLOTS": "1"})
    wait_for(lambda: "waiting for a slot" in output(k_job), 300,
             "the leg says it waits for a slot\n" + output(k_job)[-2000:])
    for f in held:
        f.close()
    wait_for(lambda: "@itf-it0===" in output(k_job), 600,
             "the leg steps\n" + output(k_job)[-2000:])
    check("slot 1 free after" in output(k_job), "the leg says it got the slot")
    nodes = c.run(["scontrol", "show", "hostnames", c.job(k_job)["NodeList"]]).stdout.split()
    second = int(nodes[-1][len("node"):])

    def model_pids():
        out = []
        for pid in c.node_pids(second):
            try:
                if os.readlink("/proc/%d/exe" % pid) == EXE:
                    out.append(pid)
            except OSError:
                pass
        return out

    pids = model_pids()
    check(len(pids) == 12, "12 model processes on the second node: %s" % pids)
    if pids:
        os.kill(pids[len(pids) // 2], signal.SIGKILL)
    ended(k_job, "FAILED", "a leg with a process killed on its second node")
    wait_for(lambda: not model_pids(), 60, "no model process of the killed leg remains")
    check(snapshot(os.path.join(m_run, "data")) == before_data(before, m_run),
          "the killed leg left data/'s restart set as it was")
    same_set(os.path.join(sm_run, "data"), os.path.join(m_run, "data"),
             "after the killed leg, data/ against the straight run of day 40")


def before_data(snap, run):
    d = os.path.join(run, "data")
    return {k: v for k, v in snap.items() if os.path.dirname(k) == d}


# A test ended from outside still stops its daemons and removes its namespaces.
signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))
with e2e.tempdir("ocean-nodes-") as top:
    try:
        with Cluster(os.path.join(top, "slurm"), nodes=5) as cluster:
            main(cluster, top)
    except Unavailable as why:
        e2e.skip("no emulated cluster here: %s" % why)
e2e.finish("legs across nodes: the answers of one node, a node count refused, "
           "a leg at its set's day refused, a process killed on the second node")
