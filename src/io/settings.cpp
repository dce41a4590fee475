// The ranges of the run-configuration settings: one table, judged once at
// start-up, before anything of the run is computed.  A setting out of its
// range stops the run with one line that names the file, the setting, its
// value and what is allowed.
#include <charconv>
#include <climits>
#include <cmath>
#include <string>

#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

using namespace var;

namespace {

constexpr const char* rundata_file = "prepglo/data/rundata.nc";

// A year of steps must fit the 4-byte step counter.
constexpr double most_steps_per_day =
    static_cast<double>(INT_MAX) / static_cast<double>(cnst::calendar.year_days());
static_assert(static_cast<long long>(most_steps_per_day) == 5965232);

struct Setting {
    const char* name;          // the variable of the file
    double (*value)();         // its value as read (an integer exactly)
    bool integer;              // printed as an integer
    bool (*ok)(double);        // within its range
    const char* allowed;       // the range in words
    // The model's own message for this setting, where it has one; the
    // file and the range follow it on the same line.
    std::string (*own)(double) = nullptr;
};

bool switch01(double v) { return v == 0.0 || v == 1.0; }

const Setting settings[] = {
    {"dt", [] { return controglo.dt; }, false,
     [](double v) { return v > 0.0 && std::isfinite(v); },
     "the time step must be a number of seconds above 0"},
    {"g", [] { return controglo.g; }, false,
     [](double v) { return v > 0.0 && std::isfinite(v); },
     "gravity must be a number above 0 (cm/s^2)"},
    {"dm0", [] { return controglo.dm0; }, false,
     [](double v) { return v >= 0.0 && std::isfinite(v); },
     "the background lateral viscosity must be 0 or more (cm^2/s)"},
    {"drag", [] { return controglo.drag; }, false,
     [](double v) { return v >= 0.0 && std::isfinite(v); },
     "the bottom-drag coefficient must be 0 or more"},
    {"fltw", [] { return controglo.fltw; }, false,
     [](double v) { return v >= 0.0 && v <= 1.0; },
     "the time-filter strength must lie in 0..1"},
    {"daodt", [] { return controglo.daodt; }, false,
     [](double v) { return std::isfinite(v) && v >= 1.0 && v <= most_steps_per_day; },
     "the number of time steps per day must be a finite number from 1 to 5965232"},
    {"odt", [] { return scaglo.odt; }, false,
     [](double v) { return v > 0.0 && std::isfinite(v); },
     "the factor of the surface-pressure update must be a number above 0"},
    {"rawf", [] { return controglo.rawf; }, false,
     [](double v) { return v >= 0.0 && v <= 1.0; },
     "the Williams weight of the time filter must lie in 0..1"},
    {"lopen", [] { return double(controglo.lopen); }, true, switch01,
     "allowed are 0 (closed northern edge) and 1 (open northern boundary)"},
    {"lfsrf", [] { return double(controglo.lfsrf); }, true, switch01,
     "allowed are 0 (continuity integrated downward) and 1 (upward)",
     [](double) { return util::free_line("lfsrf is not set correctly"); }},
    {"lsolver", [] { return double(controglo.lsolver); }, true,
     [](double v) { return v == 1.0 || v == 2.0; },
     "allowed are 1 (marching solver) and 2 (BiCGSTAB)",
     [](double v) {
         return util::free_line("lsolver=", static_cast<int>(v), " (incorrect solver)");
     }},
    {"lprecon", [] { return double(controglo.lprecon); }, true, switch01,
     "allowed are 0 and 1 (the preconditioner itself is fixed)"},
};

std::string value_text(const Setting& s) {
    const double v = s.value();
    if (s.integer) return std::to_string(static_cast<long long>(v));
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string message(const Setting& s) {
    const std::string where = std::string(" in ") + rundata_file + ": ";
    if (s.own)
        return s.own(s.value()) + where + s.name + " = " + value_text(s) + "; " + s.allowed;
    return std::string(s.name) + " = " + value_text(s) + where + s.allowed;
}

// Rank 0 writes the line on standard output, every process into its log
// file; every process stops with status 1.
[[noreturn]] void refuse(const std::string& line) {
    util::out0(line);
    util::log(line);
    util::stop(1);
}

}  // namespace

void check_settings() {
    for (const Setting& s : settings)
        if (!s.ok(s.value())) refuse(message(s));
}

[[noreturn]] void refuse_setting(const char* name) {
    for (const Setting& s : settings)
        if (std::string(s.name) == name) refuse(message(s));
    refuse(std::string(name) + " in " + rundata_file + " is out of its range");
}

}  // namespace io
