// The model time step: one leapfrog step of the whole ocean state.
#include "comm.hpp"
#include "driver.hpp"
#include "filter.hpp"
#include "physics.hpp"
#include "util.hpp"
#include "var.hpp"

namespace driver {

using namespace var;

namespace {

// The halo exchanges of `fields`, posted together (the values of one
// exchange after another).
template <std::size_t N>
void exchange(cnst::Tile3* const (&fields)[N]) {
    double* f[N];
    for (std::size_t n = 0; n < N; ++n) f[n] = fields[n]->data();
    comm::mpi_exch_3d_n(f, static_cast<int>(N));
}

// The exchanges of `fields` timed into slot 3 (no barrier before them: the
// time includes the wait for the neighbours).
template <std::size_t N>
void timed_exchange(cnst::Tile3* const (&fields)[N]) {
    auto& t = timer.timer;
    t(slot_mark) = comm::wall_clock();
    exchange(fields);
    const double now = comm::wall_clock();
    t(slot_comm) = t(slot_comm) + (now - t(slot_mark));
}

}  // namespace

void fsglo() {
    auto& b = bglo;
    auto& s = scaglo;
    auto& m = mpicomm;
    const int itf = s.itf;
    using util::Section;

    util::section(Section::surface);
    set_month_weights();
    ts_nudging_for_watermass();
    set_surface_heat_fluxes();
    if (cnst::kpp_step(itf)) {
        util::section(Section::kpp);
        physics::kppglo();
    }
    util::section(Section::density);
    solve_hydrostatic_equation();
    if (cnst::smag_step(itf)) {
        util::section(Section::viscosity);
        physics::smagglo();
    }

    {
        // the three levels of the carried quantities and the hydrostatic pressure
        cnst::Tile3* first[3 * ncarried + 1];
        int n = 0;
        for (const auto& q : carried) {
            first[n++] = &(b.*q.X2);
            first[n++] = &(b.*q.X1);
            first[n++] = &(b.*q.XLF);
        }
        first[n] = &b.P;
        util::section(Section::exchanges);
        timed_exchange(first);
    }

    util::section(Section::levels);
    surface_fluxes();
    level_loop();

    util::section(Section::surface);
    physics::windglo(b.U2.data(), b.V2.data(), s.days, controglo.dt, zfsglo.ODZ(1));
    physics::kppsrcglo(b.T2.data(), b.S2.data());

    if (controglo.lopen != 0 && m.myid_y == cnst::north_row) northern_open_boundary();
    surface_heat_flux();
    if (cnst::calendar.month_end(itf, s.nday)) update_heat_flux_climatology();

    bottom_drag();
    coriolis();

    {
        util::section(Section::exchanges);
        auto& t = timer.timer;
        t(slot_mark) = comm::wall_clock();
        exchange_velocities();
        t(slot_comm) = t(slot_comm) + (comm::wall_clock() - t(slot_mark));
    }

    util::section(Section::correction);
    interpolate_to_faces();
    surface_pressure_correction();
    interpolate_to_centres();
    remove_mean_surface_pressure();

    // The filter reads no halo and leaves the new levels as they are: their
    // exchange travels with that of the surface planes of the filtered
    // tracers (for the surface land fill), in one two-stage exchange.
    util::section(Section::filter);
    filter::modified_filter();
    {
        static comm::Group g = [] {
            comm::Group h;
            for (const auto& q : carried)
                h.halo(comm::box(bglo.*q.X2), 0, h.field("mpi_exch_3d error"));
            for (const auto& q : carried)
                if (q.lateral == Lateral::tracer)
                    h.halo(comm::slice(bglo.*q.X1, 1), 0, h.field("mpi_exch_2d error"));
            return h;
        }();
        util::section(Section::exchanges);
        g.start();
        g.complete();
    }
    util::section(Section::filter);
    fill_surface_land();
}

}  // namespace driver
