// The program unit.
#pragma once

namespace prog {

void init();      // start-up sequence
void run();       // time-step loop
void finalize();  // MPI shut-down

// Calendar of step `itf`: model days, year counted from 1, day of the year.
void calendar(int itf, double daodt, double& days, int& iyear, int& iday);

}  // namespace prog
