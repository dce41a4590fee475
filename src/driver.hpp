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
void eliminate_spurious_values();

// one time step
void fsglo();

}  // namespace driver
