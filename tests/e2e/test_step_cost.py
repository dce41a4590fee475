#!/usr/bin/python3
"""bench/step-cost's own arithmetic, on made-up model output (no model run).

1. The window: a run whose step 1 takes 3 s, step 2 5 s and every later
   step 1 s (clock of the last solve of each step).  The single-run window
   (after step 1) is the mean of steps 2 .. N as before; the repeated-run
   window (after step 2) is exactly 1 s a step, its section means leave
   step 2's stats out, and step 2 comes out apart as 5 s with its own solves
   and sections.
2. The quiet-machine judge on sequences of readings: a foreign runnable
   task starts the quiet stretch again; on a made-up /proc only the
   runnable thread of another user program counts (not this program, not
   a kernel thread, not a sleeping one); a machine never quiet is given up
   on after the bound, naming what was runnable.
3. Where the cores work: the machine's CPU shares and each process's work
   come from the window's steps only, summed per CPU as the launcher binds
   the ranks.
4. --repeat end to end with stand-in runs: min, median and max per figure
   (the lower middle run for an even count), the breakdown of the median
   run, a run that could not get a quiet machine marked as such.
"""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import sys

import e2e

STEP_COST = os.path.join(e2e.SRC, "bench", "step-cost")


def load():
    loader = importlib.machinery.SourceFileLoader("step_cost", STEP_COST)
    spec = importlib.util.spec_from_loader("step_cost", loader)
    mod = importlib.util.module_from_spec(spec)
    loader.exec_module(mod)
    return mod


sc = load()


def model_stderr(durations, solve_s=(0.1, 0.05), stats=None):
    """Solver and step stats of a run whose step n (from 1) takes durations[n - 1]
    seconds between the ends of the last solves; stats(n) gives the 11
    section wall sums (over the processes) of step n's step stats line."""
    lines, clock = [], 100.0
    for n, d in enumerate(durations, start=1):
        if n > 1 and stats:
            lines.append("step stats: itf %d" % (n - 1) + "".join(
                " | %d %.6e 3 %.6e %.6e %.6e" % (k, w, w / 2, w / 4, w)
                for k, w in enumerate(stats(n - 1))))
        clock += d
        t = clock - sum(solve_s)
        for s in solve_s:
            t += s
            lines.append("solver stats: itf %d iterations 12 seconds %.6f clock %.6f"
                         % (n, s, t))
    return "\n".join(lines) + "\n"


def window():
    nsteps = 12
    durations = [3.0, 5.0] + [1.0] * (nsteps - 2)
    normal = [0.024 * (k + 1) for k in range(11)]
    slow = [0.24 * (k + 1) for k in range(11)]
    err = model_stderr(durations, stats=lambda n: slow if n == 2 else normal)

    one = sc.figures(err, 8, lead=1)
    e2e.check(one["steps"] == nsteps - 1, "single run: %d steps measured" % one["steps"])
    e2e.check(abs(one["wall_per_step"] - (5.0 + nsteps - 2) / (nsteps - 1)) < 1e-9,
              "single run: wall %r is the mean of steps 2 .. N" % one["wall_per_step"])
    e2e.check("step2_wall" not in one, "single run: no step 2 apart")

    two = sc.figures(err, 8, lead=2)
    e2e.check(two["steps"] == nsteps - 2 and two["first_step"] == 3,
              "repeated run: steps %d from %d" % (two["steps"], two["first_step"]))
    e2e.check(abs(two["wall_per_step"] - 1.0) < 1e-9,
              "repeated run: wall %r per step, 1.0 without step 2" % two["wall_per_step"])
    e2e.check(abs(two["core_us_step"] - 8.0e6 / sc.POINTS) < 1e-9,
              "repeated run: core-us %r" % two["core_us_step"])
    e2e.check(abs(two["solver_per_step"] - 0.15) < 1e-9 and two["solves_per_step"] == 2.0,
              "repeated run: solves %r s, %r per step"
              % (two["solver_per_step"], two["solves_per_step"]))
    e2e.check(abs(two.get("step2_wall", 0.0) - 5.0) < 1e-9
              and abs(two.get("step2_solves", 0.0) - 0.15) < 1e-9,
              "step 2 apart: %r s, solves %r s" % (two.get("step2_wall"),
                                                    two.get("step2_solves")))
    rows, n = two["sections"]
    e2e.check(n == nsteps - 3 and all(abs(r[0] - w) < 1e-9 for r, w in zip(rows, normal)),
              "repeated run: section means of %d steps without step 2" % n)
    rows2, n2 = two.get("step2_sections") or ([], 0)
    e2e.check(n2 == 1 and all(abs(r[0] - w) < 1e-9 for r, w in zip(rows2, slow)),
              "step 2's own sections")
    e2e.check(sc.figures("no stats here\n", 8) is None, "no solver stats: None")


def work_and_machine():
    """Each process's work and the machine's shares over the window only:
    step 1 (outside it) is made to look quite different."""
    nsteps = 12
    err = model_stderr([1.0] * nsteps, stats=lambda n: [0.01] * 11)
    extra, counters = [], [0] * 10
    for itf in range(0, nsteps):
        # user nice system idle iowait irq softirq steal guest guest_nice
        step = [0, 0, 0, 900, 0, 0, 0, 0] if itf <= 1 else [50, 10, 15, 10, 5, 3, 2, 5]
        counters = [a + b for a, b in zip(counters, step + [0, 0])]
        extra.append("step machine: itf %d %s" % (itf, " ".join(str(c) for c in counters)))
        if itf >= 1:
            scale = 100.0 if itf == 1 else 1.0
            extra.append("step work: itf %d" % itf + "".join(
                " | %d" % k + "".join(" %.4e" % (scale * 1e-3 * (r + 1) if k == 3 else 0.0)
                                      for r in range(24)) for k in range(11)))
    f = sc.figures(err + "\n".join(extra) + "\n", 8, lead=1)
    m = f.get("machine") or {}
    want = {"user": 0.6, "system": 0.2, "idle": 0.15, "steal": 0.05}
    e2e.check(m and all(abs(m[k] - v) < 1e-12 for k, v in want.items()),
              "machine shares over the window only: %r" % m)
    w = f.get("work")
    e2e.check(w and all(abs(w[r][3] - 1e-3 * (r + 1)) < 1e-12 and w[r][0] == 0.0
                        for r in range(24)), "work per process over the window only")
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        sc.report_work(f)
    text = out.getvalue()
    e2e.check("user 60.0 %, system 20.0 %, idle 15.0 %, steal 5.0 %" in text,
              "machine line: %r" % text)
    e2e.check("min 1.0 (process 0), median 12.0, max 24.0 (process 23)" in text,
              "work per process: %r" % text)
    cpu = " ".join("%.1f" % (3 * c + 27) for c in range(8))
    e2e.check(cpu in text and "max / mean 1.28" in text, "work per CPU (rank r on r mod 8): %r"
              % text)
    line = next((ln for ln in text.splitlines() if ln.startswith("viscosity")), "")
    e2e.check(line.split()[-3:] == ["12.50", "24.00", "23"], "by section: %r" % line)
    e2e.check(sc.figures(err, 8).get("machine") is None, "no machine lines: None")


def fake_proc(top, me):
    """A /proc of five tasks: this program (runnable), a runnable compiler
    with a sleeping and a runnable thread, a runnable kernel thread, a
    sleeping shell."""
    tasks = {
        me: [(me, "step-cost", "R", 0)],
        200: [(200, "cc1plus", "S", 0), (201, "cc1plus", "R", 0)],
        2: [(2, "kdamond.0", "R", 0x00208040)],
        300: [(300, "sh", "S", 0)],
    }
    for pid, threads in tasks.items():
        for tid, comm, state, flags in threads:
            d = os.path.join(top, str(pid), "task", str(tid))
            os.makedirs(d)
            with open(os.path.join(d, "stat"), "w") as f:
                f.write("%d (%s) %s 1 1 1 0 -1 %d 0 0 0 0 5 3\n" % (tid, comm, state, flags))
    os.makedirs(os.path.join(top, "self"))


def quiet():
    span = 1.0
    dt = 0.125   # exact in binary: the times below are exact
    # (what, foreign runnable tasks of each reading, time of quiet or None)
    cases = [
        ("idle", [0] * 15, 1.0),
        ("a foreign task at 0.5 s", [1 if i == 4 else 0 for i in range(20)], 1.625),
        ("busy until 0.75 s", [2 if i <= 6 else 0 for i in range(20)], 1.875),
        ("never: a task always runnable", [3] * 40, None),
    ]
    for what, readings, at in cases:
        q = sc.Quiet(span)
        got = next((dt * i for i, n in enumerate(readings) if q.add(dt * i, n)), None)
        e2e.check(got == at, "quiet judge, %s: quiet at %r, not %r" % (what, at, got))

    with e2e.tempdir("step-cost-proc-") as top:
        fake_proc(top, 100)
        got = sorted(sc.foreign_runnable(top, me=100))
    e2e.check(got == ["cc1plus"], "foreign runnable tasks of a made-up /proc: %r" % got)

    real = sc.proc_stat, sc.foreign_runnable
    sc.proc_stat = lambda text=None: (4, 10.0)
    sc.foreign_runnable = lambda: ["make", "cc1plus", "cc1plus"]
    try:
        waited, ok, what = sc.wait_quiet(1.0, 0.3)
    finally:
        sc.proc_stat, sc.foreign_runnable = real
    e2e.check(not ok and 0.3 <= waited < 2.0 and what == "up to 3 foreign runnable task(s) "
              "(make, cc1plus)", "a machine never quiet: %r after %.2f s, %r" % (ok, waited, what))
    for text, want in (("0,1", [0, 1]), ("2-9", list(range(2, 10))), ("5,0-2,1", [0, 1, 2, 5])):
        e2e.check(sc.cpu_list(text) == want, "CPU list %r: %r" % (text, sc.cpu_list(text)))
    running, busy = sc.proc_stat("cpu  100 20 30 999 7 1 2 5 0 0\nprocs_running 3\n")
    e2e.check(running == 3 and abs(busy - 153.0 / sc.CLK_TCK) < 1e-12,
              "/proc/stat read: %r runnable, %r busy s" % (running, busy))


def repeat():
    made = []

    def stand_in(steps, exe=None, case_options=(), env=None, cpus=None, lead=1):
        n = len(made)
        made.append(lead)
        wall = [0.40, 0.30, 0.50, 0.20][n // 3] + 0.01 * (n % 3)
        err = model_stderr([3.0, 0.9] + [wall] * steps,
                           stats=lambda k: [wall * 24 / 11] * 11)
        f = sc.figures(err, 8, lead)
        f.update(load_before=(0.1, 0.1, 0.1), load_after=(0.2, 0.2, 0.2), max_rss_mb=200.0,
                 other_cpu_s=0.0)
        return f

    turns = iter([(5.0, True, ""), (5.0, True, ""), (300.0, False, "up to 2 foreign "
                  "runnable task(s) (cc1plus)")] + [(5.0, True, "")] * 9)
    real_run, real_wait = sc.run_case, sc.wait_quiet
    sc.run_case, sc.wait_quiet = stand_in, lambda span, bound: next(turns)
    argv = sys.argv
    out = io.StringIO()
    try:
        sys.argv = ["step-cost", "6", "--repeat", "4"]
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            sc.main()
    finally:
        sc.run_case, sc.wait_quiet, sys.argv = real_run, real_wait, argv
    text = out.getvalue()
    e2e.check(len(made) == 12 and set(made) == {2}, "12 runs after step 2: %r" % made)
    # marching solver (third variant): walls 0.42 0.32 0.52 0.22 -> min, lower median, max
    f = 8.0e6 / sc.POINTS
    want = "%.4f %.4f %.4f" % (0.22, 0.32, 0.52)
    line = next((ln for ln in text.splitlines() if ln.startswith("wall s per step")), "")
    e2e.check(line.split()[-3:] == want.split(), "min median max of march: %r" % line)
    line = next((ln for ln in text.splitlines() if ln.startswith("core-us per point")), "")
    e2e.check(line.split()[-3:] == ["%.3f" % (x * f) for x in (0.22, 0.32, 0.52)],
              "core-us of march: %r" % line)
    e2e.check("marching solver, median run (run 2)" in text, "breakdown of the median run")
    e2e.check("step 2 ms" in text, "step 2's sections in the breakdown")
    marked = [ln for ln in text.splitlines() if "NOT QUIET" in ln]
    e2e.check(len(marked) == 1 and marked[0].startswith("1 ") and "marching" in marked[0]
              and "cc1plus" in marked[0], "the unquiet run marked: %r" % marked)
    line = next((ln for ln in text.splitlines() if ln.startswith("step 2, wall s")), "")
    e2e.check(line.split()[-3:] == ["0.900"] * 3, "step 2 apart: %r" % line)


def main():
    window()
    work_and_machine()
    quiet()
    repeat()
    e2e.finish()


if __name__ == "__main__":
    main()
