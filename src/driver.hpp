// Time stepping and dynamics, and the set-up of the derived fields at start.
#pragma once

#include "cnst.hpp"

namespace driver {

// start-up, in the order main's init calls them
void set_windmix();
void set_rundata();
void set_zkb();
void set_surfwinds();
void set_area();
void set_ts_nudging();
void set_lateral_mixing();
void set_extra_vertical_eddy_viscosity();
void set_seasonal_data();
void set_seasonal_restart();  // the restart branch of set_seasonal_data
void eliminate_spurious_values();

// one time step
void fsglo();

// the end of the step: face velocities, surface-pressure correction,
// back-interpolation, mean surface pressure, surface land fill
void interpolate_to_faces();
void surface_pressure_correction();
void interpolate_to_centres();
void remove_mean_surface_pressure();
void fill_surface_land();
// the normalised mean incompressibility error of the face velocities (collective)
double incompressibility_error();

// Work storage of the step.  SCR1 receives the second halo of the new-level
// velocities for the interpolation to the faces: column 82 holds the column
// west of column 1, column 81 the column east of column 82, row 50 the row
// south of row 1, row 49 the row north of row 50.
inline cnst::Tile3 SCR1;

}  // namespace driver
