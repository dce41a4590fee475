#!/usr/bin/python3
"""Figures and tables of docs/long-run.md.

    docs/long-run/figures.py OUTPUT_DIR LOG_DIR FIG_DIR

OUTPUT_DIR: the run's ../output (history files and topo.nc); LOG_DIR: the
time-stamped standard output of each leg (legN.out: every line prefixed by the
wall-clock second it arrived), the load record load.txt (wall-clock second
and /proc/loadavg every 30 s) and legs.txt, where each leg's script noted
"legN start SECOND", "legN rc STATUS" and "legN end SECOND".  Writes
FIG_DIR/walltime.png, FIG_DIR/sverdrup.png and FIG_DIR/budget_map.png (the
last month) and FIG_DIR/budget.png and prints the tables of the page (markdown): wall time and
load per leg, the Sverdrup comparison of the first and the last month, the
barotropic vorticity budget of the channel's recirculation month by month.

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
            m = re.match(r"(\d+\.\d+)\s+days =\s+(\S+)", line)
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


def budget_months(files, png, near=RECIRCULATION):
    """The barotropic vorticity budget of the recirculation month by month:
    the region of each month is the closed streamline at half the extremum of
    its streamfunction nearest NEAR; the tendency of the circulation around
    it, from the mean flows of the months before and after (over 60 days, or
    30 where only one neighbour exists), is compared with the sum of the
    terms formed from the month's means (quicklook.vorticity_budget)."""
    if not files:
        return
    grid = ql.Grid(os.path.join(os.path.dirname(os.path.abspath(files[0])), "topo.nc"))
    rows = []
    flows = []                       # the depth-integrated mean flow of every month
    for path in files:
        f = ql.read_month(path, grid, ql.FIELDS + ql.BUDGET_FIELDS)
        fe, _, _ = ql.barotropic_transports(grid, f["u-velocity"], f["v-velocity"])
        psi = ql.streamfunction(grid, fe) / ql.SV
        region, extreme, level, lon, lat = ql.closed_region(grid, psi, *near)
        b = ql.vorticity_budget(grid, f, region)
        flows.append(ql.transport_per_width(grid, f))
        rows.append([ql.month_of(path), extreme, level, lon, lat, region, b])
        del f
    for n, row in enumerate(rows):
        a, z = max(n - 1, 0), min(n + 1, len(rows) - 1)
        if z > a:
            row[-1]["tendency"] = ql.budget_tendency(grid, flows[a], flows[z], row[5],
                                                     (z - a) * ql.MONTH)
        row[5] = int(row[5].sum())
    print()
    print("Barotropic vorticity budget of the recirculation (rho0 x area mean of the curl of "
          "each depth-integrated force, 1e-7 N/m^3, counter-clockwise positive):")
    print()
    print("| year | month | psi extremum (Sv) at | region (psi beyond, Sv; cells; 1000 km^2) | "
          + " | ".join(label for _, label in ql.BUDGET_TERMS)
          + " | sum | tendency | residual |")
    print("|---" * (4 + len(ql.BUDGET_TERMS) + 3) + "|")
    for ym, extreme, level, lon, lat, cells, b in rows:
        tend = b.get("tendency", float("nan"))
        print("| %d | %d | %.1f at %.1f E %.1f N | %.1f; %d; %.0f | " % (
            ym[0], ym[1], extreme, lon, lat, level, cells, b["area"] / 1000.0)
            + " | ".join("%.3f" % (b[k] * 1e7) for k, _ in ql.BUDGET_TERMS)
            + " | %.3f | %.3f | %.3f |" % (b["sum"] * 1e7, tend * 1e7, (tend - b["sum"]) * 1e7))
    if png and rows:
        plt = ql.plt_module()
        x = [12 * (ym[0] - 1) + ym[1] for ym, *_ in rows]
        fig, ax = plt.subplots(figsize=(7.0, 3.6), dpi=80)
        for key, label in ql.BUDGET_TERMS + [("sum", "sum"), ("tendency", "tendency")]:
            ax.plot(x, [r[-1].get(key, float("nan")) * 1e7 for r in rows], "o-", ms=3,
                    label=label, lw=2.0 if key in ("sum", "tendency") else 1.0)
        ax.axhline(0.0, color="k", lw=0.4)
        ax.set_xlabel("month since the cold start")
        ax.set_ylabel("1e-7 N/m^3")
        ax.set_title("Barotropic vorticity budget of the channel's recirculation", fontsize=10)
        ax.legend(fontsize=7, ncol=2)
        ax.grid(alpha=0.3)
        fig.tight_layout()
        fig.savefig(png)
        plt.close(fig)


def budget_map(hist, png, near=RECIRCULATION, box=(280.0, 360.0, -70.0, -40.0)):
    """Maps of the month's wind-stress curl and bottom pressure torque per
    cell (rho0 x curl, 1e-7 N/m^3) over the channel east of the passage, with
    the streamfunction and the outline of the budget's region."""
    grid = ql.Grid(os.path.join(os.path.dirname(os.path.abspath(hist)), "topo.nc"))
    f = ql.read_month(hist, grid, ql.FIELDS + ql.BUDGET_FIELDS)
    fe, _, _ = ql.barotropic_transports(grid, f["u-velocity"], f["v-velocity"])
    psi = ql.streamfunction(grid, fe) / ql.SV
    region, extreme, level, lon, lat = ql.closed_region(grid, psi, *near)
    forces = ql.column_forces(grid, f)
    cols = (grid.lon >= box[0]) & (grid.lon <= box[1])
    rows = (grid.lat >= box[2]) & (grid.lat <= box[3])
    plt = ql.plt_module()
    fig, axs = plt.subplots(1, 2, figsize=(10.0, 3.8), dpi=80, sharey=True)
    for ax, key in zip(axs, ("wind", "pressure")):
        c = ql.curl_area(grid, *forces[key]) / grid.area * 10.0 * ql.RHO0 * 1e7
        c = np.ma.masked_array(c, mask=~grid.wet)[np.ix_(rows, cols)]
        lim = max(float(np.percentile(np.abs(c.compressed()), 99)), 1e-30)
        pc = ax.pcolormesh(ql.edges(grid.lon[cols]), ql.edges(grid.lat[rows]), c,
                           cmap="RdBu_r", vmin=-lim, vmax=lim, shading="flat")
        pcent = 0.25 * (psi[:-1] + psi[1:] + np.roll(psi[:-1], 1, axis=1)
                        + np.roll(psi[1:], 1, axis=1))
        ax.contour(grid.lon[cols], grid.lat[rows], pcent[np.ix_(rows, cols)],
                   levels=np.arange(-400.0, 401.0, 40.0), colors="k", linewidths=0.4)
        ax.contour(grid.lon[cols], grid.lat[rows], region[np.ix_(rows, cols)].astype(float),
                   levels=[0.5], colors="g", linewidths=1.2)
        ax.set_facecolor("0.6")
        ax.set_title("%s, %s" % (dict(ql.BUDGET_TERMS)[key], os.path.basename(hist)),
                     fontsize=9)
        ax.set_xlabel("longitude (degrees E)")
        fig.colorbar(pc, ax=ax, label="1e-7 N/m^3", shrink=0.9)
    axs[0].set_ylabel("latitude (degrees N)")
    fig.tight_layout()
    fig.savefig(png)
    plt.close(fig)


def main():
    output, logdir, figdir = sys.argv[1:4]
    walltime(logdir, figdir)
    files = finished_files(output, logdir)
    if len(files) > 1:
        sverdrup(files[0], None)
    if files:
        sverdrup(files[-1], os.path.join(figdir, "sverdrup.png"))
        budget_months(files, os.path.join(figdir, "budget.png"))
        budget_map(files[-1], os.path.join(figdir, "budget_map.png"))
    # a restart step range FIRST-LAST given after the directories: the
    # first file's wind-stress mean over exactly those steps
    if files and len(sys.argv) > 5:
        restart_mean(files[0], int(sys.argv[4]), int(sys.argv[5]))


if __name__ == "__main__":
    main()
