#!/usr/bin/python3
"""tools/progress.py (the progress lines of tools/run) on a stand-in for the
model that prints the model's own per-step lines: its standard output passes
through byte for byte, one line on standard error per whole model day and at
the last step, the last day and the time left right, the exit status and a
SIGTERM passed on."""
import os
import signal
import subprocess
import sys
import time

import e2e
from e2e import check

PROGRESS = os.path.join(e2e.SRC, "tools", "progress.py")

# A restarted leg at 2 steps a day: from step 3 (day 1.5) to step 8 (day 4),
# two correction passes a step, the last line without its newline.
MODEL = r'''
import sys, time
out = sys.stdout
out.write(" mxit,itf,days           8           3   1.5000000000000000     \n")
out.write(" itf,days,daodt_new,daodt_old       3     1.5     2.0     2.0\n")
out.flush()
time.sleep(0.3)
for n in range(1, 6):
    out.write(" days =    %.16f     \n" % ((3 + n) / 2.0))
    for p in (1, 2):
        out.write("@itf-it0===%8d,itmask=%3d, vmx on land=  0.0000 cm/s, solver time =  "
                  "0.0100sec\n" % (n, p))
    out.flush()
    time.sleep(0.3)
out.write(" the end, no newline")
sys.exit(int(sys.argv[1]))
'''


def run(status, **kw):
    return subprocess.run([e2e.PYTHON, PROGRESS, e2e.PYTHON, "-c", MODEL, str(status)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, **kw)


direct = subprocess.run([e2e.PYTHON, "-c", MODEL, "0"], stdout=subprocess.PIPE, timeout=60)
p = run(3)
check(p.returncode == 3, "the command's status passes through: %d" % p.returncode)
check(p.stdout == direct.stdout, "standard output passes through byte for byte")
lines = p.stderr.decode().splitlines()
print("\n".join(lines))
days = [ln.split()[3] + " of " + ln.split()[5] for ln in lines]
check(days == ["2 of 4", "3 of 4", "4 of 4"],
      "a line at each whole day and the last step, with the leg's last day: %s" % days)
check(all(" s a model day over the last day, " in ln and ln.endswith("left at that rate")
          for ln in lines), "each line: the wall time a day and the time left")
# Two steps a day at 0.3 s a step: about 0.6 s a day (the first line: half a
# day from the first step on).
rates = [float(ln.split()[7]) for ln in lines]
check(all(0.5 <= r < 3.0 for r in rates), "the wall time a model day is measured: %s" % rates)
check(lines and lines[-1].split(",")[-1].strip() == "0 s left at that rate",
      "nothing left at the last step")

# A SIGTERM to tools/run ends the model and tools/run reports how it ended.
child = subprocess.Popen([e2e.PYTHON, PROGRESS, "sleep", "60"], stdout=subprocess.PIPE)
time.sleep(1)
child.send_signal(signal.SIGTERM)
try:
    rc = child.wait(timeout=20)
except subprocess.TimeoutExpired:
    child.kill()
    rc = child.wait()
check(rc == 128 + signal.SIGTERM, "a SIGTERM reaches the command: status %d" % rc)
e2e.finish("progress lines beside the model's unchanged output")
