// The ranges of the run-configuration settings, judged once at start-up,
// before anything of the run is computed: every row of the settings table
// (io/settings.def) with a range.  A setting out of its range stops the run
// with one line that names the file, the setting, its value and what is
// allowed.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "io.hpp"
#include "io/settings.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

// A year of steps must fit the 4-byte step counter.
constexpr double most_steps_per_day =
    static_cast<double>(INT_MAX) / static_cast<double>(cnst::calendar.year_days());
static_assert(static_cast<long long>(most_steps_per_day) == 5965232);

bool switch01(double v) { return v == 0.0 || v == 1.0; }

bool within(Range r, double v) {
    switch (r) {
        case Range::none: return true;
        case Range::above0: return v > 0.0 && std::isfinite(v);
        case Range::from0: return v >= 0.0 && std::isfinite(v);
        case Range::unit: return v >= 0.0 && v <= 1.0;
        case Range::steps_per_day:
            return std::isfinite(v) && v >= 1.0 && v <= most_steps_per_day;
        case Range::switch01: return switch01(v);
        case Range::solver:
            return v == static_cast<double>(var::Solver::marching) ||
                   v == static_cast<double>(var::Solver::bicgstab);
    }
    return false;
}

// The value of a number setting as read (an integer exactly).
double value(const Setting& s) {
    const SettingMember& m = s.member;
    return m.type == SettingType::integer ? static_cast<double>(*m.integer) : *m.real;
}

std::string value_text(const Setting& s) {
    const double v = value(s);
    if (s.member.type == SettingType::integer) return std::to_string(static_cast<long long>(v));
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The model's own words for the refusal of `s`, "@" replaced by its value.
std::string own_words(const Setting& s) {
    const char* at = std::strchr(s.own, '@');
    if (!at) return util::free_line(s.own);
    return util::free_line(std::string(s.own, at), static_cast<int>(value(s)), at + 1);
}

std::string message(const Setting& s) {
    const std::string where = " in " + rundata_file + ": ";
    if (*s.own) return own_words(s) + where + s.name + " = " + value_text(s) + "; " + s.allowed;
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

std::string settings_fault() {
    for (const Setting& s : settings)
        if (s.range != Range::none && !within(s.range, value(s))) return message(s);
    return "";
}

void check_settings() {
    const std::string fault = settings_fault();
    if (!fault.empty()) refuse(fault);
}

}  // namespace io
