// Time stepping and dynamics, and the set-up of the derived fields at start.
#pragma once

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
void adjust_restart_step();   // restart: step count for the present daodt, nsombo, sum5y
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

}  // namespace driver
