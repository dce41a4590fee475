"""The constants of the quick look: the model's grid and dynamics as the
bundled case sets them, and the units of the output."""

RADIUS = 6.37122e8        # earth radius of the model's grid, cm
OMEGA = 7.292115e-5       # earth rotation of the model's Coriolis parameter, 1/s
RHO0 = 1.0                # reference density of the momentum equations, g/cm^3
SV = 1.0e12               # 1 Sv = 10^6 m^3/s in cm^3/s
DRAG = 1.0e-3             # quadratic bottom drag of the bundled case (rundata.nc "drag")
DT = 3600.0               # leapfrog interval of the bundled case (rundata.nc "dt"), s
DEEP_V = 247000.0         # depth of the level whose v the grid-scale share looks at, cm
MONTH = 30 * 86400.0      # the averaging period, s
