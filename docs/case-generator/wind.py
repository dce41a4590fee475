#!/usr/bin/python3
"""The picture of the bundled wind stress in docs/case-generator.md.

    docs/case-generator/wind.py [PNG]

Draws the zonal stress that tools/make-case writes into winds.nc (the twelve
monthly planes, each the stress at the start of its month) and its curl
-(1 / (R cos lat)) d(tau cos lat) / d lat on the rows of north faces, against
latitude; a third panel shows the stress of every month within 10 degrees of
the equator.  PNG defaults to wind.png beside this script.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from casegen import forcing, grid  # noqa: E402


def main():
    png = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "wind.png")
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    lat = grid.row_lat(np.arange(grid.NY))
    tau = forcing.wind_stress(lat)                                # N/m^2, (12, rows)
    phi = np.radians(lat)
    dphi = np.radians(grid.DLAT)
    latv = lat[:-1] + 0.5 * grid.DLAT
    radius = grid.RADIUS / 100.0                                  # m
    curl = -((tau[:, 1:] * np.cos(phi[1:]) - tau[:, :-1] * np.cos(phi[:-1])) / dphi) \
        / (radius * np.cos(np.radians(latv)))                     # N/m^3
    fig, axs = plt.subplots(1, 3, figsize=(9.6, 3.7), dpi=80,
                            gridspec_kw=dict(width_ratios=[1.0, 1.0, 0.7]))
    colours = plt.get_cmap("hsv")(np.arange(12) / 12.0)
    for m in range(12):
        kw = dict(color=colours[m], lw=1.0, label="%d" % (m + 1))
        axs[0].plot(lat, tau[m], **kw)
        axs[1].plot(latv, curl[m] * 1e7, **kw)
        near = np.abs(lat) <= 10.0
        axs[2].plot(lat[near], tau[m, near], ".-", ms=2, **kw)
    axs[0].set_ylabel("zonal stress (N/m^2)")
    axs[1].set_ylabel("curl (1e-7 N/m^3)")
    axs[2].set_ylabel("zonal stress (N/m^2)")
    axs[0].set_title("stress, month starts", fontsize=9)
    axs[1].set_title("curl", fontsize=9)
    axs[2].set_title("stress, 10 S to 10 N", fontsize=9)
    for ax in axs:
        ax.axhline(0.0, color="k", lw=0.4)
        ax.axvline(0.0, color="0.6", lw=0.4)
        ax.set_xlabel("latitude (degrees N)")
        ax.grid(alpha=0.3)
        ax.tick_params(labelsize=8)
    handles, labels = axs[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=12, fontsize=7, frameon=False,
               title="month", title_fontsize=7)
    fig.tight_layout(rect=(0.0, 0.1, 1.0, 1.0))
    fig.savefig(png)
    plt.close(fig)
    print("wrote", png)


if __name__ == "__main__":
    main()
