"""A one-node Slurm cluster of a test's own.

munged, slurmctld and slurmd are started as root, in the foreground, with a
configuration, key, sockets, ports, spool and state directories, logs and pid
files in a temporary directory; stop() ends them by their process ids (first
every job of the cluster), and every wait has a bound.  Where the cluster
cannot be started, start() raises Unavailable with the reason, for the test to
report itself skipped.

    with Cluster(top) as c:      # top: an empty directory of the test's
        job = c.sbatch(["--time=5", script, arg], cwd=top)
        c.wait_ended(job, timeout=600)
        c.job(job)["JobState"]
"""

import os
import shutil
import signal
import socket
import subprocess
import time

DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "scontrol", "scancel", "squeue", "sinfo")
# Job states after which a job does no more (the others: PENDING, RUNNING,
# CONFIGURING, COMPLETING, SUSPENDED ...).
ENDED = ("COMPLETED", "FAILED", "TIMEOUT", "CANCELLED", "NODE_FAIL", "OUT_OF_MEMORY",
         "PREEMPTED", "BOOT_FAIL", "DEADLINE")


class Unavailable(Exception):
    """The cluster cannot be started here (the text says why)."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def which(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


class Cluster:
    def __init__(self, top):
        self.top = top
        self.conf = os.path.join(top, "slurm.conf")
        self.procs = {}          # name -> Popen of the daemon
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        for var in list(self.env):   # a job of an enclosing allocation must not leak in
            if var.startswith("SLURM_") and var != "SLURM_CONF":
                del self.env[var]

    # ---- start and stop
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        if os.geteuid() != 0:
            raise Unavailable("the daemons run as root; this test is not root")
        missing = [n for n in DAEMONS + CLIENTS if not which(n)]
        if missing:
            raise Unavailable("not installed: %s (tools/install-deps installs them)"
                              % " ".join(missing))
        top = self.top
        for d in ("munge", "state", "spool"):
            os.makedirs(os.path.join(top, d), mode=0o700, exist_ok=True)
        mdir = os.path.join(top, "munge")
        key = os.path.join(mdir, "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.msock = os.path.join(mdir, "socket")
        self._spawn("munged", [which("munged"), "--foreground", "--force",
                               "--socket=" + self.msock, "--key-file=" + key,
                               "--pid-file=" + os.path.join(mdir, "munged.pid"),
                               "--log-file=" + os.path.join(mdir, "munged.log"),
                               "--seed-file=" + os.path.join(mdir, "munged.seed")])
        self._wait(lambda: os.path.exists(self.msock), 30, "munged made no socket")

        # This machine as the one node, with the hardware slurmd sees.
        p = subprocess.run([which("slurmd"), "-C"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=60)
        node = [w for w in p.stdout.split()
                if w.split("=")[0] in ("NodeName", "CPUs", "Boards", "SocketsPerBoard",
                                       "CoresPerSocket", "ThreadsPerCore")]
        if p.returncode != 0 or not node or not node[0].startswith("NodeName="):
            raise Unavailable("slurmd -C: " + p.stdout.strip()[:300])
        self.node = node[0].split("=", 1)[1]
        self.cpus = int(next(w for w in node if w.startswith("CPUs=")).split("=")[1])
        with open(self.conf, "w") as f:
            f.write("\n".join([
                "ClusterName=oceantest",
                "SlurmctldHost=%s(127.0.0.1)" % self.node,
                "SlurmctldPort=%d" % free_port(),
                "SlurmdPort=%d" % free_port(),
                "SlurmUser=root",
                "SlurmdUser=root",
                "AuthType=auth/munge",
                "CredType=cred/munge",
                "AuthInfo=socket=" + self.msock,
                "StateSaveLocation=" + os.path.join(top, "state"),
                "SlurmdSpoolDir=" + os.path.join(top, "spool"),
                "SlurmctldPidFile=" + os.path.join(top, "slurmctld.pid"),
                "SlurmdPidFile=" + os.path.join(top, "slurmd.pid"),
                "SlurmctldLogFile=" + os.path.join(top, "slurmctld.log"),
                "SlurmdLogFile=" + os.path.join(top, "slurmd.log"),
                "ProctrackType=proctrack/linuxproc",
                "TaskPlugin=task/none",
                "JobAcctGatherType=jobacct_gather/none",
                "AccountingStorageType=accounting_storage/none",
                "JobCompType=jobcomp/none",
                "SchedulerType=sched/builtin",
                "SelectType=select/linear",
                "MpiDefault=none",
                "ReturnToService=2",
                "KillWait=10",
                "MinJobAge=3600",
                "InactiveLimit=0",
                "NodeName=%s NodeAddr=127.0.0.1 %s State=UNKNOWN" % (self.node,
                                                                     " ".join(node[1:])),
                "PartitionName=test Nodes=%s Default=YES MaxTime=INFINITE State=UP"
                % self.node, ""]))
        self._spawn("slurmctld", [which("slurmctld"), "-D", "-f", self.conf])
        self._spawn("slurmd", [which("slurmd"), "-D", "-f", self.conf, "-N", self.node])
        self._wait(self._node_idle, 90, "the node did not become idle")

    def _spawn(self, name, argv):
        log = open(os.path.join(self.top, name + ".out"), "w")
        self.procs[name] = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, env=self.env,
                                            start_new_session=True)
        log.close()

    def _wait(self, ready, timeout, what):
        end = time.time() + timeout
        while time.time() < end:
            for name, p in self.procs.items():
                if p.poll() is not None:
                    raise Unavailable("%s ended with status %d at start: %s"
                                      % (name, p.returncode, self._tail(name)))
            if ready():
                return
            time.sleep(0.5)
        raise Unavailable("%s within %d s: %s" % (what, timeout, self._tail("slurmd")))

    def _tail(self, name):
        text = ""
        for fn in (name + ".out", name + ".log"):
            try:
                with open(os.path.join(self.top, fn)) as f:
                    text += f.read()[-400:]
            except OSError:
                pass
        return " ".join(text.split())

    def _node_idle(self):
        r = self.run(["sinfo", "-h", "-n", self.node, "-o", "%T"], check=False, timeout=20)
        return r.returncode == 0 and r.stdout.strip().startswith("idle")

    def stop(self):
        """Cancels every job, waits (bounded) until none runs, ends the daemons."""
        if "slurmctld" in self.procs and self.procs["slurmctld"].poll() is None:
            self.run(["scancel", "--quiet", "--partition=test"], check=False, timeout=30)
            end = time.time() + 60
            while time.time() < end:
                r = self.run(["squeue", "-h", "-t", "RUNNING,COMPLETING,CONFIGURING",
                              "-o", "%i"], check=False, timeout=20)
                if r.returncode != 0 or not r.stdout.strip():
                    break
                time.sleep(1)
        for name in reversed(list(self.procs)):
            p = self.procs[name]
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=30)
        self.procs.clear()

    # ---- clients
    def run(self, argv, check=True, timeout=60, cwd=None, env=None):
        r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           env=dict(self.env, **(env or {})), timeout=timeout, cwd=cwd)
        if check and r.returncode != 0:
            raise RuntimeError("%s: status %d: %s" % (" ".join(argv), r.returncode, r.stdout))
        return r

    def sbatch(self, args, cwd, env=None):
        """Submits a job (sbatch --parsable ARGS); its id."""
        r = subprocess.run(["sbatch", "--parsable"] + list(args), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=60, cwd=cwd,
                           env=dict(self.env, **(env or {})))
        if r.returncode != 0:
            raise RuntimeError("sbatch %s: %s" % (" ".join(args), r.stdout))
        return r.stdout.strip().split(";")[0]

    def job(self, jobid):
        """The fields of `scontrol show job` (JobState, Reason, ExitCode, ...)."""
        r = self.run(["scontrol", "-o", "show", "job", jobid], timeout=30)
        out = {}
        for word in r.stdout.split():
            if "=" in word:
                k, v = word.split("=", 1)
                out.setdefault(k, v)
        return out

    def wait_ended(self, jobid, timeout):
        """The job's fields once it has ended; raises TimeoutError past TIMEOUT s."""
        end = time.time() + timeout
        while True:
            j = self.job(jobid)
            if j.get("JobState") in ENDED:
                return j
            if time.time() > end:
                raise TimeoutError("job %s still %s after %d s" % (jobid, j.get("JobState"),
                                                                   timeout))
            time.sleep(2)
