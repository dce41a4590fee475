// History accumulation and the monthly history files "../output/data_YYYYMM.nc":
// 30-day means of the state and the surface fluxes, in the model's orientation
// (longitude fastest).
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <iterator>
#include <type_traits>
#include <utility>

#include "io.hpp"
#include "io/schema.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

using namespace cnst;
using namespace var;

// A history file's name in ../output: the prefix, the year as four digits,
// the month as two, ".nc".
const char* const hist_prefix = "data_";

// ------------------------------------------------------------------ the fields
// The layouts of a history variable (fastest dimension first): the tile
// fields with land as 0, the interior-only fields as they stand.
using schema::Layout;
using schema::Part;
using schema::Pack;
constexpr Layout centre{3, {schema::lon, schema::lat, schema::level_c}, Part::tile, Pack::masked};
constexpr Layout face{3, {schema::lon, schema::lat, schema::level_f}, Part::tile, Pack::masked};
constexpr Layout months{3, {schema::lon, schema::lat, schema::month}, Part::interior, Pack::first};
constexpr Layout plane{2, {schema::lon, schema::lat}, Part::interior, Pack::first};

// How one step's value goes into a period sum, sum = w * value + sum.
enum class Add {
    tile,        // interior of a tile field, every level of the sum
    interfaces,  // interior-only interface field: face k of the sum from element k - 1
    tile_plane,  // interior of a tile plane into an interior-only sum
    plane,       // interior-only plane
    wind,        // the month-weighted plane of an interior-only monthly field
    nothing,     // the sum stays zero
    kept,        // no sum: the field is written as it stands and never cleared
};

// A variable of the file (its data the period sum, or the kept field; without
// units neither "units" nor "long_name"), how the step adds to it, the step's
// value, and the values of the sum, halo included: all of them are cleared.
// A field whose value changes only in some steps has `changes` (whether step
// itf recomputes it): its shares are held and added when it is about to
// change or the sum is about to be written, all at once and each as one step
// adds it, so that the sum is streamed once for all of them.
struct Field {
    schema::Var out;
    Add add;
    const double* source;
    std::size_t size;
    bool (*changes)(int itf) = nullptr;  // null: every step
    double* sum() const { return static_cast<double*>(out.data); }
};

template <typename A>
std::pair<double*, std::size_t> whole(A& a) {
    return {a.data(), A::size};
}

// Every variable of a history file, in the order of definition and of writing.
// Adding a field: one row here (and its sum in the record histavg).
const auto& fields() {
    auto& h = histavg;
    auto& b = bglo;
    auto& o = outprec;
    auto row = [](const char* name, const Layout& l, const char* units, const char* long_name,
                  Add add, const double* source, std::pair<double*, std::size_t> sum,
                  bool (*changes)(int) = nullptr) {
        return Field{schema::Var(name, l, sum.first, units, long_name), add, source, sum.second,
                     changes};
    };
    constexpr auto kpp = cnst::kpp_step;
    constexpr auto smag = cnst::smag_step;
    using A = Add;
    static const Field f[] = {
        row("pressure", centre, "dyne/cm^2", "Pressure", A::tile, b.P.data(), whole(h.PAVG)),
        row("u-velocity", centre, "cm/s", "Zonal velocity", A::tile, b.U2.data(),
            whole(h.UAVG)),
        row("v-velocity", centre, "cm/s", "Meridional velocity", A::tile, b.V2.data(),
            whole(h.VAVG)),
        row("temperature", centre, "degree C", "Temperature", A::tile, b.T2.data(),
            whole(h.TAVG)),
        row("salinity", centre, "psu (g/kg)", "Salinity", A::tile, b.S2.data(),
            whole(h.SAVG)),
        row("dmx", centre, "cm^2/s", "Zonal turbulent viscosity", A::tile,
            filterglo.DMX.data(), whole(h.DMXAVG), smag),
        row("dmy", centre, "cm^2/s", "Meridional turbulent viscosity", A::tile,
            filterglo.DMY.data(), whole(h.DMYAVG), smag),
        row("rho", centre, "g/cm^3", "Density", A::tile, b.RHO.data(), whole(h.RHOAVG)),
        row("cfc11", centre, nullptr, nullptr, A::tile, b.C2.data(), whole(h.CAVG)),
        row("w-velocity", face, "cm/s", "Vertical velocity", A::tile, cgridglo.W.data(),
            whole(h.WCAVG)),
        row("hv", face, "cm/s", "Vertical turbulent diffusivity", A::interfaces, b.HV.data(),
            whole(h.HVAVG), kpp),
        row("ev", face, "cm/s", "Vertical turbulent viscosity", A::interfaces, b.EV.data(),
            whole(h.EVAVG), kpp),
        row("qavg", months, nullptr, nullptr, A::kept, nullptr, whole(climatglo.QAVG)),
        row("taux", plane, "dync/cm^2", "Zonal wind stress", A::wind, windsglo.TAUX.data(),
            whole(h.TAUXAVG)),
        row("tauy", plane, "dyne/cm^2", "Meridional wind stress", A::wind,
            windsglo.TAUY.data(), whole(h.TAUYAVG)),
        row("lath", plane, "Watt/m^2", "Latent heat flux", A::plane, heatglo.lath.data(),
            whole(h.LATHAVG)),
        row("senh", plane, "Watt/m^2", "Sensible heat flux", A::plane, heatglo.senh.data(),
            whole(h.SENHAVG)),
        row("qdot2", plane, "Watt/m^2", "Net short-wave radiation flux", A::plane,
            heatglo.QDOT2.data(), whole(h.QDOT2AVG)),
        row("qdot", plane, "Watt/m^2", "Total heat flux", A::plane, heatglo.QDOT.data(),
            whole(h.QDOTAVG)),
        row("evapo", plane, "kg/m^2/s", "Evaporation mass flux", A::plane,
            evapglo.EVAPO.data(), whole(h.EVAPOAVG)),
        row("prec", plane, "kg/m^2/s", "Total precipitaion flux", A::plane,
            evapglo.PREC.data(), whole(h.PRECAVG)),
        row("kpp_src_t", centre, "degree C /s", "KPP temperature tendency", A::tile,
            &vmix_source.KPP_SRC(1, 1, 1, 1), whole(h.KPPTAVG), kpp),
        row("kpp_src_s", centre, "psu(g/kg) /s", "KPP salinity tendency", A::tile,
            &vmix_source.KPP_SRC(1, 1, 1, 2), whole(h.KPPSAVG), kpp),
        row("rain", plane, "kg/m^2/s", "rain-water mass flux", A::plane, o.rain.data(),
            whole(h.RAINAVG)),
        row("roff", plane, "kg/m^2/s", "River-runoff mass flux", A::plane, o.roff.data(),
            whole(h.ROFFAVG)),
        row("ioff", plane, "kg/m^2/s", "Ice-runoff mass flux", A::plane, o.ioff.data(),
            whole(h.IOFFAVG)),
        row("melt", plane, "kg/m^2/s", "Snowmelt mass flux", A::plane, o.melt.data(),
            whole(h.MELTAVG)),
        row("snow", plane, "kg/m^2/s", "Snow mass flux", A::plane, o.snow.data(),
            whole(h.SNOWAVG)),
        row("lwup", plane, "Watt/m^2", "Upward long-wave radiation heat flux", A::plane,
            o.lwup.data(), whole(h.LWUPAVG)),
        row("lwdn", plane, "Watt/m^2", "Downward long-wave radiation heat flux", A::plane,
            o.lwdn.data(), whole(h.LWDNAVG)),
        row("melth", plane, "Watt/m^2", "Ice and snowmelt heat flux", A::plane,
            o.melth.data(), whole(h.MELTHAVG)),
        row("snow_F", plane, "Watt/m^2", "Snowmelt heat flux", A::plane, o.snow_F.data(),
            whole(h.SNOWFAVG)),
        row("ioff_F", plane, "Watt/m^2", "Ice-runoff heat flux", A::plane, o.ioff_F.data(),
            whole(h.IOFFFAVG)),
        row("virtsalt", plane, "kg/m^2/s", "Virtual salt mass flux", A::plane,
            evapglo.SALT.data(), whole(h.SALTAVG)),
        row("qflx", plane, "Watt/m^2", "Total heat flux", A::nothing, nullptr,
            whole(h.QFLXAVG)),
        row("hblt", plane, "cm", "Boundary layer depth", A::tile_plane,
            vmix_source.HBLT.data(), whole(h.HBLTAVG)),
    };
    return f;
}

constexpr int nfield =
    static_cast<int>(std::extent_v<std::remove_reference_t<decltype(fields())>>);

// The file: the dimensions of the grid, the variables of the table.
const schema::File& hist_file() {
    static const auto vars = [] {
        std::array<schema::Var, nfield> v{};
        for (int n = 0; n < nfield; ++n) v[n] = fields()[n].out;
        return v;
    }();
    static const schema::File f{schema::grid_dims, static_cast<int>(std::size(schema::grid_dims)),
                                vars.data(), nfield};
    return f;
}

// Levels of a tile field's sum.
int levels(const Field& f) { return static_cast<int>(schema::dims[f.out.layout.dim[2]].len); }

// Work buffer, kept between calls: the month-weighted wind stress of the step.
Int2 TAUP;

std::string FN;

// The shares of `times` steps of the same value in a sum (one step's share
// for the fields that change every step).
void add(const Field& f, double w, int times = 1) {
    switch (f.add) {
        case Add::tile:
            timeavg(f.source, f.sum(), levels(f), w, times);
            break;
        case Add::interfaces: {
            const View<const double, DII, DJI, DK39> src(f.source);
            const View<double, DI, DJ, DKW> sum(f.sum());
            for (int k = 2; k <= 40; ++k)
                for (int j = 2; j <= 49; ++j)
                    for (int n = 0; n < times; ++n)
                        for (int i = 2; i <= 81; ++i)
                            sum(i, j, k) = w * src(i - 1, j - 1, k - 1) + sum(i, j, k);
            break;
        }
        case Add::tile_plane: {
            const View<const double, DI, DJ> src(f.source);
            const View<double, DII, DJI> sum(f.sum());
            for (int j = 2; j <= 49; ++j)
                for (int n = 0; n < times; ++n)
                    for (int i = 2; i <= 81; ++i)
                        sum(i - 1, j - 1) = w * src(i, j) + sum(i - 1, j - 1);
            break;
        }
        case Add::plane:
            for (int n = 0; n < times; ++n) timeavg_2d(f.source, f.sum(), w);
            break;
        case Add::wind: {
            // the stress acting on the surface in this step
            const View<const double, DII, DJI, DM> src(f.source);
            const auto& k = klimatglo;
            for (int j = 1; j <= 48; ++j)
                for (int i = 1; i <= 80; ++i)
                    TAUP(i, j) = k.WGT1 * src(i, j, k.MON1) + k.WGT2 * src(i, j, k.MON2);
            for (int n = 0; n < times; ++n) timeavg_2d(TAUP.data(), f.sum(), w);
            break;
        }
        case Add::nothing:
        case Add::kept:
            break;
    }
}

// The history file of this period when it could not be written, and why.
bool lost = false;
std::string lost_cause;

// Weight of one addition: 1 / (navg nday), or, in the first period of a run that
// starts inside a period, 1 / (the number of steps of it that the run makes).
double step_weight() {
    const int period = period_steps();
    if (period <= 0) return fullopt.wavg;
    const int first = ((scaglo.itf - 1) / period) * period;  // last step before the period
    if (scaglo.it0 > first && scaglo.it0 < first + period)
        return 1.0 / static_cast<double>(first + period - scaglo.it0);
    return fullopt.wavg;
}

void write_file() {
    lost = false;
    FN = history_file(scaglo.iyear, scaglo.iday);

    // A full disk is found out before writing (a file of this name stays
    // until the new one is complete, so its room does not count as free).
    const double need = room_for(schema::values(hist_file()));
    const double avail = free_bytes(dir::output);
    if (avail >= 0.0 && avail < need) {
        util::out0(" write_hist: " + std::string(dir::output) + " has no room for " + FN +
                   "; the means of this period are lost");
        lost = true;
        lost_cause = std::string(dir::output) + " has " + megabytes(avail) +
                     " MB free, a history file needs " + megabytes(need) + " MB";
        return;
    }

    // Each process writes its own interior block, longitude fastest; the
    // masked variables with land as 0.  The file goes in place whole: a
    // month written before stays until the new one is complete.
    nc::Out f(FN, nc::Out::Mode::whole);
    schema::write(f, hist_file());
    if (f.close()) return;
    // The failed call, once, from process 0 (the incomplete file is gone).
    lost = true;
    lost_cause = f.cause();
    if (mpicomm.myid == 0 && f.library_status()) pnetcdferrck(f.status());
    // a failure found before the library was called (a directory in the way)
    if (!f.library_status()) util::out0(" write_hist: " + f.cause());
    util::out0(" write_hist: " + f.step() + " failed for " + FN);
    util::out0(" write_hist: the means of this period are lost");
}

}  // namespace

std::string history_file(int iyear, int iday) {
    int month = iday / cnst::calendar.month_days;
    int year = iyear;
    if (month == 0) {
        month = cnst::calendar.year_months;
        year = iyear - 1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d%02d.nc", hist_prefix, year, month);
    return in_dir(dir::output, name);
}

bool is_history_name(const std::string& n) {
    const std::size_t p = std::char_traits<char>::length(hist_prefix);
    bool ok = n.size() == p + 9 && n.compare(0, p, hist_prefix) == 0 &&
              n.compare(p + 6, 3, ".nc") == 0;
    for (std::size_t i = p; ok && i < p + 6; ++i) ok = n[i] >= '0' && n[i] <= '9';
    return ok;
}

void write_hist() {
    const Field* fl = fields();
    const double w = step_weight();
    const int period = period_steps();
    const bool writes = period > 0 && scaglo.itf % period == 0;

    // 1. This step's share of every sum; the shares of a field that keeps its
    //    value are held (with their weight) until it is about to change or
    //    the sum to be written.
    static int held[nfield] = {};
    static double held_w[nfield] = {};
    for (int n = 0; n < nfield; ++n) {
        if (!fl[n].changes) {
            add(fl[n], w);
            continue;
        }
        if (held[n] > 0 && held_w[n] != w) add(fl[n], held_w[n], std::exchange(held[n], 0));
        held_w[n] = w;
        ++held[n];
        if (writes || fl[n].changes(scaglo.itf + 1)) add(fl[n], w, std::exchange(held[n], 0));
    }

    // 2. Only the last step of a period writes.
    if (!writes) return;

    util::out0(util::free_line("write output"));
    write_file();

    // 3. Every sum starts afresh, halo included.
    for (int n = 0; n < nfield; ++n)
        if (fl[n].add != Add::kept) setrd(fl[n].sum(), static_cast<int>(fl[n].size), 0.0);
}

void prepare_hist() {
    // The period sums are static and zero until their first accumulation;
    // writing the zeros here maps their pages (some 23 MB a process) at
    // start-up instead of at the end of the first step.  Sums that are never
    // added to (and the kept field) are left alone.
    const Field* fl = fields();
    for (int n = 0; n < nfield; ++n)
        if (fl[n].add != Add::kept && fl[n].add != Add::nothing)
            setrd(fl[n].sum(), static_cast<int>(fl[n].size), 0.0);
}

bool history_lost() { return lost; }

void stop_for_lost_history() {
    // What can still be saved is saved: the restart set of this step.
    util::out0(util::free_line("write rerun file"));
    std::string set = "breeding writes no restart set";
    if (bred.lbred == 0) {
        write_rerun();
        set = rerun_written()
                  ? "the restart set of step " + std::to_string(scaglo.itf) + " is saved in " +
                        dir_name(dir::data)
                  : "the restart set of this step could not be written";
    }
    const std::string line =
        " write_hist: cannot write " + FN + ": " + lost_cause + "; " + set + ": the run stops";
    util::out0(line);
    util::log(line);
    util::stop(1);
}

const schema::File& history_schema() { return hist_file(); }

}  // namespace io
