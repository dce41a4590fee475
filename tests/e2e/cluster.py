"""A Slurm cluster of a test's own: this machine as one node, or as several
emulated nodes.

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

Cluster(top, nodes=N), N > 1: N nodes "node1" ... on this machine, each a
network namespace and a UTS namespace of its own (its hostname, the address
10.99.0.K/24 on a bridge that lives in a further network namespace, joined by
veth pairs), all sharing the one file system as an NFS home would.  Each
namespace is held by a process of its own (a sleep); slurmctld runs in
node1's namespaces, one `slurmd -N nodeK` in each node's, munged outside
(its socket is a file); the clients run in node1's (Cluster.run, sbatch).
stop() ends every process left in a node's namespaces and then the holders,
by their process ids: the namespaces, the veth pairs and the bridge go with
them.
"""

import os
import shutil
import signal
import socket
import subprocess
import time

DAEMONS = ("munged", "slurmctld", "slurmd")
NSTOOLS = ("unshare", "nsenter", "ip")
SUBNET = "10.99.0.0/24"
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


def address(k):
    """The address of node K (1, 2, ...) of an emulated cluster."""
    return "10.99.0.%d" % k


class Cluster:
    def __init__(self, top, nodes=1):
        self.top = top
        self.nodes = nodes
        self.conf = os.path.join(top, "slurm.conf")
        self.procs = {}          # name -> Popen of the daemon
        self.holders = []        # Popen of the processes that hold the namespaces
        self.prefix = []         # argv prefix of the clients (node1's namespaces)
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
        missing = [n for n in DAEMONS + CLIENTS + (NSTOOLS if self.nodes > 1 else ())
                   if not which(n)]
        if missing:
            raise Unavailable("not installed: %s (tools/install-deps installs them)"
                              % " ".join(missing))
        self._one_scheduling_group()
        top = self.top
        for d in ("munge", "state", "spool"):
            os.makedirs(os.path.join(top, d), mode=0o700, exist_ok=True)
        mdir = os.path.join(top, "munge")
        key = os.path.join(mdir, "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.msock = os.path.join(mdir, "socket")
        self._spawn("munged", [which("munged"), "--foreground", "--force", "--num-threads=8",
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
        if self.nodes > 1:
            self.names = ["node%d" % k for k in range(1, self.nodes + 1)]
            self._make_nodes()
            host = "%s(%s)" % (self.names[0], address(1))
            lines = ["NodeName=%s NodeAddr=%s %s State=UNKNOWN" % (n, address(k + 1),
                                                                    " ".join(node[1:]))
                     for k, n in enumerate(self.names)]
            for n in self.names:
                os.makedirs(os.path.join(top, "spool", n), mode=0o700, exist_ok=True)
            spool, tag = os.path.join(top, "spool", "%n"), "-%n"
        else:
            self.names = [self.node]
            host = "%s(127.0.0.1)" % self.node
            lines = ["NodeName=%s NodeAddr=127.0.0.1 %s State=UNKNOWN"
                     % (self.node, " ".join(node[1:]))]
            spool, tag = os.path.join(top, "spool"), ""
        with open(self.conf, "w") as f:
            f.write("\n".join([
                "ClusterName=oceantest",
                "SlurmctldHost=" + host,
                "SlurmctldPort=%d" % free_port(),
                "SlurmdPort=%d" % free_port(),
                "SlurmUser=root",
                "SlurmdUser=root",
                "AuthType=auth/munge",
                "CredType=cred/munge",
                "AuthInfo=socket=" + self.msock,
                "StateSaveLocation=" + os.path.join(top, "state"),
                "SlurmdSpoolDir=" + spool,
                "SlurmctldPidFile=" + os.path.join(top, "slurmctld.pid"),
                "SlurmdPidFile=" + os.path.join(top, "slurmd%s.pid" % tag),
                "SlurmctldLogFile=" + os.path.join(top, "slurmctld.log"),
                "SlurmdLogFile=" + os.path.join(top, "slurmd%s.log" % tag),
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
                *lines,
                "PartitionName=test Nodes=%s Default=YES MaxTime=INFINITE State=UP"
                % ",".join(self.names), ""]))
        if self.nodes > 1:
            self._spawn("slurmctld", self.enter(1) + [which("slurmctld"), "-D", "-f", self.conf])
            for k, n in enumerate(self.names):
                self._spawn("slurmd-" + n, self.enter(k + 1) + [which("slurmd"), "-D", "-f",
                                                                self.conf, "-N", n])
            self.prefix = self.enter(1)
        else:
            self._spawn("slurmctld", [which("slurmctld"), "-D", "-f", self.conf])
            self._spawn("slurmd", [which("slurmd"), "-D", "-f", self.conf, "-N", self.node])
        self._wait(self._node_idle, 90, "the nodes did not become idle")

    # ---- emulated nodes
    def enter(self, k):
        """The argv prefix that runs a program in node K's namespaces."""
        return [which("nsenter"), "-t", str(self.holders[k].pid), "--net", "--uts", "--"]

    def _hold(self, *spaces):
        p = subprocess.Popen([which("unshare"), *spaces, "--", "sleep", "infinity"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, start_new_session=True)
        self.holders.append(p)
        end = time.time() + 10
        mine = os.readlink("/proc/self/ns/net")
        while time.time() < end:
            if p.poll() is not None:
                raise Unavailable("unshare %s: %s" % (" ".join(spaces),
                                                      p.stderr.read().decode().strip()[:300]))
            try:
                if os.readlink("/proc/%d/ns/net" % p.pid) != mine:
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise Unavailable("unshare %s made no namespace within 10 s" % " ".join(spaces))

    def _in(self, k, *argv):
        """Runs ARGV in the namespaces of holder K (0: the bridge's); raises
        Unavailable when it fails."""
        cmd = [which("nsenter"), "-t", str(self.holders[k].pid), "--net"]
        if k > 0:
            cmd.append("--uts")
        r = subprocess.run(cmd + ["--"] + list(argv), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=30)
        if r.returncode != 0:
            raise Unavailable("%s: %s" % (" ".join(argv), r.stdout.strip()[:300]))
        return r.stdout

    def _make_nodes(self):
        """The bridge's namespace (holder 0) and one pair of namespaces per node
        (holders 1 ...), each node's veth end on the bridge."""
        self._hold("--net")
        ip = which("ip")
        self._in(0, ip, "link", "add", "br0", "type", "bridge")
        self._in(0, ip, "link", "set", "br0", "up")
        for k, name in enumerate(self.names, 1):
            self._hold("--net", "--uts")
            self._in(k, which("hostname") or "/bin/hostname", name)
            self._in(k, ip, "link", "set", "lo", "up")
            self._in(k, ip, "link", "add", "eth0", "type", "veth", "peer", "name", "v%d" % k,
                     "netns", str(self.holders[0].pid))
            self._in(0, ip, "link", "set", "v%d" % k, "master", "br0", "up")
            self._in(k, ip, "addr", "add", address(k) + "/24", "dev", "eth0")
            self._in(k, ip, "link", "set", "eth0", "up")

    def node_pids(self, k):
        """The processes in node K's network namespace but its holder."""
        ns = os.readlink("/proc/%d/ns/net" % self.holders[k].pid)
        out = []
        for d in os.listdir("/proc"):
            if d.isdigit() and int(d) != self.holders[k].pid:
                try:
                    if os.readlink("/proc/%s/ns/net" % d) == ns:
                        out.append(int(d))
                except OSError:
                    pass
        return out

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
        raise Unavailable("%s within %d s: %s" % (what, timeout,
                                                  self._tail(list(self.procs)[-1])))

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
        r = self.run(["sinfo", "-h", "-N", "-o", "%N %T"], check=False, timeout=20)
        state = dict(ln.split()[:2] for ln in r.stdout.splitlines() if len(ln.split()) >= 2)
        return r.returncode == 0 and all(state.get(n, "").startswith("idle")
                                         for n in self.names)

    # Every daemon is a session of its own, and the kernel schedules each
    # session as one group (autogroup): the processes of one job's nodes
    # would be groups that share this machine's CPUs, which no real cluster
    # has, and MPI's yielding waits in one group can keep the other off the
    # CPUs for good (a leg's start-up on 2 CPUs ran past 20 minutes, its
    # process 0 runnable and never run).  While the cluster runs, the
    # session groups are off; stop() puts the setting back.
    AUTOGROUP = "/proc/sys/kernel/sched_autogroup_enabled"

    def _one_scheduling_group(self):
        self.autogroup = None
        try:
            with open(self.AUTOGROUP) as f:
                was = f.read().strip()
            if was != "0":
                with open(self.AUTOGROUP, "w") as f:
                    f.write("0")
                self.autogroup = was
        except OSError:
            pass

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
        # Whatever is left in a node (a job's process the daemons did not
        # end), then the holders: the namespaces go with their last process.
        for k in range(len(self.holders) - 1, 0, -1):
            try:
                left = self.node_pids(k) if self.holders[k].poll() is None else []
            except OSError:
                left = []
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        for p in reversed(self.holders):
            if p.poll() is None:
                p.kill()
            p.wait(timeout=30)
        self.holders.clear()
        if getattr(self, "autogroup", None) is not None:
            try:
                with open(self.AUTOGROUP, "w") as f:
                    f.write(self.autogroup)
            except OSError:
                pass
            self.autogroup = None

    # ---- clients
    def run(self, argv, check=True, timeout=60, cwd=None, env=None):
        r = subprocess.run(self.prefix + list(argv), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           env=dict(self.env, **(env or {})), timeout=timeout, cwd=cwd)
        if check and r.returncode != 0:
            raise RuntimeError("%s: status %d: %s" % (" ".join(argv), r.returncode, r.stdout))
        return r

    def sbatch(self, args, cwd, env=None):
        """Submits a job (sbatch --parsable ARGS); its id."""
        r = subprocess.run(self.prefix + ["sbatch", "--parsable"] + list(args), stdout=subprocess.PIPE,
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
            try:
                j = self.job(jobid)
            except subprocess.TimeoutExpired:      # a busy machine: ask again
                print("scontrol gave no answer within 30 s; asking again", flush=True)
                j = {}
            if j.get("JobState") in ENDED:
                return j
            if time.time() > end:
                raise TimeoutError("job %s still %s after %d s" % (jobid, j.get("JobState"),
                                                                   timeout))
            time.sleep(2)
