// The settings of rundata.nc as the model holds them: the rows of
// io/settings.def, each with the member it is read into and its range.
// io/readers.cpp reads them in the table's order, io/settings.cpp judges them.
#pragma once

#include "var.hpp"

namespace io {

enum class SettingType { text, real, integer };

// The member a setting is read into, of the setting's type.
struct SettingMember {
    SettingType type;
    char* text = nullptr;  // text: `length` characters
    int length = 0;
    double* real = nullptr;
    var::i4* integer = nullptr;
};

// The types of the table: a member of another type does not compile.
namespace setting_type {
constexpr SettingMember text5(cnst::Text<5>* t) { return {SettingType::text, t->c, 5}; }
constexpr SettingMember text63(cnst::Text<63>* t) { return {SettingType::text, t->c, 63}; }
constexpr SettingMember real(double* v) { return {SettingType::real, nullptr, 0, v}; }
constexpr SettingMember integer(var::i4* v) {
    return {SettingType::integer, nullptr, 0, nullptr, v};
}
}  // namespace setting_type

// The ranges a setting may be held to (io/settings.cpp):
//   above0         a finite number above 0
//   from0          a finite number, 0 or more
//   unit           0..1
//   steps_per_day  a finite number from 1 to the most steps per day that
//                  keep a year of steps within the 4-byte step counter
//   switch01       0 or 1
//   solver         a value of var::Solver
enum class Range { none, above0, from0, unit, steps_per_day, switch01, solver };

struct Setting {
    const char* name;  // the variable of rundata.nc
    SettingMember member;
    Range range;
    const char* allowed;  // what is allowed, in words
    const char* own;      // the model's own words for a refusal ("@": the value)
};

inline constexpr Setting settings[] = {
#define SETTING(name, type, member, range, make_case, allowed, own) \
    {#name, setting_type::type(&var::member), Range::range, allowed, own},
#include "io/settings.def"
#undef SETTING
};

}  // namespace io
