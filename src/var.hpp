// The shared records of the model: plain structs with their members in a
// fixed order, one global each.  Static storage: everything starts at zero.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <cstdio>

#include "cnst.hpp"

namespace var {

using i2 = std::int16_t;
using i4 = std::int32_t;
using i8 = std::int64_t;

// ---------------------------------------------------------------- run control
// Units: cgs throughout (cm, s, g/cm^3, dyne/cm^2); surface heat fluxes W/m^2.
struct Controglo {
    double evap, qsum, olde, oldq;  // carried through the restart file
    // dt: time step, s (the whole leapfrog interval); g: gravity, cm/s^2; dm0:
    // background lateral viscosity, cm^2/s; drag: bottom drag (no unit); fltw:
    // time-filter strength; daodt: time steps per day
    double dt, tlz, b, g, dm0, de0, dmz0, rzmx, drag, fltw, sum5y, daodt;
    i4 ktrm, mvi, mxit, isav, mxsav, lrstrt, lopen, lmovi, lfsrf, lsolver;  // mxit: last step
    double rawf;  // time-filter alpha
    i4 lprecon;
};
// The values of controglo.lsolver: the solver of the surface-pressure loop.
enum class Solver : i4 { marching = 1, bicgstab = 2 };
struct Scaglo {
    // odt: factor of the solution in the surface-pressure update; days: model
    // time, days; qfac: heat-flux factor, W/m^2 per degree C per step
    double odt, prn, days, orzmx, ofltw, qfac;
    // iday: completed days of the 360-day year; iyear from 1; itf: the step;
    // it0: the step the loop starts after; nday: whole steps per day
    i4 iday, iyear, itf, it0, nday, nwet;
};
struct Title {
    cnst::Text<5> case_;     // netCDF name "case"
    cnst::Text<63> describ;
};
struct Klimatglo {
    double WGT2, WGT1;  // weights of the next and the current month (no unit)
    i4 MON2, MON1;      // next and current month, 1..12
};
struct Fullopt {
    i4 navg;      // averaging period, days (cnst::calendar.navg)
    double wavg;  // weight of one step in a period mean
};
struct Timer {
    cnst::Array<double, cnst::D<1, 10>> timer;  // wall-clock accumulators, s
};
// The slots of timer.
inline constexpr int slot_loop = 1;         // total wall time of the step loop
inline constexpr int slot_comm = 3;         // communication time of the steps
inline constexpr int slot_correction = 4;   // surface-pressure correction loops
inline constexpr int slot_march_comm = 5;   // communication inside the marching solver
inline constexpr int slot_solve = 6;        // duration of the last solve
inline constexpr int slot_solve_start = 7;  // clock at the start of the solve
inline constexpr int slot_march_start = 8;  // clock at the start of a marching communication
inline constexpr int slot_mark = 9;         // clock at the start of the current timed interval
inline constexpr int slot_last = 10;        // clock of the last bookkeeping of the step loop

// ---------------------------------------------------------------- grid
struct Metricglo {
    // A: wet area of each level, cm^2; YDEG, XDEG: degrees; DX, DY: cm; ODX,
    // ODY, ODYV: 1/cm; CSV, OCS: cosine of latitude and its inverse (no unit)
    cnst::Array<double, cnst::DK> A;
    cnst::Array<double, cnst::DJ> y, yv, yvdeg, YDEG;
    cnst::Array<double, cnst::DI> XDEG;
    cnst::Array<double, cnst::DJ> cs;
    cnst::Array<double, cnst::D<1, 49>> CSV;
    cnst::Array<double, cnst::DJ> OCS;
    cnst::Array<double, cnst::D<1, 49>> ocsv;
    cnst::Array<double, cnst::DJ> DX;
    cnst::Array<double, cnst::D<1, 49>> dxv;
    cnst::Array<double, cnst::DJ> ODX;
    cnst::Array<double, cnst::D<1, 49>> odxv;
    cnst::Array<double, cnst::DJ> DY;
    cnst::Array<double, cnst::D<1, 49>> dyv;
    cnst::Array<double, cnst::DJ> ODY;
    cnst::Array<double, cnst::D<1, 49>> ODYV;
};
struct Zfsglo {
    // depths, cm, downward: Z(2k - 1) top face, Z(2k) centre of level k
    cnst::Array<double, cnst::D<1, 81>> Z;
    cnst::Array<double, cnst::DK> ODZ;  // 1 / level thickness, 1/cm
    // 1 / distance between the centres of levels k - 1 and k, 1/cm
    cnst::Array<double, cnst::DKW> ODZW;
};
struct Bathyglo {
    cnst::Array<i2, cnst::DI, cnst::DJ> KB;
    cnst::Array<i2, cnst::D<0, 83>, cnst::DJ> IU0;
    cnst::Array<i2, cnst::DI, cnst::D<0, 50>> IV0;
    cnst::Array<i2, cnst::DI, cnst::DJ, cnst::DK> IN;
    cnst::Array<i2, cnst::D<0, 83>, cnst::DJ, cnst::DK> IU;
    cnst::Array<i2, cnst::DI, cnst::D<0, 50>, cnst::DK> IV;
    cnst::Array<i2, cnst::DI, cnst::DJ, cnst::DKW> IW;
};

// ---------------------------------------------------------------- state
// Levels: 1 old (n - 1), LF middle (n), 2 new (n + 1).  Velocities cm/s,
// temperature degree C, salinity psu, the third tracer without a unit.
struct Bglo {
    cnst::Tile3 RHO;    // in-situ density, g/cm^3
    cnst::Tile2 PX, PY; // pressure differences at the centres of the level in hand, dyne/cm^2
    cnst::Tile3 U1, U2, V1, V2, S1, S2, T1, T2;
    cnst::Tile2 P0;     // surface pressure, dyne/cm^2
    cnst::Tile3 P, ULF, VLF, SLF, TLF;  // P: hydrostatic pressure, dyne/cm^2
    cnst::Int3W EV, HV;  // vertical viscosity and diffusivity times ODZW and IW, cm/s
    cnst::Array<double, cnst::DJI> F, TANPHI;  // Coriolis parameter, 1/s; metric factor, 1/cm
    cnst::Tile3 C1, C2, CLF;
};
struct Cgridglo {
    cnst::Tile3 U, V;  // east- and north-face transport velocities, cm/s
    cnst::Tile3W W;    // vertical velocity on the top face of level k, cm/s
};

// ---------------------------------------------------------------- forcing
struct Windsglo {
    // monthly wind stress, dyne/cm^2
    cnst::Array<double, cnst::DII, cnst::DJI, cnst::DM> TAUX, TAUY;
};
struct Windmxglo {
    cnst::Array<double, cnst::DK39> VBK, HBK;  // background vertical viscosity, diffusivity, cm^2/s
};
struct Heatglo {
    cnst::Int2 lath, senh, QDOT, QDOT2;  // W/m^2
};
struct Evapglo {
    cnst::Int2 EVAPO, PREC, SALT;  // kg/m^2/s
};
struct Outprec {
    // mass fluxes kg/m^2/s (rain .. snow), heat fluxes W/m^2 (lwup .. ioff_F)
    cnst::Int2 rain, roff, ioff, melt, snow, lwup, lwdn, melth, snow_F, ioff_F;
};
struct Climatglo {
    cnst::Int2 TNUDGE;  // surface restoring change since the month end, degree C
    // monthly heat flux as degree C per step
    cnst::Array<double, cnst::DII, cnst::DJI, cnst::DM> QAVG;
    // monthly climatology, degree C, psu
    cnst::Array<double, cnst::DI, cnst::DJ, cnst::DK, cnst::DM> TCLIS, SCLIS;
    cnst::Array<i4, cnst::DM> NSOMBO;  // weight of the running mean QAVG of each month
    cnst::Tile3 TCLIM, SCLIM;    // annual means, degree C, psu
};
struct Nudging {
    cnst::Tile3W HMEAN_NUDGE;     // weight of the 3-D restoring (no unit)
    cnst::Tile2 T_NUDGE, S_NUDGE; // weights of the surface restoring, 1/step
};
struct Filterglo {
    cnst::Tile3 DMX, DMY;  // lateral viscosity on east and north faces, cm^2/s
};
struct Tauglo {
    cnst::Int3W ADD;  // extra vertical viscosity, cm^2/s
};
struct Tavgglo {
    cnst::Tile2 pbar, pvar, xbar, ucli, vcli, rmsv;
};

// ---------------------------------------------------------------- work
using FluxX = cnst::Array<double, cnst::D<1, 81>, cnst::DJI>;          // element (m, j - 1)
using FluxY = cnst::Array<double, cnst::DII, cnst::D<1, 49>>;          // element (i - 1, m)
using FluxZ = cnst::Array<double, cnst::DII, cnst::DJI, cnst::D<1, 2>>;  // (i - 1, j - 1, slot)
struct Flxglo {
    FluxX UX; FluxY UY; FluxZ UZ;
    FluxX VX; FluxY VY; FluxZ VZ;
    FluxX SX; FluxY SY; FluxZ SZ;
    FluxX TX; FluxY TY; FluxZ TZ;
    FluxX CFCX; FluxY CFCY; FluxZ CFCZ;
};
struct Blank {
    cnst::Array<double, cnst::D<0, 82>, cnst::DJ> XP;
    cnst::Array<double, cnst::DI, cnst::D<0, 50>> YP;
    cnst::Array<double, cnst::D<1, 81>, cnst::DJ> DHX;
    cnst::Array<double, cnst::DI, cnst::D<1, 49>> DHY;
};
struct Scratchglo {
    cnst::Array<double, cnst::DI, cnst::DJ, cnst::D<1, 42>> SCR;
};
// Marching-solver chunk depth: the gathered row of 320 values is shared out in
// six chunks of 54 (the last padded with zeros), so every value takes part.
inline constexpr int nchunk = 54;
// The five coefficients of the surface-pressure operator and the five factors
// of its preconditioner are arrays of one shape, each given a type of its own
// (the same storage and accessor) so that two of them passed in each other's
// place do not compile.  The tag is only a name.
template <int Tag, class Base = cnst::Int2>
struct Distinct : Base {};
using CoefAL = Distinct<1>;  // west
using CoefAB = Distinct<2>;  // south
using CoefAC = Distinct<3>;  // centre
using CoefAR = Distinct<4>;  // east
// north, element (i - 1, j)
using CoefAT = Distinct<5, cnst::Array<double, cnst::DII, cnst::D<1, 49>>>;
using FactorCL = Distinct<6>;
using FactorCB = Distinct<7>;
using FactorCC = Distinct<8>;
using FactorCR = Distinct<9>;
using FactorCT = Distinct<10>;
struct Sevp {
    cnst::Array<double, cnst::D<1, nchunk>, cnst::DI, cnst::D<1, 72>> RINV;
    cnst::Array<double, cnst::D<1, nchunk>, cnst::DI, cnst::D<1, 71>> RINV1;
    cnst::Array<double, cnst::DI, cnst::D<1, 12>> DUM0;
    cnst::Array<double, cnst::D<1, nchunk>> EPART;
    cnst::Array<double, cnst::DI> DUM2;
    cnst::Array<double, cnst::D<1, 6 * nchunk>> EALL;  // 1..320 global values, zero-padded to 324
    cnst::Tile2 X;
    CoefAL AL;
    CoefAB AB;
    CoefAC AC;
    CoefAR AR;
    CoefAT AT;
    cnst::Int2 S;
    cnst::Array<i4, cnst::D<1, 12>> IE;
    FactorCL cl;
    FactorCB cb;
    FactorCC cc;
    FactorCR cr;
    FactorCT ct;
};
struct Bicg {
    cnst::Tile2 R, RES0, PV, APV, SV, ASV, MPV, MSV;
};
struct VmixSource {
    cnst::Array<double, cnst::DI, cnst::DJ, cnst::D<1, 2>> STF, SMFT;
    cnst::Tile2 SHF_QSW;
    cnst::Array<double, cnst::DI, cnst::DJ, cnst::DK, cnst::D<1, 2>> TRCR;
    cnst::Tile3 TRANSMITTED;
    cnst::Array<double, cnst::DI, cnst::DJ, cnst::DK, cnst::D<1, 2>> KPP_SRC;
    cnst::Tile2 HBLT;
};
// The period sums of the history file, in the units of their sources.
struct Histavg {
    cnst::Tile3 PAVG, UAVG, VAVG, TAVG, CAVG, SAVG;
    cnst::Tile3W WCAVG, EVAVG, HVAVG;
    cnst::Tile3 DMXAVG, DMYAVG, RHOAVG;
    cnst::Int2 TAUXAVG, TAUYAVG, LATHAVG, SENHAVG, QDOT2AVG, QDOTAVG, EVAPOAVG, PRECAVG;
    cnst::Tile3 KPPTAVG, KPPSAVG;
    cnst::Int2 RAINAVG, ROFFAVG, IOFFAVG, MELTAVG, SNOWAVG, LWUPAVG, LWDNAVG, MELTHAVG,
        SNOWFAVG, IOFFFAVG, SALTAVG, QFLXAVG, HBLTAVG;
};
struct Bred {
    i4 lbred;
    cnst::Array<i2, cnst::DII, cnst::DJI> IBRED;
    double bnorm1, bnorm2, bnorml;
};

// ---------------------------------------------------------------- carried quantities
// The five quantities the leapfrog carries, one row each, in the order of the
// restart set: their three time levels in bglo, their three flux arrays in
// flxglo, the terms where their equations differ, and their restart names.
// Every loop over the carried quantities reads this table; a further tracer
// is a row here (its members in bglo and flxglo) and the code of its sources.
enum class Carried { u, v, T, S, C };
inline constexpr int ncarried = 5;

// Lateral mixing coefficient: momentum DMX, DMY; tracers DHX, DHY.
enum class Lateral { momentum, tracer };
// Vertical mixing term of the bottom-face flux, dq = X1(k + 1) - X1(k), mw = IW(k + 1):
// viscosity (dq * EV) * mw; salinity ((HV * 0.1) * dq) * mw; diffusivity (dq * HV) * mw.
enum class Vertical { viscosity, salinity, diffusivity };
// Pressure term of the leapfrog update: u adds PX inside the east term, v adds
// ODY * PY after the north term, tracers none.
enum class Pressure { none, east, north };

struct RestartName {
    const char* file;  // field file "data/<file>..."
    const char* var;   // its variable
};
struct CarriedRow {
    Carried id;
    cnst::Tile3 Bglo::*X1;   // old level n - 1
    cnst::Tile3 Bglo::*X2;   // new level n + 1
    cnst::Tile3 Bglo::*XLF;  // middle level n
    FluxX Flxglo::*FX;
    FluxY Flxglo::*FY;
    FluxZ Flxglo::*FZ;
    Lateral lateral;
    Vertical vertical;
    Pressure pressure;
    cnst::Tile3 Climatglo::*climatology;  // annual mean of a climatological tracer, else none
    RestartName restart[3];         // levels 1, 2, LF
};

inline constexpr CarriedRow carried[ncarried] = {
    {Carried::u, &Bglo::U1, &Bglo::U2, &Bglo::ULF, &Flxglo::UX, &Flxglo::UY, &Flxglo::UZ,
     Lateral::momentum, Vertical::viscosity, Pressure::east, nullptr,
     {{"u1", "u1"}, {"u2", "u2"}, {"ul", "ulf"}}},
    {Carried::v, &Bglo::V1, &Bglo::V2, &Bglo::VLF, &Flxglo::VX, &Flxglo::VY, &Flxglo::VZ,
     Lateral::momentum, Vertical::viscosity, Pressure::north, nullptr,
     {{"v1", "v1"}, {"v2", "v2"}, {"vl", "vlf"}}},
    {Carried::T, &Bglo::T1, &Bglo::T2, &Bglo::TLF, &Flxglo::TX, &Flxglo::TY, &Flxglo::TZ,
     Lateral::tracer, Vertical::diffusivity, Pressure::none, &Climatglo::TCLIM,
     {{"t1", "t1"}, {"t2", "t2"}, {"tl", "tlf"}}},
    {Carried::S, &Bglo::S1, &Bglo::S2, &Bglo::SLF, &Flxglo::SX, &Flxglo::SY, &Flxglo::SZ,
     Lateral::tracer, Vertical::salinity, Pressure::none, &Climatglo::SCLIM,
     {{"s1", "s1"}, {"s2", "s2"}, {"sl", "slf"}}},
    {Carried::C, &Bglo::C1, &Bglo::C2, &Bglo::CLF, &Flxglo::CFCX, &Flxglo::CFCY, &Flxglo::CFCZ,
     Lateral::tracer, Vertical::diffusivity, Pressure::none, nullptr,
     {{"c1", "c1"}, {"c2", "c2"}, {"cl", "clf"}}},
};
// The row of a quantity.
constexpr const CarriedRow& carried_row(Carried q) { return carried[static_cast<int>(q)]; }
static_assert([] {
    for (int n = 0; n < ncarried; ++n)
        if (static_cast<int>(carried[n].id) != n) return false;
    return true;
}());

// ---------------------------------------------------------------- process grid
struct Mpicomm {
    MPI_Comm comm_cart, comm_2d, comm_x, comm_y;
    i4 myid, myid_x, myid_y;
    i4 nbr_n, nbr_e, nbr_s, nbr_w;
    MPI_Datatype type3d_ew, type3d_ns, type2d_ew, type2d_ns;
    i4 jv_start, jv_end;
    i4 ierr;
    cnst::Array<i4, cnst::D<1, 14>> NPX, NPY;
    MPI_Status istatus;
};
struct MpiVtype {
    cnst::Array<MPI_Datatype, cnst::D<1, 8>> mpi_vtype;
};
// The slots of mpi_vtype (vectors of doubles: count, block length, stride).
// A column type takes one i-column, a row type one j-row, used with count 1
// from the address of the column's or row's first element.
inline constexpr int vt_col2d_r4 = 1;  // (50, 1, 82): column of an 82 x 50 plane
inline constexpr int vt_row2d_r4 = 2;  // (1, 82, 50): row of an 82 x 50 plane
inline constexpr int vt_col3d = 3;     // (2000, 1, 82): column of an 82 x 50 x 40 field
inline constexpr int vt_row3d = 4;     // (40, 82, 4100): row of it, all levels
inline constexpr int vt_col2d_r8 = 5;  // (50, 1, 82): column of an 82 x 50 plane
inline constexpr int vt_row2d_r8 = 6;  // (1, 82, 4100): row of an 82 x 50 plane
inline constexpr int vt_col83 = 7;     // (50, 1, 83): column of the 83 x 50 plane XP
inline constexpr int vt_row83 = 8;     // (1, 82, 4182): row of 82 values of YP
struct Grdglo {
    cnst::Text<7> rsuffix;
};
struct Pnetcdf {
    cnst::Array<i8, cnst::D<1, 6>> NN;
    cnst::Array<i8, cnst::D<1, 3>> KSTA3, KCNT3, KSTAM, KCNTM;
    cnst::Array<i8, cnst::D<1, 2>> KSTA2, KCNT2;
    i8 KSTA1, KCNT1;
};
struct Pnetcdf2 {
    cnst::Array<i8, cnst::D<1, 3>> ISTA3, ICNT3, ISTAM, ICNTM;
    cnst::Array<i8, cnst::D<1, 2>> ISTA2, ICNT2;
    cnst::Array<i8, cnst::D<1, 3>> ICNTW;
};

// ---------------------------------------------------------------- the records
inline Controglo controglo;
inline Scaglo scaglo;
inline Title title;
inline Klimatglo klimatglo;
inline Fullopt fullopt;
inline Timer timer;
inline Metricglo metricglo;
inline Zfsglo zfsglo;
inline Bathyglo bathyglo;
inline Bglo bglo;
inline Cgridglo cgridglo;
inline Windsglo windsglo;
inline Windmxglo windmxglo;
inline Heatglo heatglo;
inline Evapglo evapglo;
inline Outprec outprec;
inline Climatglo climatglo;
inline Nudging nudging;
inline Filterglo filterglo;
inline Tauglo tauglo;
inline Tavgglo tavgglo;
inline Flxglo flxglo;
inline Blank blank;
inline Scratchglo scratchglo;
inline Sevp sevp;
inline Bicg bicg;
inline VmixSource vmix_source;
inline Histavg histavg;
inline Bred bred;
inline Mpicomm mpicomm;
inline MpiVtype mpi_vtype;
inline Grdglo grdglo;
inline Pnetcdf pnetcdf;
inline Pnetcdf2 pnetcdf2;

// Variables of the unit.
inline cnst::Array<i4, cnst::D<1, 2>> ijlo, ijhi;
inline double dtmp;
inline cnst::Text<30> sys1;
inline cnst::Text<22> sys2;

// The per-process log file (unit 14), open from start-up to the end of the run.
inline std::FILE* log14 = nullptr;

}  // namespace var
