// The computing parts of the start-up set-up, free of MPI and files, so that
// one process can run them on records it has filled itself.
#pragma once

#include <string>

namespace driver {

// Whole time steps per day for `daodt` steps per day.
int steps_per_day(double daodt);

// Month m (1..12) of the climatology, read into SCLIM (salinity) and TCLIM
// (temperature): added to the annual sums in S2, T2, surface salinity
// floored, stored as month m of SCLIS, TCLIS; month 1 becomes S1, T1.
void add_climatology_month(int m);
// After month 12: the annual means into SCLIM, TCLIM; S2 = T2 = 0.
void finish_annual_means();
// Cold start: the model at rest on January, the heat-flux guess QAVG from the
// month-to-month change of the surface temperature climatology.
void cold_start_state();
// Rows beyond the southern and northern walls held at the annual means.
void hold_wall_rows();

// One pass of the land fill of level k of T1, S1 (interior land points take
// the mean of their four neighbours); the extremes of the filled values.
void fill_land_level(int k, double& tmin, double& tmax, double& smin, double& smax);

// Ew.d with one digit before the point (1800 -> "1.80E+03"), right-aligned.
std::string fE1(double v, int w, int d);

}  // namespace driver
