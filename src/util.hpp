// Small helpers every unit uses, and the per-step blow-up check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "cnst.hpp"

namespace util {

// Flush subnormal results to zero and read subnormal operands as zero.
// Call first thing in every main.
void set_fp_mode();

// Asks the kernel to back the program's static arrays (the fields, most of a
// process's memory) with huge pages as they are first touched: fewer misses
// of the address translation in the step's loops.  Call in main before the
// arrays are used; it changes no value.
void huge_pages_for_statics();

// The one end of every run: flush and close the log file and standard output,
// shut MPI down, exit with `status` (0 normal end, 1 fatal stop).
[[noreturn]] void stop(int status);
// The first half of stop: files flushed and closed, MPI shut down; no exit.
void shutdown();

// ---- Fortran-style edit descriptors.  A value that does not fit its field,
// and an infinity or a non-number, is written as w asterisks.
std::string fI(long long v, int w);             // Iw
std::string fI_trunc(double v, int w);          // Iw of a real truncated toward zero
std::string fF(double v, int w, int d);         // Fw.d
std::string fE(double v, int w, int d);         // Ew.d   (0.ddddE+xx)
std::string fES(double v, int w, int d);        // ESw.d  (d.ddddE+xx)
std::string fA(std::string_view s, int w);      // Aw: text blank-padded or cut to w

// ---- Free-format lines: a blank before the first text item and before a text
// that follows a number, integers in 12 columns, reals with 17 significant
// digits in 26 columns (each number's field begins with its separating blank).
struct FreeLine {
    std::string s;
    bool last_num = false;
    FreeLine& text(std::string_view t);
    FreeLine& num(long long v);
    FreeLine& num(double v);
};
std::string free_real(double v);

template <typename T>
void free_item(FreeLine& l, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        l.text(v ? " T" : " F");
    } else if constexpr (std::is_integral_v<T>) {
        l.num(static_cast<long long>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        l.num(static_cast<double>(v));
    } else {
        l.text(std::string_view(v));
    }
}
template <typename... A>
std::string free_line(const A&... a) {
    FreeLine l;
    (free_item(l, a), ...);
    return l.s;
}

// Write one line to standard output (with newline).
void out(const std::string& line);
// Write one line to standard output on the process with myid 0 only.
void out0(const std::string& line);
// Write one line to the per-process log file.
void log(const std::string& line);

// One unformatted sequential record: 4-byte little-endian length, the bytes of
// every part in order, the length again.  An existing file is replaced.  A
// failed open or write is reported in one line on standard error; returns
// false then.
bool write_record(const std::string& path,
                  std::initializer_list<std::pair<const void*, std::size_t>> parts);

// ---- Where the time of a step goes, for benchmarks.  With OCEAN_STEP_STATS=1
// at start-up the step marks the start of each of its sections; every mark
// closes the section before it with its wall and CPU seconds and the count,
// wall and CPU seconds of its waits (comm::wait_stats).  Without it a mark
// costs one test.
enum class Section {
    surface,     // month weights, restoring, surface and dynamics terms
    kpp,         // vertical mixing
    density,     // density and hydrostatic pressure
    viscosity,   // Smagorinsky viscosity
    exchanges,   // the halo exchanges of the state
    levels,      // surface fluxes and the level loop
    correction,  // faces, correction loop without its solves, back to centres, mean
    solves,      // the elliptic solves
    filter,      // time filter and surface land fill
    blowup,      // the closing barrier and the blow-up check
    output,      // the step loop's own work: barrier, history, restart
    count
};
void section(Section s);
// The sums over all processes of every section since the last report, from
// process 0 on standard error as one line "step stats: itf N" followed by,
// for each section, its number and wall seconds, waits, wait wall seconds,
// wait CPU seconds and CPU seconds; then "step work: itf N" with, for each
// section, its number and every process's CPU seconds outside its waits (in
// the order of the ranks); and "step machine: itf N" with the machine's CPU
// counters at that moment (the first line of /proc/stat, clock ticks); then
// the sums start afresh.  Collective when the stats are on; the reductions
// are left out of every section.
void report_sections(int itf);

// ---- blow-up check
void rangerle(const double* FLD, const std::int16_t* IN, int imt, int jmt, int i1, int j1,
              int i2, int j2, std::int32_t* ijlo, std::int32_t* ijhi, double& vmin,
              double& vmax);
void ranger(const double* FLD, const std::int16_t* IN, int imt, int i1, int j1, int i2, int j2,
            int& ilo, int& jlo, int& ihi, int& jhi, double& vmin, double& vmax);
// The global range of the surface meridional velocity; at 1000 cm/s or more
// (or a non-number) every process logs, dumps its state into the file
// `dump` + its suffix and stops.
void check_blowup(const std::string& dump);

}  // namespace util
