// History accumulation and the monthly history files "../output/data_YYYYMM.nc":
// 30-day means of the state and the surface fluxes, in the model's orientation
// (longitude fastest).
#include <pnetcdf.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

using namespace cnst;
using namespace var;

// ------------------------------------------------------------------ the fields
// The dimensions of a history variable, as the file shows them (slowest first).
enum class Dims {
    centre,  // ("level-center", "latitude", "longitude")
    face,    // ("level-face", "latitude", "longitude")
    month,   // ("month", "latitude", "longitude")
    plane,   // ("latitude", "longitude")
};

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

struct Field {
    const char* name;
    Dims dims;
    const char* units;      // nullptr: neither "units" nor "long_name"
    const char* long_name;
    Add add;
    const double* source;   // the step's value
    double* sum;            // the field written: the period sum (or the kept field)
    std::size_t size;       // values of `sum`, halo included: all of them are cleared
};

template <typename A>
std::pair<double*, std::size_t> whole(A& a) {
    return {a.data(), A::size};
}

// Every variable of a history file, in the order of definition and of writing.
// Adding a field: one row here (and its sum in the record histavg).
constexpr int nfield = 36;
const Field* fields() {
    auto& h = histavg;
    auto& b = bglo;
    auto& o = outprec;
    auto row = [](const char* name, Dims d, const char* units, const char* long_name, Add add,
                  const double* source, std::pair<double*, std::size_t> sum) {
        return Field{name, d, units, long_name, add, source, sum.first, sum.second};
    };
    using D = Dims;
    using A = Add;
    static const Field f[nfield] = {
        row("pressure", D::centre, "dyne/cm^2", "Pressure", A::tile, b.P.data(), whole(h.PAVG)),
        row("u-velocity", D::centre, "cm/s", "Zonal velocity", A::tile, b.U2.data(),
            whole(h.UAVG)),
        row("v-velocity", D::centre, "cm/s", "Meridional velocity", A::tile, b.V2.data(),
            whole(h.VAVG)),
        row("temperature", D::centre, "degree C", "Temperature", A::tile, b.T2.data(),
            whole(h.TAVG)),
        row("salinity", D::centre, "psu (g/kg)", "Salinity", A::tile, b.S2.data(),
            whole(h.SAVG)),
        row("dmx", D::centre, "cm^2/s", "Zonal turbulent viscosity", A::tile,
            filterglo.DMX.data(), whole(h.DMXAVG)),
        row("dmy", D::centre, "cm^2/s", "Meridional turbulent viscosity", A::tile,
            filterglo.DMY.data(), whole(h.DMYAVG)),
        row("rho", D::centre, "g/cm^3", "Density", A::tile, b.RHO.data(), whole(h.RHOAVG)),
        row("cfc11", D::centre, nullptr, nullptr, A::tile, b.C2.data(), whole(h.CAVG)),
        row("w-velocity", D::face, "cm/s", "Vertical velocity", A::tile, cgridglo.W.data(),
            whole(h.WCAVG)),
        row("hv", D::face, "cm/s", "Vertical turbulent diffusivity", A::interfaces, b.HV.data(),
            whole(h.HVAVG)),
        row("ev", D::face, "cm/s", "Vertical turbulent viscosity", A::interfaces, b.EV.data(),
            whole(h.EVAVG)),
        row("qavg", D::month, nullptr, nullptr, A::kept, nullptr, whole(climatglo.QAVG)),
        row("taux", D::plane, "dync/cm^2", "Zonal wind stress", A::wind, windsglo.TAUX.data(),
            whole(h.TAUXAVG)),
        row("tauy", D::plane, "dyne/cm^2", "Meridional wind stress", A::wind,
            windsglo.TAUY.data(), whole(h.TAUYAVG)),
        row("lath", D::plane, "Watt/m^2", "Latent heat flux", A::plane, heatglo.lath.data(),
            whole(h.LATHAVG)),
        row("senh", D::plane, "Watt/m^2", "Sensible heat flux", A::plane, heatglo.senh.data(),
            whole(h.SENHAVG)),
        row("qdot2", D::plane, "Watt/m^2", "Net short-wave radiation flux", A::plane,
            heatglo.QDOT2.data(), whole(h.QDOT2AVG)),
        row("qdot", D::plane, "Watt/m^2", "Total heat flux", A::plane, heatglo.QDOT.data(),
            whole(h.QDOTAVG)),
        row("evapo", D::plane, "kg/m^2/s", "Evaporation mass flux", A::plane,
            evapglo.EVAPO.data(), whole(h.EVAPOAVG)),
        row("prec", D::plane, "kg/m^2/s", "Total precipitaion flux", A::plane,
            evapglo.PREC.data(), whole(h.PRECAVG)),
        row("kpp_src_t", D::centre, "degree C /s", "KPP temperature tendency", A::tile,
            &vmix_source.KPP_SRC(1, 1, 1, 1), whole(h.KPPTAVG)),
        row("kpp_src_s", D::centre, "psu(g/kg) /s", "KPP salinity tendency", A::tile,
            &vmix_source.KPP_SRC(1, 1, 1, 2), whole(h.KPPSAVG)),
        row("rain", D::plane, "kg/m^2/s", "rain-water mass flux", A::plane, o.rain.data(),
            whole(h.RAINAVG)),
        row("roff", D::plane, "kg/m^2/s", "River-runoff mass flux", A::plane, o.roff.data(),
            whole(h.ROFFAVG)),
        row("ioff", D::plane, "kg/m^2/s", "Ice-runoff mass flux", A::plane, o.ioff.data(),
            whole(h.IOFFAVG)),
        row("melt", D::plane, "kg/m^2/s", "Snowmelt mass flux", A::plane, o.melt.data(),
            whole(h.MELTAVG)),
        row("snow", D::plane, "kg/m^2/s", "Snow mass flux", A::plane, o.snow.data(),
            whole(h.SNOWAVG)),
        row("lwup", D::plane, "Watt/m^2", "Upward long-wave radiation heat flux", A::plane,
            o.lwup.data(), whole(h.LWUPAVG)),
        row("lwdn", D::plane, "Watt/m^2", "Downward long-wave radiation heat flux", A::plane,
            o.lwdn.data(), whole(h.LWDNAVG)),
        row("melth", D::plane, "Watt/m^2", "Ice and snowmelt heat flux", A::plane,
            o.melth.data(), whole(h.MELTHAVG)),
        row("snow_F", D::plane, "Watt/m^2", "Snowmelt heat flux", A::plane, o.snow_F.data(),
            whole(h.SNOWFAVG)),
        row("ioff_F", D::plane, "Watt/m^2", "Ice-runoff heat flux", A::plane, o.ioff_F.data(),
            whole(h.IOFFFAVG)),
        row("virtsalt", D::plane, "kg/m^2/s", "Virtual salt mass flux", A::plane,
            evapglo.SALT.data(), whole(h.SALTAVG)),
        row("qflx", D::plane, "Watt/m^2", "Total heat flux", A::nothing, nullptr,
            whole(h.QFLXAVG)),
        row("hblt", D::plane, "cm", "Boundary layer depth", A::tile_plane,
            vmix_source.HBLT.data(), whole(h.HBLTAVG)),
    };
    return f;
}

// Level planes of a variable (its global values over one level plane).
int planes(Dims d) {
    switch (d) {
        case Dims::centre: return km;
        case Dims::face: return k0;
        case Dims::month: return nmonth;
        case Dims::plane: return 1;
    }
    return 0;
}

// Work buffers, kept between calls.
double RBF[ntile * km];
double RBFW[ntile * k0];
double RMBF[ntile * nmonth];
Int2 TAUP;  // the month-weighted wind stress of the step

std::string FN;

// One step's share of a sum.
void add(const Field& f, double w) {
    switch (f.add) {
        case Add::tile:
            timeavg(f.source, f.sum, planes(f.dims), w);
            break;
        case Add::interfaces: {
            const View<const double, DII, DJI, DK39> src(f.source);
            const View<double, DI, DJ, DKW> sum(f.sum);
            for (int k = 2; k <= 40; ++k)
                for (int j = 2; j <= 49; ++j)
                    for (int i = 2; i <= 81; ++i)
                        sum(i, j, k) = w * src(i - 1, j - 1, k - 1) + sum(i, j, k);
            break;
        }
        case Add::tile_plane: {
            const View<const double, DI, DJ> src(f.source);
            const View<double, DII, DJI> sum(f.sum);
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i)
                    sum(i - 1, j - 1) = w * src(i, j) + sum(i - 1, j - 1);
            break;
        }
        case Add::plane:
            timeavg_2d(f.source, f.sum, w);
            break;
        case Add::wind: {
            // the stress acting on the surface in this step
            const View<const double, DII, DJI, DM> src(f.source);
            const auto& k = klimatglo;
            for (int j = 1; j <= 48; ++j)
                for (int i = 1; i <= 80; ++i)
                    TAUP(i, j) = k.WGT1 * src(i, j, k.MON1) + k.WGT2 * src(i, j, k.MON2);
            timeavg_2d(TAUP.data(), f.sum, w);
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
    auto& q = pnetcdf2;
    const Field* fl = fields();
    lost = false;

    int month = scaglo.iday / cnst::calendar.month_days;
    int year = scaglo.iyear;
    if (month == 0) {
        month = cnst::calendar.year_months;
        year = scaglo.iyear - 1;
    }
    char name[64];
    std::snprintf(name, sizeof name, "../output/data_%04d%02d.nc", year, month);
    FN = name;

    // A full disk is found out before writing (a file of this name is
    // replaced, so its room counts as free).
    long long values = 0;
    for (int n = 0; n < nfield; ++n)
        values += static_cast<long long>(planes(fl[n].dims)) * nglobal;
    const double need = room_for(values);
    const double avail = free_bytes("../output", FN.c_str());
    if (avail >= 0.0 && avail < need) {
        util::out0(" write_hist: ../output has no room for " + FN +
                   "; the means of this period are lost");
        lost = true;
        lost_cause = "../output has " + megabytes(avail) + " MB free, a history file needs " +
                     megabytes(need) + " MB";
        return;
    }

    nc::Out f(FN);
    // The five dimensions, in the file's order, with their entries of NN.
    struct Dim {
        const char* name;
        int nn;
    };
    static const Dim dim[5] = {
        {"level-center", 1}, {"level-face", 5}, {"latitude", 2}, {"longitude", 3}, {"month", 4}};
    int did[5] = {0, 0, 0, 0, 0};
    for (int d = 0; d < 5; ++d) did[d] = f.dim(dim[d].name, pnetcdf.NN(dim[d].nn));
    const int dc = did[0], df = did[1], dy = did[2], dx = did[3], dm = did[4];

    int id[nfield];
    for (int n = 0; n < nfield; ++n) {
        const Field& v = fl[n];
        int dims[3] = {dx, dy, dc};  // fastest first
        int nd = 3;
        if (v.dims == Dims::face) dims[2] = df;
        if (v.dims == Dims::month) dims[2] = dm;
        if (v.dims == Dims::plane) nd = 2;
        id[n] = f.var(v.name, NC_DOUBLE, nd, dims);
        if (v.units) {
            cnst::Text<50> ut;
            ut.set(v.units);
            f.att(id[n], "units", ut.trimmed());
            cnst::Text<50> ln;
            ln.set(v.long_name);
            f.att(id[n], "long_name", ln.trimmed());
        }
    }
    f.enddef();

    // Each process writes its own interior block, longitude fastest; the
    // masked variables with land as 0.
    for (int n = 0; n < nfield && f.ok(); ++n) {
        const Field& v = fl[n];
        switch (v.dims) {
            case Dims::centre:
                mtx2vec(v.sum, bathyglo.IN.data(), km, RBF);
                f.put(id[n], 3, q.ISTA3.data(), q.ICNT3.data(), RBF);
                break;
            case Dims::face:
                mtx2vec(v.sum, bathyglo.IW.data(), k0, RBFW);
                f.put(id[n], 3, q.ISTA3.data(), q.ICNTW.data(), RBFW);
                break;
            case Dims::month:
                mtx2rvec2(v.sum, RMBF, interior_block(nmonth));
                f.put(id[n], 3, q.ISTAM.data(), q.ICNTM.data(), RMBF);
                break;
            case Dims::plane:
                mtx2rvec2(v.sum, RBF, interior_block(1));
                f.put(id[n], 2, q.ISTA2.data(), q.ICNT2.data(), RBF);
                break;
        }
    }
    if (f.close()) return;
    // The failed call, once, from process 0 (the incomplete file is gone).
    lost = true;
    lost_cause = f.cause();
    if (mpicomm.myid == 0 && f.library_status()) pnetcdferrck(f.status());
    util::out0(" write_hist: " + f.step() + " failed for " + FN);
    util::out0(" write_hist: the means of this period are lost");
}

}  // namespace

void write_hist() {
    const Field* fl = fields();
    const double w = step_weight();

    // 1. This step's share of every sum.
    for (int n = 0; n < nfield; ++n) add(fl[n], w);

    // 2. Only the last step of a period writes.
    const int period = period_steps();
    if (period <= 0 || scaglo.itf % period != 0) return;

    util::out0(util::free_line("write output"));
    write_file();

    // 3. Every sum starts afresh, halo included.
    for (int n = 0; n < nfield; ++n)
        if (fl[n].add != Add::kept) setrd(fl[n].sum, static_cast<int>(fl[n].size), 0.0);
}

void prepare_hist() {
    // The period sums are static and zero until their first accumulation;
    // writing the zeros here maps their pages (some 23 MB a process) at
    // start-up instead of at the end of the first step.  Sums that are never
    // added to (and the kept field) are left alone.
    const Field* fl = fields();
    for (int n = 0; n < nfield; ++n)
        if (fl[n].add != Add::kept && fl[n].add != Add::nothing)
            setrd(fl[n].sum, static_cast<int>(fl[n].size), 0.0);
}

bool history_lost() { return lost; }

void stop_for_lost_history() {
    // What can still be saved is saved: the restart set of this step.
    util::out0(util::free_line("write rerun file"));
    std::string set = "breeding writes no restart set";
    if (bred.lbred == 0) {
        write_rerun();
        set = rerun_written()
                  ? "the restart set of step " + std::to_string(scaglo.itf) + " is saved in data/"
                  : "the restart set of this step could not be written";
    }
    const std::string line =
        " write_hist: cannot write " + FN + ": " + lost_cause + "; " + set + ": the run stops";
    util::out0(line);
    util::log(line);
    util::stop(1);
}

}  // namespace io
