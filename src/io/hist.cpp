// History accumulation and the monthly history files "../output/data_YYYYMM.nc":
// 30-day means of the state and the surface fluxes, in the model's orientation
// (longitude fastest).
#include <mpi.h>
#include <pnetcdf.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <string>

#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

using namespace var;

// Work buffers, kept between calls.
double RBF[153600];
double RBFW[157440];
double RMBF[46080];
double TAUP[80 * 48];  // the month-weighted wind stress of the step

std::string FN;
bool hist_ok = true;

// Every failed call is reported with the file it concerns.
void hck(int st, const std::string& what) {
    mpicomm.ierr = st;
    if (st == 0) return;
    hist_ok = false;
    pnetcdferrck(st);
    util::out(" write_hist: " + what + " failed for " + FN);
}

// Whether every process got on without a failure so far.  After a failed
// collective write the file is given up: a further collective write into it
// can hang the parallel I/O layer.
bool all_ok() {
    int mine = hist_ok ? 1 : 0, all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, mpicomm.comm_cart);
    return all == 1;
}

// Weight of one addition: 1 / (30 nday), or, in the first period of a run that
// starts inside a period, 1 / (the number of steps of it that the run makes).
double step_weight() {
    const int period = fullopt.navg * scaglo.nday;
    if (period <= 0) return fullopt.wavg;
    const int first = ((scaglo.itf - 1) / period) * period;  // last step before the period
    if (scaglo.it0 > first && scaglo.it0 < first + period)
        return 1.0 / static_cast<double>(first + period - scaglo.it0);
    return fullopt.wavg;
}

void write_file() {
    auto& m = mpicomm;
    auto& q = pnetcdf2;
    auto& h = histavg;
    hist_ok = true;

    int month = scaglo.iday / 30;
    int year = scaglo.iyear;
    if (month == 0) {
        month = 12;
        year = scaglo.iyear - 1;
    }
    char name[64];
    std::snprintf(name, sizeof name, "../output/data_%04d%02d.nc", year, month);
    FN = name;

    // A full disk is found out before writing: a failed collective write can
    // leave the processes out of step in the parallel I/O layer.
    int room = 1;
    if (m.myid == 0) {
        const double need = 596.0 * 288.0 * 320.0 * 8.0 + 1048576.0;
        struct statvfs v;
        if (statvfs("../output", &v) == 0 &&
            static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize) < need) {
            room = 0;
            util::out(" write_hist: ../output has no room for " + FN +
                      "; the means of this period are lost");
        }
    }
    MPI_Bcast(&room, 1, MPI_INT, 0, m.comm_cart);
    if (room == 0) return;

    int ncid = -1;
    m.ierr = ncmpi_create(m.comm_cart, FN.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, MPI_INFO_NULL,
                          &ncid);
    if (m.ierr != 0) {
        // No file: the collective create failed on every process alike.
        hck(m.ierr, "create");
        util::out(" write_hist: the means of this period are lost");
        return;
    }
    int dc = 0, df = 0, dy = 0, dx = 0, dm = 0;
    auto& N = pnetcdf.NN;
    hck(ncmpi_def_dim(ncid, "level-center", static_cast<MPI_Offset>(N(1)), &dc),
        "define dimension \"level-center\"");
    hck(ncmpi_def_dim(ncid, "level-face", static_cast<MPI_Offset>(N(5)), &df),
        "define dimension \"level-face\"");
    hck(ncmpi_def_dim(ncid, "latitude", static_cast<MPI_Offset>(N(2)), &dy),
        "define dimension \"latitude\"");
    hck(ncmpi_def_dim(ncid, "longitude", static_cast<MPI_Offset>(N(3)), &dx),
        "define dimension \"longitude\"");
    hck(ncmpi_def_dim(ncid, "month", static_cast<MPI_Offset>(N(4)), &dm),
        "define dimension \"month\"");

    enum Kind { C, F, M, S };  // level-center, level-face, month, 2-D
    struct Var {
        const char* name;
        Kind kind;
        const char* units;
        const char* long_name;
    };
    static const Var vars[36] = {
        {"pressure", C, "dyne/cm^2", "Pressure"},
        {"u-velocity", C, "cm/s", "Zonal velocity"},
        {"v-velocity", C, "cm/s", "Meridional velocity"},
        {"temperature", C, "degree C", "Temperature"},
        {"salinity", C, "psu (g/kg)", "Salinity"},
        {"dmx", C, "cm^2/s", "Zonal turbulent viscosity"},
        {"dmy", C, "cm^2/s", "Meridional turbulent viscosity"},
        {"rho", C, "g/cm^3", "Density"},
        {"cfc11", C, nullptr, nullptr},
        {"w-velocity", F, "cm/s", "Vertical velocity"},
        {"hv", F, "cm/s", "Vertical turbulent diffusivity"},
        {"ev", F, "cm/s", "Vertical turbulent viscosity"},
        {"qavg", M, nullptr, nullptr},
        {"taux", S, "dync/cm^2", "Zonal wind stress"},
        {"tauy", S, "dyne/cm^2", "Meridional wind stress"},
        {"lath", S, "Watt/m^2", "Latent heat flux"},
        {"senh", S, "Watt/m^2", "Sensible heat flux"},
        {"qdot2", S, "Watt/m^2", "Net short-wave radiation flux"},
        {"qdot", S, "Watt/m^2", "Total heat flux"},
        {"evapo", S, "kg/m^2/s", "Evaporation mass flux"},
        {"prec", S, "kg/m^2/s", "Total precipitaion flux"},
        {"kpp_src_t", C, "degree C /s", "KPP temperature tendency"},
        {"kpp_src_s", C, "psu(g/kg) /s", "KPP salinity tendency"},
        {"rain", S, "kg/m^2/s", "rain-water mass flux"},
        {"roff", S, "kg/m^2/s", "River-runoff mass flux"},
        {"ioff", S, "kg/m^2/s", "Ice-runoff mass flux"},
        {"melt", S, "kg/m^2/s", "Snowmelt mass flux"},
        {"snow", S, "kg/m^2/s", "Snow mass flux"},
        {"lwup", S, "Watt/m^2", "Upward long-wave radiation heat flux"},
        {"lwdn", S, "Watt/m^2", "Downward long-wave radiation heat flux"},
        {"melth", S, "Watt/m^2", "Ice and snowmelt heat flux"},
        {"snow_F", S, "Watt/m^2", "Snowmelt heat flux"},
        {"ioff_F", S, "Watt/m^2", "Ice-runoff heat flux"},
        {"virtsalt", S, "kg/m^2/s", "Virtual salt mass flux"},
        {"qflx", S, "Watt/m^2", "Total heat flux"},
        {"hblt", S, "cm", "Boundary layer depth"}};

    int id[36];
    for (int n = 0; n < 36; ++n) {
        const Var& v = vars[n];
        int dims[3] = {dx, dy, dc};
        int nd = 3;
        if (v.kind == F) dims[2] = df;
        if (v.kind == M) dims[2] = dm;
        if (v.kind == S) nd = 2;
        id[n] = -1;
        const std::string vn = std::string("\"") + v.name + "\"";
        hck(nc::def_var(ncid, v.name, NC_DOUBLE, nd, dims, &id[n]), "define variable " + vn);
        if (v.units) {
            cnst::Text<50> ut;
            ut.set(v.units);
            const std::string un = ut.trimmed();
            hck(ncmpi_put_att_text(ncid, id[n], "units", static_cast<MPI_Offset>(un.size()),
                                   un.c_str()),
                "attribute \"units\" of " + vn);
            cnst::Text<50> ln;
            ln.set(v.long_name);
            const std::string l = ln.trimmed();
            hck(ncmpi_put_att_text(ncid, id[n], "long_name", static_cast<MPI_Offset>(l.size()),
                                   l.c_str()),
                "attribute \"long_name\" of " + vn);
        }
    }
    hck(ncmpi_enddef(ncid), "end of define mode");
    bool going = all_ok();

    auto& IN = bathyglo.IN;
    auto& IW = bathyglo.IW;
    const double* c3[] = {h.PAVG.data(),   h.UAVG.data(),   h.VAVG.data(), h.TAVG.data(),
                          h.SAVG.data(),   h.DMXAVG.data(), h.DMYAVG.data(), h.RHOAVG.data(),
                          h.CAVG.data()};
    const double* f3[] = {h.WCAVG.data(), h.HVAVG.data(), h.EVAVG.data()};
    const double* s2[] = {h.TAUXAVG.data(),  h.TAUYAVG.data(),  h.LATHAVG.data(),
                          h.SENHAVG.data(),  h.QDOT2AVG.data(), h.QDOTAVG.data(),
                          h.EVAPOAVG.data(), h.PRECAVG.data()};
    const double* s2b[] = {h.RAINAVG.data(),  h.ROFFAVG.data(),  h.IOFFAVG.data(),
                           h.MELTAVG.data(),  h.SNOWAVG.data(),  h.LWUPAVG.data(),
                           h.LWDNAVG.data(),  h.MELTHAVG.data(), h.SNOWFAVG.data(),
                           h.IOFFFAVG.data(), h.SALTAVG.data(),  h.QFLXAVG.data(),
                           h.HBLTAVG.data()};
    auto put = [&](int n, int nd, const std::int64_t* st, const std::int64_t* ct,
                   const double* buf) {
        if (!going) return;
        hck(nc::put_all(ncid, id[n], nd, st, ct, buf),
            std::string("write \"") + vars[n].name + "\"");
        going = all_ok();
        if (!going)
            util::out0(" write_hist: " + FN + " is left incomplete from \"" + vars[n].name +
                       "\" on");
    };
    int n = 0;
    for (const double* f : c3) {
        mtx2vec_c(f, IN.data(), RBF);
        put(n++, 3, q.ISTA3.data(), q.ICNT3.data(), RBF);
    }
    for (const double* f : f3) {
        mtx2vec_f(f, IW.data(), RBFW);
        put(n++, 3, q.ISTA3.data(), q.ICNTW.data(), RBFW);
    }
    mtx2rvec2(climatglo.QAVG.data(), RMBF, 80, 48, 80, 48, 12, 0, 0);
    put(n++, 3, q.ISTAM.data(), q.ICNTM.data(), RMBF);
    for (const double* f : s2) {
        mtx2rvec2(f, RBF, 80, 48, 80, 48, 1, 0, 0);
        put(n++, 2, q.ISTAM.data(), q.ICNTM.data(), RBF);
    }
    mtx2vec_c(h.KPPTAVG.data(), IN.data(), RBF);
    put(n++, 3, q.ISTA3.data(), q.ICNT3.data(), RBF);
    mtx2vec_c(h.KPPSAVG.data(), IN.data(), RBF);
    put(n++, 3, q.ISTA3.data(), q.ICNT3.data(), RBF);
    for (const double* f : s2b) {
        mtx2rvec2(f, RBF, 80, 48, 80, 48, 1, 0, 0);
        if (n == 35)
            put(n++, 2, q.ISTA2.data(), q.ICNT2.data(), RBF);
        else
            put(n++, 2, q.ISTAM.data(), q.ICNTM.data(), RBF);
    }
    hck(ncmpi_close(ncid), "close");
}

}  // namespace

void write_hist() {
    auto& h = histavg;
    auto& b = bglo;
    auto& s = scaglo;
    const double w = step_weight();

    // 1. This step's share of every sum.
    timeavg(b.P.data(), h.PAVG.data(), 40, w);
    timeavg(b.U2.data(), h.UAVG.data(), 40, w);
    timeavg(b.V2.data(), h.VAVG.data(), 40, w);
    timeavg(b.T2.data(), h.TAVG.data(), 40, w);
    timeavg(b.S2.data(), h.SAVG.data(), 40, w);
    timeavg(filterglo.DMX.data(), h.DMXAVG.data(), 40, w);
    timeavg(filterglo.DMY.data(), h.DMYAVG.data(), 40, w);
    timeavg(b.RHO.data(), h.RHOAVG.data(), 40, w);
    timeavg(b.C2.data(), h.CAVG.data(), 40, w);
    timeavg(&vmix_source.KPP_SRC(1, 1, 1, 1), h.KPPTAVG.data(), 40, w);
    timeavg(&vmix_source.KPP_SRC(1, 1, 1, 2), h.KPPSAVG.data(), 40, w);
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i)
            h.HBLTAVG(i - 1, j - 1) = w * vmix_source.HBLT(i, j) + h.HBLTAVG(i - 1, j - 1);

    // The surface stress of the step: the month-weighted climatology.
    const auto& k = klimatglo;
    auto& ws = windsglo;
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i)
            TAUP[(i - 1) + 80 * (j - 1)] = k.WGT1 * ws.TAUX(i, j, k.MON1) +
                                           k.WGT2 * ws.TAUX(i, j, k.MON2);
    timeavg_2d(TAUP, h.TAUXAVG.data(), w);
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i)
            TAUP[(i - 1) + 80 * (j - 1)] = k.WGT1 * ws.TAUY(i, j, k.MON1) +
                                           k.WGT2 * ws.TAUY(i, j, k.MON2);
    timeavg_2d(TAUP, h.TAUYAVG.data(), w);
    timeavg_2d(heatglo.lath.data(), h.LATHAVG.data(), w);
    timeavg_2d(heatglo.senh.data(), h.SENHAVG.data(), w);
    timeavg_2d(heatglo.QDOT2.data(), h.QDOT2AVG.data(), w);
    timeavg_2d(heatglo.QDOT.data(), h.QDOTAVG.data(), w);
    timeavg_2d(evapglo.EVAPO.data(), h.EVAPOAVG.data(), w);
    timeavg_2d(evapglo.PREC.data(), h.PRECAVG.data(), w);
    auto& o = outprec;
    timeavg_2d(o.rain.data(), h.RAINAVG.data(), w);
    timeavg_2d(o.roff.data(), h.ROFFAVG.data(), w);
    timeavg_2d(o.ioff.data(), h.IOFFAVG.data(), w);
    timeavg_2d(o.melt.data(), h.MELTAVG.data(), w);
    timeavg_2d(o.snow.data(), h.SNOWAVG.data(), w);
    timeavg_2d(o.lwup.data(), h.LWUPAVG.data(), w);
    timeavg_2d(o.lwdn.data(), h.LWDNAVG.data(), w);
    timeavg_2d(o.melth.data(), h.MELTHAVG.data(), w);
    timeavg_2d(o.snow_F.data(), h.SNOWFAVG.data(), w);
    timeavg_2d(o.ioff_F.data(), h.IOFFFAVG.data(), w);
    timeavg_2d(evapglo.SALT.data(), h.SALTAVG.data(), w);
    auto& W = cgridglo.W;
    for (int kk = 1; kk <= 41; ++kk)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) h.WCAVG(i, j, kk) = w * W(i, j, kk) + h.WCAVG(i, j, kk);
    for (int kk = 2; kk <= 40; ++kk)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                h.EVAVG(i, j, kk) = w * b.EV(i - 1, j - 1, kk - 1) + h.EVAVG(i, j, kk);
                h.HVAVG(i, j, kk) = w * b.HV(i - 1, j - 1, kk - 1) + h.HVAVG(i, j, kk);
            }

    // 2. Only the last step of a 30-day period writes.
    const int period = fullopt.navg * s.nday;
    if (period <= 0 || s.itf % period != 0) return;

    util::out0(util::free_line("write output"));
    write_file();

    // 3. Every sum starts afresh, halo included.
    double* t3[] = {h.PAVG.data(), h.UAVG.data(), h.VAVG.data(), h.TAVG.data(),
                    h.SAVG.data(), h.CAVG.data()};
    for (double* f : t3) setrd(f, 82 * 50 * 40, 0.0);
    setrd(h.WCAVG.data(), 82 * 50 * 41, 0.0);
    setrd(h.HVAVG.data(), 82 * 50 * 41, 0.0);
    setrd(h.EVAVG.data(), 82 * 50 * 41, 0.0);
    setrd(h.DMXAVG.data(), 82 * 50 * 40, 0.0);
    setrd(h.DMYAVG.data(), 82 * 50 * 40, 0.0);
    setrd(h.RHOAVG.data(), 82 * 50 * 40, 0.0);
    double* t2[] = {h.TAUXAVG.data(),  h.TAUYAVG.data(),  h.LATHAVG.data(), h.SENHAVG.data(),
                    h.QDOT2AVG.data(), h.QDOTAVG.data(),  h.EVAPOAVG.data(), h.PRECAVG.data(),
                    h.RAINAVG.data(),  h.ROFFAVG.data(),  h.IOFFAVG.data(), h.MELTAVG.data(),
                    h.SNOWAVG.data(),  h.LWUPAVG.data(),  h.LWDNAVG.data(), h.MELTHAVG.data(),
                    h.SNOWFAVG.data(), h.IOFFFAVG.data(), h.SALTAVG.data(), h.QFLXAVG.data(),
                    h.HBLTAVG.data()};
    for (double* f : t2) setrd(f, 80 * 48, 0.0);
    // The two mixing tendencies too, or each mean would carry all earlier ones.
    setrd(h.KPPTAVG.data(), 82 * 50 * 40, 0.0);
    setrd(h.KPPSAVG.data(), 82 * 50 * 40, 0.0);
}

}  // namespace io
