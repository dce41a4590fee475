"""Quick look at the model's monthly history files (tools/quicklook).

    tools/quicklook FILE.nc [--out DIR]
    tools/quicklook --series DIR [--out DIR]

The first form reads one history file (../output/data_YYYYMM.nc) and the
topography file topo.nc beside it, writes PNG pictures on the model's
latitude-longitude grid with land masked (sea-surface temperature and
salinity, surface speed with the flow direction, the barotropic
streamfunction, the mixed-layer depth, a zonal-mean temperature section) and
prints a short summary, also written to DIR/summary_YYYYMM.txt.  The second
form reads every history file data_??????.nc in the run's output directory
DIR (with its topo.nc) and writes the same numbers month by month as
DIR/series.csv and one PNG of their time series.  DIR defaults to the current
directory.

The history file holds no coordinates: latitude, longitude, level depths and
the land mask come from topo.nc ("lat", "lon", "lev_c", "lev_f", "kb",
"mask").  Units are the model's (cgs); the pictures and the summary show
degree C, psu, m/s, m and Sv.

The barotropic streamfunction is integrated from transports that obey the
model's depth-integrated continuity: the monthly-mean cell-centre velocities
are interpolated to the cell faces as the model forms its transport
velocities (fourth order, times the face masks), integrated over the wet
levels of each face, and the small divergence left in the mean (the history
holds centre velocities, not the model's corrected face velocities) is
removed by the model's own correction: the gradient of a potential that
solves the surface-pressure operator with the face depths as weights.  The
result has no divergence in any column, so the streamfunction is constant
along every coast and the transport through any section between two coasts
is the difference of its values.  It is zero on the southern continent and
grows northward with eastward transport: its value on the northern
continents is the eastward transport through the circumpolar channel.

Modules: constants (the grid's and the bundled case's constants, the units),
reading (the files, the grid and its masks), diagnostics (the face
transports, the streamfunction, the grid-scale part of the deep v), budget
(the barotropic vorticity budget of a closed streamline), summary (the
numbers of one month and their text), pictures (the maps and the section),
series (the numbers of every month of a run), cli (the command line).
"""
