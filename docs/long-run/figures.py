#!/usr/bin/python3
"""Figures and tables of docs/long-run.md.

    docs/long-run/figures.py OUTPUT_DIR LOG_DIR FIG_DIR

OUTPUT_DIR: the run's ../output (history files and topo.nc); LOG_DIR: the
time-stamped standard output of each leg (legN.out: every line prefixed by the
wall-clock second it arrived), the load record load.txt (wall-clock second
and /proc/loadavg every 30 s) and legs.txt, where each leg's script noted
"legN start SECOND", "legN days FIRST LAST", "legN rc STATUS" and "legN end
SECOND".  Writes into FIG_DIR walltime.png; sverdrup_m06.png and sverdrup.png
(months 6 and 12); seasons.png and heat.png (month by month); budget.png
(the recirculation's vorticity budget month by month); budget_map.png and the
six maps sst.png, sss.png, speed.png, psi.png, mld.png, tsection.png of month
12 (or of the last month before there are twelve); and prints the tables of
the page (markdown): wall time and load per leg and for the whole run, the
Sverdrup comparison of months 6 and 12, the seasonal cycle, the surface heat
and salt terms and the drift, the heat-flux climatology across the year turn,
the vorticity budget of the channel's recirculation month by month, and the
bottom pressure torque on the rows where the case generator once cut the two
ridges off in a cliff (since then tapered).

The surface terms of the heat budget come from the history file's own
fields: the heat flux applied in month n is the file of month n - 1's "qavg"
of month n (the cold start's guess from topo.nc's "tclis" in month 1), added
at every one of the period's 1440 steps; the restoring's increments at a wet
point are N (Tc - T) / (1 - N) per step with T the new surface temperature
after them, so their sum over the period is 1440 N / (1 - N) times the
period mean of the climatology ("tclis", level 1, interpolated in time as the
model does) less the file's mean "temperature" of level 1, N being topo.nc's
"t_nudge".  The surface salinity restoring is formed the same way from
"sclis" and "s_nudge".

Only the history files whose writing a leg's output has finished are read
(the "write output" line of their step followed by the next line): a leg
still running may have a file of the current month in place but unfinished.

The Sverdrup balance: with the model's reference density rho0 = 1 g/cm^3 and
beta = 2 Omega cos(lat) / R, the depth-integrated meridional transport per
unit width is V = curl(tau) / (rho0 beta), curl(tau) = -(1 / (R cos lat))
d(tau_x cos lat) / d lat for the zonal stress of the bundled case (the
stress is the history file's "taux", the 30-day mean of the stress the model
applied).  Integrated westward from an eastern coast it gives the gyre
transport psi(x) - psi(x_east) = (x_east - x) V, compared with the model's
barotropic streamfunction on the same row.
"""
import glob
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import quicklook as ql  # noqa: E402

OMEGA = 7.292115e-5
LATS = [-30.0, -20.0, 20.0, 30.0, 40.0, 55.0]   # rows of the comparison
WEST_GAP = 15.0      # degrees left out next to the western coast (boundary current, slope)
EAST_GAP = 10.0      # and next to the eastern coast (shelf and slope)


def read_steps(path):
    """(wall second, model day) of every "days =" line of a leg's output."""
    out = []
    with open(path) as fh:
        for line in fh:
            m = re.match(r"(\d+(?:\.\d+)?)\s+days =\s+(\S+)", line)
            if m:
                out.append((float(m.group(1)), float(m.group(2))))
    return np.array(out)


def leg_notes(logdir):
    """{leg name: {"start": s, "end": s, "rc": status}} from legs.txt."""
    notes = {}
    path = os.path.join(logdir, "legs.txt")
    if not os.path.exists(path):
        return notes
    with open(path) as fh:
        for line in fh:
            m = re.match(r"(leg\d+) (start|end|rc) (-?\d+)\s*$", line)
            if m:
                notes.setdefault(m.group(1), {})[m.group(2)] = int(m.group(3))
            m = re.match(r"(leg\d+) days (\d+) (\d+)\s*$", line)
            if m:
                notes.setdefault(m.group(1), {})["days"] = (int(m.group(2)), int(m.group(3)))
    return notes


def leg_order(path):
    m = re.search(r"leg(\d+)\.out$", path)
    return int(m.group(1)) if m else 0


def finished_files(output, logdir):
    """The history files of OUTPUT whose write a leg's output shows finished:
    as many as the "write output" lines followed by a further line."""
    done = 0
    for leg in sorted(glob.glob(os.path.join(logdir, "leg*.out")), key=leg_order):
        with open(leg) as fh:
            lines = fh.read().splitlines()
        done += sum(1 for i, l in enumerate(lines[:-1]) if l.split(None, 1)[-1] == "write output")
    files = sorted(glob.glob(os.path.join(output, "data_??????.nc")))
    return files[:done]


def walltime(logdir, figdir):
    plt = ql.plt_module()
    load = np.loadtxt(os.path.join(logdir, "load.txt"), usecols=(0, 1, 2))
    notes = leg_notes(logdir)
    fig, ax = plt.subplots(figsize=(7.0, 3.2), dpi=80)
    ax2 = ax.twinx()
    rows = []
    t0 = None
    for leg in sorted(glob.glob(os.path.join(logdir, "leg*.out")), key=leg_order):
        s = read_steps(leg)
        if s.size == 0:
            continue
        t0 = s[0, 0] if t0 is None else t0
        day = np.ceil(s[:, 1] - 1e-9).astype(int)      # steps of (k - 1, k] belong to day k
        ends = {}
        for (t, d), k in zip(s, day):
            ends[k] = t
        keys = sorted(ends)
        per = [(k, ends[k] - ends[k - 1]) for k in keys if k - 1 in ends]
        if per:
            ax.plot([k for k, _ in per], [p for _, p in per], ".", ms=3,
                    label=os.path.basename(leg)[:-4])
            sel = (load[:, 0] >= s[0, 0]) & (load[:, 0] <= s[-1, 0])
            name = os.path.basename(leg)[:-4]
            note = notes.get(name, {})
            dt = s[1, 1] - s[0, 1] if len(s) > 1 else 0.0
            rows.append((name, s[0, 1] - dt, s[-1, 1], s[-1, 0] - s[0, 0],
                         np.median([p for _, p in per]),
                         float(load[sel, 1].mean()) if sel.any() else float("nan"),
                         s[0, 0] - note["start"] if "start" in note else float("nan"),
                         (note["end"] - note["start"]) if "end" in note and "start" in note
                         else float("nan"),
                         str(note["rc"]) if "rc" in note else "running"))
    # load against model day through the wall clock of the steps
    legs = sorted(glob.glob(os.path.join(logdir, "leg*.out")), key=leg_order)
    allsteps = np.concatenate([read_steps(leg) for leg in legs])
    if allsteps.size:
        dayof = np.interp(load[:, 0], allsteps[:, 0], allsteps[:, 1], left=np.nan, right=np.nan)
        ax2.plot(dayof, load[:, 1], "r-", lw=0.8, label="1-min load")
    ax.set_xlabel("model day")
    ax.set_ylabel("wall time per model day (s)")
    ax2.set_ylabel("load average (1 min)", color="r")
    ax.set_ylim(bottom=0)
    ax2.set_ylim(bottom=0)
    ax.legend(loc="upper left", fontsize=8)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(os.path.join(figdir, "walltime.png"))
    plt.close(fig)
    print("| leg | model days | status | start-up (s) | steps (min) | whole leg (min) | "
          "median s per model day | mean 1-min load |")
    print("|---|---|---|---|---|---|---|---|")
    for name, d0, d1, wall, med, ld, start, whole, rc in rows:
        print("| %s | %g - %g | %s | %.1f | %.1f | %.1f | %.1f | %.1f |"
              % (name, round(d0, 2), round(d1, 2), rc, start, wall / 60.0, whole / 60.0, med, ld))
    # the whole run: from the start of the first leg to the end of the last
    starts = [n["start"] for n in notes.values() if "start" in n]
    ends = [n["end"] for n in notes.values() if "end" in n]
    if rows and starts and ends:
        t0, t1 = min(starts), max(ends)
        sel = (load[:, 0] >= t0) & (load[:, 0] <= t1)
        days = rows[-1][2] - rows[0][1]
        print()
        print("whole run: %g model days in %.1f min of wall time (%.1f s per model day), "
              "%.1f min of it in steps, %.1f min in start-ups and between legs; 1-min load "
              "mean %.1f, median %.1f, range %.1f to %.1f over %d records"
              % (days, (t1 - t0) / 60.0, (t1 - t0) / days, sum(r[3] for r in rows) / 60.0,
                 ((t1 - t0) - sum(r[3] for r in rows)) / 60.0,
                 load[sel, 1].mean(), np.median(load[sel, 1]), load[sel, 1].min(),
                 load[sel, 1].max(), int(sel.sum())))


def segments(wet):
    """Runs of True in a periodic row: list of (first, last) column indices."""
    n = wet.size
    if wet.all():
        return [(0, n - 1)]
    start = int(np.argmin(wet))          # a dry column: unroll from there
    out, i = [], 0
    while i < n:
        c = (start + i) % n
        if wet[c]:
            first = i
            while i < n and wet[(start + i) % n]:
                i += 1
            out.append(((start + first) % n, (start + i - 1) % n))
        else:
            i += 1
    return out


def sverdrup(hist, png):
    """The Sverdrup comparison for a history file (its "taux", its mean flow);
    its picture to PNG unless None."""
    from netCDF4 import Dataset
    top = os.path.dirname(os.path.abspath(hist))
    grid = ql.Grid(os.path.join(top, "topo.nc"))
    f = ql.read_month(hist, grid)
    with Dataset(hist) as d:
        taux = np.array(d.variables["taux"][...], dtype=np.float64)   # dyne/cm^2
    fe, fn, _ = ql.barotropic_transports(grid, f["u-velocity"], f["v-velocity"])
    sverdrup_rows(grid, fe, fn, taux, os.path.basename(hist), png)


def sverdrup_faces(data, topo, day, figdir):
    """The same for one step of a restart set: the model's own face velocities
    and the stress it applied on that day."""
    from netCDF4 import Dataset
    grid = ql.Grid(topo)
    with Dataset(topo) as d:
        monthly = np.array(d.variables["taux"][...], dtype=np.float64)
    m = int(day / 30.0)
    w2 = day / 30.0 - m
    taux = (1.0 - w2) * monthly[m % 12] + w2 * monthly[(m + 1) % 12]
    fe = np.tensordot(grid.dz, restart_field(data, "uc") * grid.iu, axes=(0, 0)) * grid.dy
    fn = np.tensordot(grid.dz, restart_field(data, "vc") * grid.iv, axes=(0, 0)) \
        * grid.dxv[:, None]
    sverdrup_rows(grid, fe, fn, taux, "model day %g (restart set)" % day,
                  os.path.join(figdir, "sverdrup_day%g.png" % day))


def sverdrup_rows(grid, fe, fn, taux, label, png):
    psi = ql.streamfunction(grid, fe)
    # the stress of each row (zonally uniform over the ocean)
    tau = np.array([taux[j][grid.wet[j]].mean() if grid.wet[j].any() else np.nan
                    for j in range(grid.ny)])
    phi = np.radians(grid.lat)
    phiv = phi + 0.5 * grid.dphi                        # north faces of the rows
    curl = -((tau[1:] * np.cos(phi[1:]) - tau[:-1] * np.cos(phi[:-1])) / grid.dphi) \
        / (ql.RADIUS * np.cos(phiv[:-1]))               # dyne/cm^3 at faces 0..ny-2
    beta = 2.0 * OMEGA * np.cos(phiv[:-1]) / ql.RADIUS
    vsv = curl / (ql.RHO0 * beta)                       # cm^2/s
    vmod = fn[:-1] / grid.dxv[:-1, None]                # cm^2/s, north faces
    plt = ql.plt_module()
    fig, axs = plt.subplots(2, 3, figsize=(9.0, 5.0), dpi=80)
    print()
    print(label)
    print()
    print("| latitude | basin (E) | interior V, model (m^2/s) | Sverdrup V (m^2/s) | "
          "east coast to interior's west edge, model (Sv) | the same, Sverdrup (Sv) | "
          "Sverdrup, whole basin (Sv) |")
    print("|---|---|---|---|---|---|---|")
    for ax, lat in zip(axs.flat, LATS):
        j = int(np.argmin(np.abs(np.degrees(phiv[:-1]) - lat)))
        wetface = grid.hv[j] > 0.0
        for a, b in segments(wetface):
            n = (b - a) % grid.nx + 1
            if n < 20:
                continue
            cols = (a + np.arange(n)) % grid.nx
            dl = grid.lon[1] - grid.lon[0]
            lon = grid.lon[a] + 0.5 * dl + dl * np.arange(n)   # east corners of the columns
            inner = lon >= lon[0] + WEST_GAP
            inner &= lon <= lon[-1] - EAST_GAP
            vm = vmod[j, cols][inner].mean() / 1e4
            # psi on the corner row north of face row j: corner (j+1, i) lies at the
            # east face of column i; the eastern coast corner is that of column b
            p = psi[j + 1, cols] - psi[j + 1, b]
            # distance to the eastern coast along the face row, from corner i to corner b
            dist = np.radians(lon[-1] - lon) * ql.RADIUS * np.cos(phiv[j])
            # the Sverdrup integral with V = -dpsi/dx: psi(x) - psi(x_east) = (x_east - x) V
            psv = dist * vsv[j]
            ax.plot(lon, p / ql.SV, "-", lw=1.2, label="model")
            ax.plot(lon, psv / ql.SV, "--", lw=1.0, label="Sverdrup")
            w0 = int(np.argmax(inner))          # the western edge of the interior
            print("| %.1f | %.1f - %.1f | %.2f | %.2f | %.1f | %.1f | %.1f |"
                  % (np.degrees(phiv[j]), (lon[0] - dl) % 360, lon[-1] % 360, vm,
                     vsv[j] / 1e4, p[w0] / ql.SV, psv[w0] / ql.SV, psv[0] / ql.SV))
            ax.axvline(lon[w0], color="0.5", lw=0.5, ls=":")
        ax.set_title("%.1f N" % np.degrees(phiv[j]), fontsize=9)
        ax.axhline(0.0, color="k", lw=0.4)
        ax.grid(alpha=0.3)
        ax.tick_params(labelsize=7)
    axs.flat[0].legend(fontsize=7)
    for ax in axs[1]:
        ax.set_xlabel("longitude (E, unwrapped)", fontsize=8)
    for ax in axs[:, 0]:
        ax.set_ylabel("psi - psi(east coast) (Sv)", fontsize=8)
    fig.suptitle("Gyre transport from the eastern coast: model against Sverdrup, %s"
                 % label, fontsize=9)
    fig.tight_layout()
    if png:
        fig.savefig(png)
    plt.close(fig)


def restart_mean(hist, first, last, daodt=48.0):
    """The file's "taux" against the mean, over the steps FIRST..LAST, of the
    stress the model applies at each step (the monthly planes of topo.nc
    interpolated in time as the model does)."""
    from netCDF4 import Dataset
    top = os.path.dirname(os.path.abspath(hist))
    with Dataset(os.path.join(top, "topo.nc")) as d:
        monthly = np.array(d.variables["taux"][...], dtype=np.float64)
    with Dataset(hist) as d:
        got = np.array(d.variables["taux"][...], dtype=np.float64)
    acc = np.zeros_like(got)
    for itf in range(first, last + 1):
        days = itf / daodt
        m = int(days / 30.0)
        w2 = days / 30.0 - m
        m1 = m % 12
        m2 = (m1 + 1) % 12
        acc += (1.0 - w2) * monthly[m1] + w2 * monthly[m2]
    acc /= (last - first + 1)
    sel = np.abs(acc) > 0.1 * np.abs(acc).max()
    ratio = got[sel] / acc[sel]
    print()
    print("%s: taux against the mean of the applied stress over steps %d-%d: largest "
          "difference %.3e dyne/cm^2 (largest stress %.3f), ratio %.9f to %.9f"
          % (os.path.basename(hist), first, last, np.abs(got - acc).max(), np.abs(acc).max(),
             ratio.min(), ratio.max()))


def restart_field(data, name):
    """A field of the restart set as (level, latitude, longitude)."""
    from netCDF4 import Dataset
    with Dataset(os.path.join(data, name + ".nc")) as d:
        v = next(iter(d.variables.values()))
        return np.array(v[...], dtype=np.float64).transpose(2, 1, 0)


def faces_check(data, topo):
    """The streamfunction the quick look builds from the centre velocities of
    one step against the one of the model's own face velocities of that step
    (a restart set holds both)."""
    grid = ql.Grid(topo)
    u, v = restart_field(data, "u2") * grid.mask, restart_field(data, "v2") * grid.mask
    fe, fn, divmax = ql.barotropic_transports(grid, u, v)
    psi = ql.streamfunction(grid, fe)
    face = restart_field(data, "uc") * grid.iu
    fe_model = np.tensordot(grid.dz, face, axes=(0, 0)) * grid.dy
    psi_model = ql.streamfunction(grid, fe_model)
    wetc = np.zeros(psi.shape, dtype=bool)
    wetc[1:] = grid.wet | np.roll(grid.wet, -1, axis=1)
    d = np.abs(psi - psi_model)[wetc] / ql.SV
    print()
    print("%s: channel transport from the centre velocities %.4f Sv, from the model's faces "
          "%.4f Sv (per meridian %.4f to %.4f); streamfunction difference largest %.4f Sv, "
          "mean %.4f Sv; divergence removed at most %.3e Sv"
          % (data, psi[-1].mean() / ql.SV, psi_model[-1].mean() / ql.SV,
             psi_model[-1].min() / ql.SV, psi_model[-1].max() / ql.SV, d.max(), d.mean(),
             divmax / ql.SV))


RECIRCULATION = (343.0, -55.5)   # the channel's westward recirculation east of the passage
RHOCP = 1.0260000228881836 * 39960.0 * 100.0   # J/(m^3 K): the model's W/m^2 to K cm/s
STEP = 1800.0                    # model seconds per step (48 a day; leapfrog interval 3600 s)
PER_MONTH = 1440                 # steps of a 30-day period
SECTOR = (280.0, 360.0, -70.0, -40.0)   # the channel east of the passage (lon, lon, lat, lat)
# the rows where the earlier generator cut each ridge off: columns, the row edge
CUTS = [("the mid-ocean ridge along 330 E", 322.0, 338.0, -60.0),
        ("the channel ridge along 300 E", 298.0, 306.0, -56.0)]


def band(grid, lo, hi):
    """Wet surface cells with lo <= lat < hi."""
    return grid.wet & ((grid.lat >= lo) & (grid.lat < hi))[:, None]


def amean(grid, field, sel):
    """Area-weighted mean of a surface field over the cells SEL."""
    w = grid.area * sel
    return float((field * w).sum() / w.sum())


def clim_weights(n):
    """The planes (0-based, modulo 12) and weights whose sum is the mean over
    the steps of period N (1-based) of the climatology the model interpolates
    to each step: steps 1..1439 of the period mix planes n - 1 and n with
    weight j / 1440 on plane n, the last step (day 30 n) is plane n."""
    a = (PER_MONTH - 1) / 2.0                   # sum of j / 1440 over j = 1..1439
    return [((n - 1) % 12, (PER_MONTH - 1 - a) / PER_MONTH), (n % 12, (a + 1.0) / PER_MONTH)]


class Topo:
    """What the monthly rows need of topo.nc beyond quicklook's grid."""

    def __init__(self, path):
        from netCDF4 import Dataset
        self.grid = ql.Grid(path)
        with Dataset(path) as d:
            d.set_auto_mask(False)
            self.tclis1 = np.array(d.variables["tclis"][:, 0], dtype=np.float64)   # (12, ny, nx)
            self.sclis1 = np.array(d.variables["sclis"][:, 0], dtype=np.float64)
            self.t_nudge = np.array(d.variables["t_nudge"][...], dtype=np.float64)
            self.s_nudge = np.array(d.variables["s_nudge"][...], dtype=np.float64)
            self.taux = np.array(d.variables["taux"][...], dtype=np.float64)
            t0 = np.array(d.variables["tclis"][0], dtype=np.float64)          # January
            s0 = np.array(d.variables["sclis"][0], dtype=np.float64)
        g = self.grid
        self.t0 = float((t0 * g.vol).sum() / g.vol.sum())    # the cold start's state
        self.s0 = float((s0 * g.vol).sum() / g.vol.sum())
        # the cold start's first guess of the heat flux of month 1 (degree C per step)
        self.qavg0 = g.mask[0] * (self.tclis1[1] - self.tclis1[0]) / PER_MONTH


def month_row(path, topo, qprev):
    """The numbers of one history file.  QPREV: the heat-flux climatology
    (12, ny, nx) of the file before (None for the first of a cold start)."""
    from netCDF4 import Dataset
    g = topo.grid
    f = ql.read_month(path, g, ql.FIELDS + ql.BUDGET_FIELDS)
    with Dataset(path) as d:
        d.set_auto_mask(False)
        qavg = np.array(d.variables["qavg"][...], dtype=np.float64)
    ym = ql.month_of(path)
    n = 12 * (ym[0] - 1) + ym[1]                   # period since the cold start
    row, psi = ql.numbers(g, f)
    row.update(year=ym[0], month=ym[1], n=n, path=path)
    t, u, v = f["temperature"], f["u-velocity"], f["v-velocity"]
    # kinetic energy by depth (share of the volume mean)
    ke = 0.5 * (u * u + v * v) * g.vol
    zc = g.lev_c / 100.0
    for key, sel in (("ke_top", zc < 118.0), ("ke_mid", (zc >= 118.0) & (zc < 1000.0)),
                     ("ke_deep", zc >= 1000.0)):
        row[key] = float(ke[sel].sum() / g.vol.sum())
    # the surface against the climatology's mean over the same steps
    tc = sum(w * topo.tclis1[k] for k, w in clim_weights(n))
    sst = t[0]
    wet1 = g.mask[0] > 0
    for key, lo, hi in (("sst", -90.0, 90.0), ("sst_n", 20.0, 60.0), ("sst_s", -60.0, -20.0)):
        sel = band(g, lo, hi)
        row[key] = amean(g, sst, sel)
        row[key + "_clim"] = amean(g, tc, sel)
    row["mld_n"] = amean(g, f["hblt"] / 100.0, band(g, 40.0, 90.0))
    row["mld_s"] = amean(g, f["hblt"] / 100.0, band(g, -90.0, -40.0))
    # the equatorial current at 180 E: the two rows beside the equator
    i = int(np.argmin(np.abs(g.lon - 180.0)))
    je = np.argsort(np.abs(g.lat))[:2]
    ue = u[:, je, i].mean(axis=1) * g.mask[:, je, i].min(axis=1)
    row["ueq_surf"] = float(ue[0]) / 100.0
    below = (zc > 50.0) & (zc < 400.0)          # where an undercurrent would be
    row["ueq_under"] = float(ue[below].max()) / 100.0
    row["ueq_under_depth"] = float(zc[below][np.argmax(ue[below])])
    row["ueq_200"] = float(np.interp(200.0, zc, ue)) / 100.0
    # the westerlies' largest mean stress, north and south (N/m^2), and where
    tz = np.array([f["taux"][j][g.wet[j]].mean() if g.wet[j].any() else 0.0
                   for j in range(g.ny)]) / 10.0
    for key, lo, hi in (("tau_n", 30.0, 65.0), ("tau_s", -65.0, -30.0)):
        sel = (g.lat >= lo) & (g.lat < hi)
        k = int(np.argmax(np.where(sel, tz, -np.inf)))
        row[key], row[key + "_lat"] = float(tz[k]), float(g.lat[k])
    # the surface heat terms of the period, degree C summed over its steps per cell
    # the heat flux the period applied: the cold start's guess in month 1; later the
    # month's value in the file before (in the first year the copy of the month
    # before it, learnt at its end; in January of year 2 December's copy)
    applied_q = topo.qavg0 if qprev is None else qprev[(ym[1] - 1) % 12]
    nn = topo.t_nudge
    restore = PER_MONTH * np.where(wet1, nn / (1.0 - nn), 0.0) * (tc - sst)
    applied = PER_MONTH * applied_q * g.mask[0]
    learnt = (qavg[(ym[1] - 1) % 12] - applied_q) * g.mask[0]
    dz1 = g.dz[0]
    vtot = g.vol.sum()
    a1 = (g.area * g.mask[0]).sum()
    # the restoring changes the state by half the sum of its increments: the new
    # level it acts on starts one of the leapfrog's two chains, and the next
    # step's new level grows from the other (the filter keeps the two together);
    # the heat flux, added to all three levels, acts whole
    for key, field in (("heat_q", applied), ("heat_rsum", restore), ("heat_r", 0.5 * restore),
                       ("heat_learn", learnt * PER_MONTH)):
        tot = float((field * g.area * dz1).sum())           # degree C cm^3 per period
        row[key + "_dT"] = tot / vtot                        # volume-mean degree C
        row[key + "_W"] = tot / a1 / 100.0 * RHOCP / (PER_MONTH * STEP)   # W/m^2, wet surface
    # the surface salinity restoring (on the old level, only where the top two levels are wet)
    wsal = topo.s_nudge * g.mask[0] * g.mask[1]
    sal = PER_MONTH * wsal * (topo.sclis1[0] - f["salinity"][0])
    row["salt_r_dS"] = 0.5 * float((sal * g.area * dz1).sum()) / vtot     # half, as above
    row["sss"] = amean(g, f["salinity"][0], g.wet)
    row["sss_clim"] = amean(g, topo.sclis1[0], g.wet)
    row["qavg"] = qavg
    # the barotropic vorticity budget: each term's curl per cell, the flow
    forces = ql.column_forces(g, f)
    row["curls"] = {k: ql.curl_area(g, *forces[k]) for k, _ in ql.BUDGET_TERMS}
    row["flow"] = ql.transport_per_width(g, f)
    row["psi"] = psi / ql.SV
    return row


def month_rows(files, topo):
    rows, qprev = [], None
    for path in files:
        r = month_row(path, topo, qprev)
        qprev = r["qavg"]
        rows.append(r)
        print("read %s" % path, file=sys.stderr)
    return rows


def region_budget(grid, rows, n, region):
    """The budget terms of month N (index into ROWS) over REGION, with the
    tendency from the neighbouring months, rho0 x area mean in N/m^3."""
    area = float((grid.area * region).sum())
    scale = 10.0 * ql.RHO0 / area
    b = {k: float(rows[n]["curls"][k][region].sum()) * scale for k, _ in ql.BUDGET_TERMS}
    b["sum"] = sum(b[k] for k, _ in ql.BUDGET_TERMS)
    b["area"] = area * 1.0e-10
    a, z = max(n - 1, 0), min(n + 1, len(rows) - 1)
    b["tendency"] = (ql.budget_tendency(grid, rows[a]["flow"], rows[z]["flow"], region,
                                        (z - a) * ql.MONTH) if z > a else float("nan"))
    return b


def budget_months(grid, rows, png, near=RECIRCULATION):
    """The barotropic vorticity budget of the recirculation month by month:
    the region of each month is the closed streamline at half the extremum of
    its streamfunction nearest NEAR (its own region), and that of the month
    of the strongest recirculation held fixed for every month; the tendency of the circulation around
    it, from the mean flows of the months before and after (over 60 days, or
    30 where only one neighbour exists), is compared with the sum of the
    terms formed from the month's means (quicklook.vorticity_budget)."""
    if not rows:
        return
    ext = [abs(ql.closed_region(grid, r["psi"], *near)[1]) for r in rows]
    big = int(np.argmax(ext))                    # the month of the strongest recirculation
    last = ql.closed_region(grid, rows[big]["psi"], *near)[0]
    table = []
    for n, r in enumerate(rows):
        region, extreme, level, lon, lat = ql.closed_region(grid, r["psi"], *near)
        table.append((r, extreme, level, lon, lat, int(region.sum()),
                      region_budget(grid, rows, n, region), region_budget(grid, rows, n, last)))
    for title, k in (("its own closed streamline at half the month's extremum", 6),
                     ("the region of month %d, the strongest, (%d cells) held fixed"
                      % (rows[big]["n"], int(last.sum())), 7)):
        print()
        print("Barotropic vorticity budget of the recirculation, %s (rho0 x area mean of the "
              "curl of each depth-integrated force, 1e-7 N/m^3, counter-clockwise positive):"
              % title)
        print()
        print("| year | month | psi extremum (Sv) at | region (psi beyond, Sv; cells; 1000 km^2) | "
              + " | ".join(label for _, label in ql.BUDGET_TERMS)
              + " | sum | tendency | residual |")
        print("|---" * (4 + len(ql.BUDGET_TERMS) + 3) + "|")
        for t in table:
            r, extreme, level, lon, lat, cells, b = t[0], t[1], t[2], t[3], t[4], t[5], t[k]
            print("| %d | %d | %.1f at %.1f E %.1f N | %s; %d; %.0f | " % (
                r["year"], r["month"], extreme, lon, lat,
                "%.1f" % level if k == 6 else "fixed", cells if k == 6 else int(last.sum()),
                b["area"] / 1000.0)
                + " | ".join("%.3f" % (b[key] * 1e7) for key, _ in ql.BUDGET_TERMS)
                + " | %.3f | %.3f | %.3f |" % (b["sum"] * 1e7, b["tendency"] * 1e7,
                                             (b["tendency"] - b["sum"]) * 1e7))
    if png:
        plt = ql.plt_module()
        x = [r["n"] for r in rows]
        fig, axs = plt.subplots(1, 2, figsize=(10.0, 3.6), dpi=80)
        for ax, k, title in ((axs[0], 6, "the month's own region"),
                             (axs[1], 7, "month %d's region, fixed" % rows[big]["n"])):
            for key, label in ql.BUDGET_TERMS + [("sum", "sum"), ("tendency", "tendency")]:
                ax.plot(x, [t[k][key] * 1e7 for t in table], "o-", ms=3, label=label,
                        lw=2.0 if key in ("sum", "tendency") else 1.0)
            ax.axhline(0.0, color="k", lw=0.4)
            ax.set_xlabel("month since the cold start")
            ax.set_title("Recirculation's vorticity budget, %s" % title, fontsize=9)
            ax.grid(alpha=0.3)
        axs[0].set_ylabel("1e-7 N/m^3")
        axs[1].legend(fontsize=7, ncol=2)
        fig.tight_layout()
        fig.savefig(png)
        plt.close(fig)


def cliff(grid, rows, box=SECTOR, cuts=CUTS):
    """The bottom pressure torque per cell on the two rows beside the latitude
    where the earlier case generator cut each ridge off (name, first and last
    column, that latitude; the ridges now taper to nothing across it) against
    the mean over the sector BOX, month by month (rho0 x curl, 1e-7 N/m^3),
    and the depth step between those rows."""
    sector = grid.wet & ((grid.lat >= box[2]) & (grid.lat <= box[3]))[:, None] \
        & ((grid.lon >= box[0]) & (grid.lon <= box[1]))[None, :]
    depth = np.tensordot(grid.dz, grid.mask, axes=(0, 0)) / 100.0
    sets = []
    for name, lon0, lon1, lat in cuts:
        js = np.sort(np.argsort(np.abs(grid.lat - lat))[:2])
        cols = (grid.lon >= lon0) & (grid.lon <= lon1)
        cells = np.zeros_like(grid.wet)
        cells[np.ix_(js, np.nonzero(cols)[0])] = True
        cells &= grid.wet & np.roll(grid.wet, 1, axis=0) & np.roll(grid.wet, -1, axis=0)
        step = depth[js[0]][cols] - depth[js[1]][cols]
        # the same columns two and three rows beyond the cut on either side, for comparison
        near = np.zeros_like(grid.wet)
        near[np.ix_([js[0] - 3, js[0] - 2, js[1] + 2, js[1] + 3], np.nonzero(cols)[0])] = True
        near &= grid.wet & np.roll(grid.wet, 1, axis=0) & np.roll(grid.wet, -1, axis=0)
        sets.append((cells, near))
        print()
        print("The rows of the former cut of %s: %.2f and %.2f N, %.1f - %.1f E (%d wet "
              "cells): depth "
              "%.0f - %.0f m on the southern row, %.0f - %.0f m on the northern, steps of "
              "%.0f to %.0f m"
              % (name, grid.lat[js[0]], grid.lat[js[1]], grid.lon[cols][0], grid.lon[cols][-1],
                 int(cells.sum()), depth[js[0]][cols].min(), depth[js[0]][cols].max(),
                 depth[js[1]][cols].min(), depth[js[1]][cols].max(), step.min(), step.max()))
    print()
    print("Bottom pressure torque (rho0 x curl per cell, 1e-7 N/m^3): mean and mean of |.| "
          "over the cells of each former cut and over the sector %g-%g E %g to %g N (%d cells), and "
          "each one's share of the sector's area integral of |torque|:" % (box + (int(sector.sum()),)))
    print()
    print("| year | month | " + " | ".join("%s: mean; mean of abs; share of the sector's abs "
                                          "(of its area) | the same columns 2-3 rows beyond: "
                                          "mean of abs"
                                          % name.split(" along")[0][4:] for name, *_ in cuts)
          + " | sector: mean; mean of abs | wind-stress curl, sector mean |")
    print("|---" * (2 * len(cuts) + 4) + "|")
    for r in rows:
        p = r["curls"]["pressure"] / grid.area * 10.0 * ql.RHO0 * 1e7
        w = r["curls"]["wind"] / grid.area * 10.0 * ql.RHO0 * 1e7
        tot = float((np.abs(p) * grid.area)[sector].sum())
        parts = ["%.2f; %.2f; %.3f (%.3f) | %.2f"
                 % (p[c].mean(), np.abs(p[c]).mean(),
                    float((np.abs(p) * grid.area)[c].sum()) / tot,
                    float(grid.area[c].sum() / grid.area[sector].sum()), np.abs(p[nb]).mean())
                 for c, nb in sets]
        print("| %d | %d | " % (r["year"], r["month"]) + " | ".join(parts)
              + " | %.3f; %.2f | %.3f |" % (p[sector].mean(), np.abs(p[sector]).mean(),
                                          w[sector].mean()))


def seasons(rows, topo, png):
    """The monthly table of the seasonal cycle and the drift, and their figures."""
    print()
    print("| year | month | SST 20-60 N, model - climatology (C) | SST 20-60 S | SST global | "
          "mixed layer N of 40 N (m) | S of 40 S | u at 180 E, equator, surface (m/s) | "
          "largest u at 50-400 m (m/s, at m) | channel (Sv) | westerlies N (N/m^2 at lat) | "
          "westerlies S | deep v grid-scale share | rms v there, of its grid-scale part (cm/s) |")
    print("|---" * 14 + "|")
    for r in rows:
        print("| %d | %d | %.2f (%+.2f) | %.2f (%+.2f) | %.2f (%+.2f) | %.1f | %.1f | %.2f | "
              "%.2f at %.0f | %.1f | %.3f at %.1f | %.3f at %.1f | %.4f | %.3f, %.3f |"
              % (r["year"], r["month"], r["sst_n"], r["sst_n"] - r["sst_n_clim"], r["sst_s"],
                 r["sst_s"] - r["sst_s_clim"], r["sst"], r["sst"] - r["sst_clim"], r["mld_n"],
                 r["mld_s"], r["ueq_surf"], r["ueq_under"], r["ueq_under_depth"],
                 r["channel"], r["tau_n"], r["tau_n_lat"], r["tau_s"], r["tau_s_lat"],
                 r["v2grid"], r["v_rms"], r["v2grid_rms"]))
    print()
    print("Kinetic energy by depth (cm^2/s^2 of the volume mean): month, 0-118 m, "
          "118-1000 m, below 1000 m, all")
    for r in rows:
        print("  %d-%02d  %.3f  %.3f  %.3f  %.3f" % (r["year"], r["month"], r["ke_top"],
                                                   r["ke_mid"], r["ke_deep"], r["ke_mean"]))
    print()
    print("Heat and salt (volume means; the surface terms of each period as the change of "
          "the volume mean they make, and in W/m^2 over the wet surface):")
    print("(the restoring as it acts: half the sum of its increments; learnt: the change of "
          "the month's qavg at its end, half that sum plus half the misfit left at the end)")
    print()
    print("| year | month | T mean (C) | change from the month before (C) | heat flux applied, "
          "qavg (C; W/m^2) | restoring (C; W/m^2) | sum (C) | learnt (C; W/m^2) | S mean (psu) | change (psu) | SSS restoring (psu) | "
          "SSS, model - climatology (psu) |")
    print("|---" * 12 + "|")
    prevt, prevs = topo.t0, topo.s0
    for r in rows:
        print("| %d | %d | %.6f | %+.6f | %+.6f; %+.2f | %+.6f; %+.2f | %+.6f | %+.6f; %+.2f | "
              "%.6f | %+.7f | %+.7f | %+.4f |"
              % (r["year"], r["month"], r["t_mean"], r["t_mean"] - prevt, r["heat_q_dT"],
                 r["heat_q_W"], r["heat_r_dT"], r["heat_r_W"], r["heat_q_dT"] + r["heat_r_dT"],
                 r["heat_learn_dT"], r["heat_learn_W"], r["s_mean"], r["s_mean"] - prevs,
                 r["salt_r_dS"], r["sss"] - r["sss_clim"]))
        prevt, prevs = r["t_mean"], r["s_mean"]
    # the change between consecutive monthly means is the mean heating of the
    # two half months between them; the first, from the cold start at day 0,
    # half a month of the first
    print()
    print("Closure: change of the volume-mean T between months against the surface terms "
          "(half of each neighbour; the first against half of month 1) with the sum of the "
          "restoring's increments, and the share c of that sum that closes it (least squares "
          "over the months, the applied heat flux taken whole):")
    obs, qq, rr = [], [], []
    prev = None
    for r in rows:
        if prev is None:
            o, q, rs = r["t_mean"] - topo.t0, 0.5 * r["heat_q_dT"], 0.5 * r["heat_rsum_dT"]
        else:
            o = r["t_mean"] - prev["t_mean"]
            q = 0.5 * (prev["heat_q_dT"] + r["heat_q_dT"])
            rs = 0.5 * (prev["heat_rsum_dT"] + r["heat_rsum_dT"])
        obs.append(o)
        qq.append(q)
        rr.append(rs)
        print("  %d-%02d  observed %+.6f  applied %+.6f  restoring increments %+.6f  "
              "sum %+.6f  with half of them %+.6f"
              % (r["year"], r["month"], o, q, rs, q + rs, q + 0.5 * rs))
        prev = r
    obs, qq, rr = map(np.array, (obs, qq, rr))
    if len(obs) > 1:
        c = float(((obs - qq) * rr).sum() / (rr * rr).sum())
        print("  restoring's share that fits best: %.3f (rms misfit %.2e C against %.2e with 1 "
              "and %.2e with 0.5)" % (c, np.sqrt(np.mean((obs - qq - c * rr) ** 2)),
                                      np.sqrt(np.mean((obs - qq - rr) ** 2)),
                                      np.sqrt(np.mean((obs - qq - 0.5 * rr) ** 2))))
    if len(rows) >= 12:
        a, b = rows[0], rows[11]
        print("  drift over the year (month 12 - month 1 means, 330 days): T %+.5f C, "
              "S %+.6f psu; from the cold start to the mean of months 1..12: T %+.5f C, S %+.6f"
              % (b["t_mean"] - a["t_mean"], b["s_mean"] - a["s_mean"],
                 np.mean([r["t_mean"] for r in rows[:12]]) - topo.t0,
                 np.mean([r["s_mean"] for r in rows[:12]]) - topo.s0))
        print("  year means of the surface terms (months 1..12): applied %+.3f W/m^2, "
              "restoring %+.3f W/m^2"
              % (np.mean([r["heat_q_W"] for r in rows[:12]]),
                 np.mean([r["heat_r_W"] for r in rows[:12]])))
    if not png:
        return
    plt = ql.plt_module()
    x = [r["n"] for r in rows]
    fig, axs = plt.subplots(2, 3, figsize=(11.0, 6.0), dpi=80, sharex=True)
    ax = axs[0, 0]
    for key, lab, c in (("sst_n", "20-60 N", "C0"), ("sst_s", "20-60 S", "C1")):
        ax.plot(x, [r[key] for r in rows], "o-", ms=3, color=c, label=lab + " model")
        ax.plot(x, [r[key + "_clim"] for r in rows], "--", color=c, label=lab + " climatology")
    ax.set_title("sea-surface temperature (C)", fontsize=9)
    ax.legend(fontsize=7)
    ax = axs[0, 1]
    ax.plot(x, [r["mld_n"] for r in rows], "o-", ms=3, label="north of 40 N")
    ax.plot(x, [r["mld_s"] for r in rows], "o-", ms=3, label="south of 40 S")
    ax.set_title("mixed-layer depth, area mean (m)", fontsize=9)
    ax.legend(fontsize=7)
    ax = axs[0, 2]
    ax.plot(x, [r["ueq_surf"] for r in rows], "o-", ms=3, label="surface")
    ax.plot(x, [r["ueq_200"] for r in rows], "o-", ms=3, label="200 m")
    ax.axhline(0.0, color="k", lw=0.4)
    ax.set_title("u on the equator at 180 E (m/s)", fontsize=9)
    ax.legend(fontsize=7)
    ax = axs[1, 0]
    ax.plot(x, [r["channel"] for r in rows], "o-", ms=3, label="channel transport")
    ext = [ql.closed_region(topo.grid, r["psi"], *RECIRCULATION)[1] for r in rows]
    ax.plot(x, ext, "o-", ms=3, label="recirculation (psi minimum)")
    ax.axhline(0.0, color="k", lw=0.4)
    ax.set_title("circumpolar channel (Sv)", fontsize=9)
    ax.legend(fontsize=7)
    ax = axs[1, 1]
    ax.plot(x, [r["tau_n"] for r in rows], "o-", ms=3, label="westerlies, north")
    ax.plot(x, [r["tau_s"] for r in rows], "o-", ms=3, label="westerlies, south")
    ax.set_title("forcing: largest monthly-mean stress (N/m^2)", fontsize=9)
    ax.legend(fontsize=7)
    ax = axs[1, 2]
    ax.plot(x, [r["v2grid"] for r in rows], "o-", ms=3, label="grid-scale share")
    ax2 = ax.twinx()
    ax2.plot(x, [r["v_rms"] for r in rows], "s--", ms=3, color="C1", label="rms v (cm/s)")
    ax2.plot(x, [r["v2grid_rms"] for r in rows], "^--", ms=3, color="C2",
             label="rms of its grid-scale part (cm/s)")
    ax.set_ylim(bottom=0)
    ax2.set_ylim(bottom=0)
    ax.legend(fontsize=7, loc="lower left")
    ax2.legend(fontsize=7, loc="lower right")
    ax.set_title("deep v at %.0f m: grid-scale share; rms (cm/s, dashed)"
                 % rows[0]["v2grid_depth"], fontsize=9)
    for a in axs[1]:
        a.set_xlabel("month since the cold start")
    for a in axs.flat:
        a.grid(alpha=0.3)
        a.tick_params(labelsize=7)
    fig.tight_layout()
    fig.savefig(png)
    plt.close(fig)


def heat_png(rows, topo, png):
    plt = ql.plt_module()
    x = [r["n"] for r in rows]
    fig, axs = plt.subplots(1, 3, figsize=(11.0, 3.4), dpi=80)
    ax = axs[0]
    ax.plot([0] + x, [0.0] + [r["t_mean"] - topo.t0 for r in rows], "o-", ms=3)
    ax.set_title("volume-mean T less the cold start's (C)", fontsize=9)
    ax = axs[1]
    for key, lab in (("heat_q_W", "applied (qavg)"), ("heat_r_W", "restoring"),
                     ("heat_learn_W", "learnt (change of qavg at the month's end)")):
        ax.plot(x, [r[key] for r in rows], "o-", ms=3, label=lab)
    ax.plot(x, [r["heat_q_W"] + r["heat_r_W"] for r in rows], "k-", lw=2, label="applied + "
            "restoring")
    ax.axhline(0.0, color="k", lw=0.4)
    ax.set_title("surface heat terms, mean over the wet surface (W/m^2)", fontsize=9)
    ax.legend(fontsize=7)
    ax = axs[2]
    ax.plot([0] + x, [0.0] + [(r["s_mean"] - topo.s0) * 1e6 for r in rows], "o-", ms=3)
    ax.set_title("volume-mean S less the cold start's (1e-6 psu)", fontsize=9)
    for a in axs:
        a.set_xlabel("month since the cold start")
        a.grid(alpha=0.3)
        a.tick_params(labelsize=7)
    fig.tight_layout()
    fig.savefig(png)
    plt.close(fig)


def year_turn(rows, topo):
    """The monthly heat-flux climatology across the year turn: which of its
    months the files of months 12 and 13 hold, against the earlier files."""
    g = topo.grid
    w = g.area * g.mask[0]
    a1 = w.sum()

    def wm(q):
        return float((q * w).sum() / a1) * RHOCP * g.dz[0] / 100.0 / STEP

    byn = {r["n"]: r for r in rows}
    print()
    print("Heat-flux climatology (qavg) of each file, area mean over the wet surface of each "
          "of its twelve months (W/m^2):")
    for r in rows:
        print("  %d-%02d  " % (r["year"], r["month"]) + " ".join("%6.2f" % wm(r["qavg"][m])
                                                              for m in range(12)))
    if 12 in byn:
        q = byn[12]["qavg"]
        print("  file of month 12: qavg of January equals December's: largest difference "
              "%.3e C per step; January as learnt in month 1 (file 1) differs from it by "
              "%.2f W/m^2 in the mean, %.2f rms"
              % (np.abs(q[0] - q[11]).max(), wm(q[0] - byn[1]["qavg"][0]),
                 np.sqrt(float(((q[0] - byn[1]["qavg"][0]) ** 2 * w).sum() / a1))
                 * RHOCP * g.dz[0] / 100.0 / STEP))
    if 13 in byn and 12 in byn:
        q, p = byn[13]["qavg"], byn[12]["qavg"]
        same = [m + 1 for m in range(12) if np.array_equal(q[m], p[m])]
        print("  file of month 13 against month 12: months equal bit for bit: %s; January "
              "changed by %.2f W/m^2 (mean); February of file 13 against file 2: largest "
              "difference %.3e"
              % (same, wm(q[0] - p[0]), np.abs(q[1] - byn[2]["qavg"][1]).max()))


def budget_map(hist, png, near=RECIRCULATION, box=(280.0, 420.0, -70.0, -35.0)):
    """Maps of the month's wind-stress curl and bottom pressure torque per
    cell (rho0 x curl, 1e-7 N/m^3) over the channel east of the passage
    (longitudes beyond 360 are those of the next turn), with the
    streamfunction and the outline of the budget's region."""
    grid = ql.Grid(os.path.join(os.path.dirname(os.path.abspath(hist)), "topo.nc"))
    f = ql.read_month(hist, grid, ql.FIELDS + ql.BUDGET_FIELDS)
    fe, _, _ = ql.barotropic_transports(grid, f["u-velocity"], f["v-velocity"])
    psi = ql.streamfunction(grid, fe) / ql.SV
    region, extreme, level, lon, lat = ql.closed_region(grid, psi, *near)
    forces = ql.column_forces(grid, f)
    east = (grid.lon - box[0]) % 360.0              # degrees east of the box's western edge
    cols = np.argsort(east)
    cols = cols[east[cols] <= box[1] - box[0]]
    lonu = box[0] + east[cols]                       # unrolled longitudes
    rows = (grid.lat >= box[2]) & (grid.lat <= box[3])
    plt = ql.plt_module()
    fig, axs = plt.subplots(1, 2, figsize=(11.0, 3.6), dpi=70, sharey=True)
    for ax, key in zip(axs, ("wind", "pressure")):
        c = ql.curl_area(grid, *forces[key]) / grid.area * 10.0 * ql.RHO0 * 1e7
        c = np.ma.masked_array(c, mask=~grid.wet)[np.ix_(rows, cols)]
        lim = max(float(np.percentile(np.abs(c.compressed()), 99)), 1e-30)
        pc = ax.pcolormesh(ql.edges(lonu), ql.edges(grid.lat[rows]), c,
                           cmap="RdBu_r", vmin=-lim, vmax=lim, shading="flat")
        pcent = 0.25 * (psi[:-1] + psi[1:] + np.roll(psi[:-1], 1, axis=1)
                        + np.roll(psi[1:], 1, axis=1))
        ax.contour(lonu, grid.lat[rows], pcent[np.ix_(rows, cols)],
                   levels=np.arange(-400.0, 401.0, 40.0), colors="k", linewidths=0.4)
        ax.contour(lonu, grid.lat[rows], region[np.ix_(rows, cols)].astype(float),
                   levels=[0.5], colors="g", linewidths=1.2)
        ax.set_facecolor("0.6")
        ax.set_title("%s, %s" % (dict(ql.BUDGET_TERMS)[key], os.path.basename(hist)),
                     fontsize=9)
        ax.set_xlabel("longitude (degrees E; beyond 360: minus 360)")
        fig.colorbar(pc, ax=ax, label="1e-7 N/m^3", shrink=0.9)
    axs[0].set_ylabel("latitude (degrees N)")
    fig.tight_layout()
    fig.savefig(png)
    plt.close(fig)


def pictures(hist, figdir):
    """The quick look's six maps of one month, as sst.png, sss.png, speed.png,
    psi.png, mld.png and tsection.png."""
    grid = ql.Grid(os.path.join(os.path.dirname(os.path.abspath(hist)), "topo.nc"))
    f = ql.read_month(hist, grid)
    _, psi = ql.numbers(grid, f)
    for path in ql.pictures(grid, f, psi, ql.month_of(hist), figdir):
        os.replace(path, re.sub(r"_\d{6}\.png$", ".png", path))


def shrink(figdir):
    """Every PNG of FIG_DIR as an 8-bit palette image, a quarter of the size."""
    from PIL import Image
    for path in glob.glob(os.path.join(figdir, "*.png")):
        with Image.open(path) as im:
            if im.mode == "P":
                continue
            small = im.convert("RGB").quantize(colors=256)
        small.save(path, optimize=True)


def main():
    output, logdir, figdir = sys.argv[1:4]
    walltime(logdir, figdir)
    files = finished_files(output, logdir)
    if not files:
        return
    for k, png in ((6, "sverdrup_m06.png"), (12, "sverdrup.png")):
        if len(files) >= k:
            sverdrup(files[k - 1], os.path.join(figdir, png))
    if len(files) < 12:
        sverdrup(files[-1], None)
    topo = Topo(os.path.join(output, "topo.nc"))
    rows = month_rows(files, topo)
    seasons(rows, topo, os.path.join(figdir, "seasons.png"))
    heat_png(rows, topo, os.path.join(figdir, "heat.png"))
    year_turn(rows, topo)
    budget_months(topo.grid, rows, os.path.join(figdir, "budget.png"))
    cliff(topo.grid, rows)
    last = files[11] if len(files) >= 12 else files[-1]    # the twelfth month, or the last
    budget_map(last, os.path.join(figdir, "budget_map.png"))
    pictures(last, figdir)
    # the first period after each restart of the year (at days 90, 180, 270) and
    # the first of year 2: its wind-stress mean against the stress applied at
    # each of its steps
    for k in (4, 7, 10, 13):
        if len(files) >= k:
            restart_mean(files[k - 1], (k - 1) * PER_MONTH + 1, k * PER_MONTH)
    if len(files) >= 13:
        from netCDF4 import Dataset
        with Dataset(files[0]) as a, Dataset(files[12]) as b:
            d = np.abs(np.array(a["taux"][...]) - np.array(b["taux"][...])).max()
        print("taux of month 13 against month 1: largest difference %.3e dyne/cm^2" % d)
    # a restart step range FIRST-LAST given after the directories: the
    # first file's wind-stress mean over exactly those steps
    if len(sys.argv) > 5:
        restart_mean(files[0], int(sys.argv[4]), int(sys.argv[5]))
    shrink(figdir)


if __name__ == "__main__":
    main()
