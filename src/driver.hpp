// Time stepping and dynamics, and the set-up of the derived fields at start.
#pragma once

#include "cnst.hpp"
#include "var.hpp"

namespace comm {
class Group;
}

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

// the end of the step: the velocity halos, face velocities, surface-pressure
// correction, back-interpolation, mean surface pressure, surface land fill
void exchange_velocities();
void interpolate_to_faces();
void surface_pressure_correction();
void interpolate_to_centres();
void remove_mean_surface_pressure();
void fill_surface_land();
// the normalised mean incompressibility error of the face velocities (collective)
double incompressibility_error();


// ---- parts of the step
void set_month_weights();           // klimatglo from days
void set_surface_heat_fluxes();     // QDOT2, QDOT := 10 W/m^2
void ts_nudging_for_watermass();    // sponge and surface salinity restoring
void solve_hydrostatic_equation();  // RHO and P from T2, S2, P0
void surface_fluxes();              // top slot of the vertical fluxes
void level_loop();                  // fluxes and leapfrog update, k = 1..40
void compute_pressure_gradient(const int& k);
void compute_vertical_fluxes(const int& k, const int& L);
void compute_longitudinal_fluxes(const int& k);
void compute_latitudinal_fluxes(const int& k);
void northern_open_boundary();      // row 49 of the northern process row
void surface_heat_flux();           // QAVG increment and surface restoring of T
void update_heat_flux_climatology();  // month end: QAVG, NSOMBO, qsum (all-reduce)
void bottom_drag();
void coriolis();

// Kernels of the routines above that communicate; no MPI in them.
void pressure_east_differences(int k);    // XP, columns 1..81
void pressure_north_differences(int k);   // YP, rows jv_start..jv_end
void pressure_centre_values(int k);       // PX, PY from XP, YP (ghost faces filled)
void form_pressure_faces();               // XP, YP of all levels, without their ghosts
void exchange_pressure_faces();           // the same with their ghosts (collective)
// The ghost faces' messages, into a stage of a group exchange (form first).
void add_pressure_faces(comm::Group& g, int stage);
void vertical_flux_values(int k, int L);  // the bottom-face fluxes of level k
void exchange_second_halo();              // the second halo of all levels (collective)
// Its messages, into a stage of a group exchange.
void add_second_halo(comm::Group& g, int stage);
void second_halo_of_level(int k);         // level k of it into GHOST_EW, GHOST_NS
void update_heat_flux_climatology_tile(); // steps before the all-reduce; local qsum

// Work storage of the step.  SCR1 and SCR2 receive the second halo of the
// new-level velocities for the interpolation to the faces: column 82 of SCR1
// holds the u column west of column 1, column 81 the u column east of column
// 82; row 50 of SCR2 the v row south of row 1, row 49 the v row north of
// row 50 (apart, so that both arrive in the same exchange).  On the way back
// to the centres rows 48 and 2 of SCR2 receive the v faces south of face 1
// and north of face 49.
inline cnst::Tile3 SCR1, SCR2;
// Second halo of the flux routines, level in progress, plane n = row n of
// var::carried: GHOST_EW column 3 = eastern neighbour's column 3, column 80 =
// western neighbour's column 80; GHOST_NS row 3 = northern neighbour's row 3,
// row 48 = southern neighbour's row 48.
inline cnst::Array<double, cnst::DI, cnst::DJ, cnst::D<1, var::ncarried>> GHOST_EW, GHOST_NS;

}  // namespace driver
