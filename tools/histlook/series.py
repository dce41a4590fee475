"""The numbers of every month of a run: series.csv and series.png."""

import glob
import os

import numpy as np

from .pictures import plt_module
from .reading import Failure, Grid, month_of, read_month
from .summary import numbers


COLUMNS = ["year", "month", "t_mean", "s_mean", "ke_mean", "ke_total", "sst_min", "sst_max",
           "smax", "smax_lon", "smax_lat", "vmax", "vmax_lon", "vmax_lat", "vmax_depth",
           "channel", "mld_max", "closure", "v2grid", "v2grid_rms", "v_rms"]
HEADER = ["year", "month", "T_mean_degC", "S_mean_psu", "KE_mean_cm2_s2", "KE_total_J",
          "SST_min_degC", "SST_max_degC", "surface_speed_max_m_s", "lon_E", "lat_N",
          "speed_max_m_s", "lon_E", "lat_N", "depth_m", "channel_transport_Sv",
          "boundary_layer_max_m", "closure_Sv", "deep_v_two_grid_share",
          "deep_v_two_grid_rms_cm_s", "deep_v_rms_cm_s"]


def series(top, out):
    files = sorted(glob.glob(os.path.join(top, "data_[0-9][0-9][0-9][0-9][0-9][0-9].nc")))
    if not files:
        raise Failure("%s: no history files data_YYYYMM.nc" % top)
    grid = Grid(os.path.join(top, "topo.nc"))
    rows = []
    for p in files:
        ym = month_of(p)
        n, _ = numbers(grid, read_month(p, grid))
        n["year"], n["month"] = ym
        rows.append(n)
        print("%04d-%02d  T %.6f C  S %.6f psu  KE %.6e cm^2/s^2  channel %.3f Sv  "
              "deep v two-grid share %.4f"
              % (ym[0], ym[1], n["t_mean"], n["s_mean"], n["ke_mean"], n["channel"],
                 n["v2grid"]))
    csv = os.path.join(out, "series.csv")
    with open(csv, "w") as fh:
        fh.write(",".join(HEADER) + "\n")
        for n in rows:
            fh.write(",".join("%d" % n[c] if c in ("year", "month") else "%.9g" % n[c]
                              for c in COLUMNS) + "\n")
    print("  wrote", csv)
    plt = plt_module()
    x = np.array([12 * (n["year"] - 1) + n["month"] for n in rows])
    fig, axs = plt.subplots(3, 2, figsize=(8.0, 7.0), dpi=80, sharex=True)
    panels = [("t_mean", "volume-mean T (degree C)"), ("s_mean", "volume-mean S (psu)"),
              ("ke_mean", "volume-mean KE (cm^2/s^2)"), ("channel", "channel transport (Sv)"),
              ("v2grid", "two-grid share of the variance of v at %.0f m"
               % rows[0]["v2grid_depth"])]
    axs.flat[-1].set_visible(False)
    for ax, (key, label) in zip(axs.flat, panels):
        ax.plot(x, [n[key] for n in rows], "o-")
        ax.set_title(label, fontsize=10)
        ax.ticklabel_format(axis="y", useOffset=False)
        ax.grid(alpha=0.3)
    for ax in (axs[2, 0], axs[1, 1]):
        ax.set_xlabel("month since the cold start")
        ax.xaxis.set_tick_params(labelbottom=True)
    fig.suptitle("%s: %d monthly means" % (top, len(rows)), fontsize=10)
    fig.tight_layout()
    png = os.path.join(out, "series.png")
    fig.savefig(png)
    plt.close(fig)
    print("  wrote", png)
