// The program unit.
#pragma once

namespace prog {

void init();      // start-up sequence
void run();       // time-step loop
void finalize();  // MPI shut-down

// The parts of the loop, for programs that drive the model step by step:
// begin_steps() before the first step (the step count the start-up left and
// the averaging period); advance(itf) makes step itf without the history and
// restart handling: calendar, the time step (no barrier before or after it:
// each of its exchanges and reductions waits for the values it needs), the
// blow-up check.
void begin_steps();
void advance(int itf);

// Calendar of step `itf`: model days, year counted from 1, day of the year.
void calendar(int itf, double daodt, double& days, int& iyear, int& iday);

}  // namespace prog
