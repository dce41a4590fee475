// The program unit: start-up sequence, time-step loop with its calendar
// (cnst::calendar), shut-down.
#include "prog.hpp"

#include <string>

#include "comm.hpp"
#include "driver.hpp"
#include "io.hpp"
#include "solver.hpp"
#include "util.hpp"
#include "var.hpp"

namespace prog {

using namespace var;

void init() {
    comm::init_comm();
    comm::mpi_grid_gen();
    io::claim_run_directory();
    io::init_io();
    io::check_output_directory();
    driver::set_windmix();
    driver::set_rundata();
    io::check_cold_start();
    io::remove_start_temporaries();
    io::check_start_room();
    driver::set_zkb();
    driver::set_surfwinds();
    driver::set_area();
    driver::set_ts_nudging();
    driver::set_lateral_mixing();
    driver::set_extra_vertical_eddy_viscosity();
    solver::init_solver();
    driver::set_seasonal_data();
    // What the last write of the restart set and the leg's history files
    // need, before the first step.
    if (controglo.mxit > scaglo.itf) {
        io::check_restart_names();
        io::check_history_names(scaglo.itf, controglo.mxit, [](int itf, int& iyear, int& iday) {
            double days = 0.0;
            calendar(itf, controglo.daodt, days, iyear, iday);
        });
    }
    io::write_topo();
    driver::eliminate_spurious_values();
    io::prepare_hist();
}

// Calendar of step `itf`: days, year counted from 1, completed days of the year.
void calendar(int itf, double daodt, double& days, int& iyear, int& iday) {
    days = static_cast<double>(itf) / daodt;
    const double year = static_cast<double>(cnst::calendar.year_days());
    const double q = days / year;
    const int n = static_cast<int>(q + cnst::sp(1.0e-4f));
    iyear = n + 1;
    iday = static_cast<int>((q - n) * year + cnst::sp(0.1f));
}

void begin_steps() {
    scaglo.it0 = scaglo.itf;
    fullopt.navg = cnst::calendar.navg;
    fullopt.wavg = 1.0 / static_cast<double>(io::period_steps());
}

void advance(int itf) {
    scaglo.itf = itf;
    calendar(itf, controglo.daodt, scaglo.days, scaglo.iyear, scaglo.iday);
    util::report_sections(itf - 1);
    // No barriers around the step: every exchange and reduction in it waits
    // for exactly the values it needs.
    driver::fsglo();
    util::section(util::Section::blowup);
    util::check_blowup(io::blow_check_file);
    util::section(util::Section::output);
}

void run() {
    auto& t = timer.timer;
    util::out0(util::free_line("mxit,itf,days", controglo.mxit, scaglo.itf, scaglo.days));
    if (controglo.mxit <= scaglo.itf) {
        // A start-up only: its files are written, the timer records follow.
        const std::string line = " no step to do: mxit = " + std::to_string(controglo.mxit) +
                                 " is not past the start step " + std::to_string(scaglo.itf) +
                                 "; the run ends after its start-up";
        util::out0(line);
        util::log(line);
    }
    begin_steps();
    for (int n = 1; n <= 10; ++n) t(n) = 0.0;
    t(slot_last) = comm::wall_clock();
    for (scaglo.itf = scaglo.it0 + 1; scaglo.itf <= controglo.mxit; ++scaglo.itf) {
        t(slot_loop) = (t(slot_loop) - t(slot_last)) + comm::wall_clock();
        t(slot_last) = comm::wall_clock();
        advance(scaglo.itf);
        io::write_hist();
        if (io::history_lost()) io::stop_for_lost_history();
        io::restart();
    }
    t(slot_loop) = (t(slot_loop) - t(slot_last)) + comm::wall_clock();
    util::write_record(io::timer_prefix + grdglo.rsuffix.str(), {{t.data(), 10 * sizeof(double)}});
}

void finalize() {
    comm::finalize_comm();
    util::shutdown();
}

}  // namespace prog
