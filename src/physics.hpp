// Ocean physics: KPP vertical mixing, short-wave profile, wind stress,
// Smagorinsky viscosity.
#pragma once

#include <cstdint>
#include <string>

#include "cnst.hpp"

namespace physics {

void kppglo();                          // KPP mixing coefficients, every fifth step
void kppsrcglo(double* T2, double* S2); // KPP non-local tendencies, every step
void smagglo();                         // Smagorinsky viscosity, every fourth step
// Surface wind stress on level 1 of u, v (addresses of element (1, 1, 1)).
void windglo(double* u, double* v, const double& days, const double& dt, const double& odz1);

// ---------------------------------------------------------------- KPP scheme
// Shapes of the scheme's arrays (whole tile, halo included).
using KppCoef = cnst::Array<double, cnst::DI, cnst::DJ, cnst::D<0, 41>>;  // VISC: bottom face of level k
using KppDiff = cnst::Array<double, cnst::DI, cnst::DJ, cnst::D<0, 41>, cnst::D<1, 2>>;  // VDC: 1 T, 2 S
using KppTrc = cnst::Array<double, cnst::DI, cnst::DJ, cnst::DK, cnst::D<1, 2>>;  // TRCR, KPP_SRC
using KppSfc = cnst::Array<double, cnst::DI, cnst::DJ, cnst::D<1, 2>>;  // STF, SMFT
using KppLevel = cnst::Array<std::int32_t, cnst::DI, cnst::DJ>;         // KBL

// Constants of the scheme, single-precision values where the scheme has them so.
inline constexpr double kpp_vonkar = cnst::sp(0.4f);    // von Karman constant
inline constexpr double kpp_epsilon = cnst::sp(0.1f);   // surface-layer share of the boundary layer
inline constexpr double kpp_eps = cnst::sp(1.0e-10f);   // keeps a division finite
inline constexpr double kpp_grav = cnst::sp(980.6f);    // gravity, cm/s^2
inline constexpr double kpp_zeta_m = cnst::sp(-0.2f);   // stability limit, momentum scale
inline constexpr double kpp_zeta_s = -1.0;              // stability limit, scalar scale
inline constexpr double kpp_a_m = cnst::sp(1.26f);      // convective momentum scale
inline constexpr double kpp_c_m = cnst::sp(8.38f);
inline constexpr double kpp_a_s = cnst::sp(-28.86f);    // convective scalar scale
inline constexpr double kpp_c_s = cnst::sp(98.96f);
inline constexpr double kpp_ri0 = cnst::sp(0.8f);       // Richardson number where shear mixing ends
inline constexpr double kpp_nu0 = 50.0;                 // shear mixing at Ri <= 0, cm^2/s

// Constants and level geometry of the scheme, rebuilt by init_vmix_kpp.
inline cnst::Tile3 bckgrnd_vdc;               // background diffusivity, cm^2/s
inline cnst::Tile3 bckgrnd_vvc;               // background viscosity, cm^2/s
inline cnst::Array<double, cnst::D<0, 41>> zgrid;  // level centre depths, negative, cm
inline cnst::Array<double, cnst::D<0, 41>> hwide;  // level thicknesses, cm
inline double vtc = 0.0;                      // unresolved-shear constant
inline double cg = 0.0;                       // non-local transport constant
inline cnst::Array<double, cnst::DK> ricr = [] {  // critical bulk Richardson numbers
    cnst::Array<double, cnst::DK> r{};
    for (double& x : r) x = cnst::sp(0.3f);
    return r;
}();
void init_vmix_kpp();

// Equation of state of the scheme: pressure (bars) of a depth in metres; the
// 25-term density (g/cm^3) of temperature T (deg C) and salinity S (psu x 0.001)
// at p decibars with optional derivatives; `state` does a level plane at the
// pressure of level kk (each result pointer may be null).
double pressure(double depth_m);
void eos_point(double T, double S, double p, double* rho, double* drhodt, double* drhods);
void state(int k, int kk, const double* TEMP, const double* SALT, double* RHOOUT,
           double* RHOFULL, double* RHO_T, double* RHO_S);
void buoydiff(cnst::Tile3& DBLOC, cnst::Tile3& DBSFC, const KppTrc& TRCR);

// Interior mixing: shear instability (with background) and double diffusion.
void ri_iwmix(const cnst::Tile3& DBLOC, KppCoef& VISC, KppDiff& VDC, const cnst::Tile3& UUU,
              const cnst::Tile3& VVV);
void ddmix(KppDiff& VDC, const KppTrc& TRCR);

// Boundary layer: depth, its smoothing, velocity scales, profiles.
void bldepth(const cnst::Tile3& TRANSMITTED, const cnst::Tile3& DBLOC, const cnst::Tile3& DBSFC,
             const KppTrc& TRCR, const cnst::Tile3& UUU, const cnst::Tile3& VVV,
             const KppSfc& STF, const cnst::Tile2& SHF_QSW, cnst::Tile2& HBLT,
             cnst::Tile2& USTAR, cnst::Tile2& BFSFC, cnst::Tile2& STABLE, KppLevel& KBL,
             const KppSfc* SMF, const KppSfc* SMFT);
void smooth_hblt(cnst::Tile2& HBLT, KppLevel& KBL);
void wscale(const cnst::Tile2& SIGMA, const cnst::Tile2& HBL, const cnst::Tile2& USTAR,
            const cnst::Tile2& BFSFC, int mode, cnst::Tile2& WM, cnst::Tile2& WS);
void blmix(KppCoef& VISC, KppDiff& VDC, const cnst::Tile2& HBLT, const cnst::Tile2& USTAR,
           const cnst::Tile2& BFSFC, const cnst::Tile2& STABLE, const KppLevel& KBL,
           cnst::Tile3& GHAT);
// The cubic shape of the boundary-layer profile, sigma * P(sigma): G(1) = gat1,
// G'(1) = dat1.
inline double kpp_shape_p(double s, double gat1, double dat1) {
    return s * (((s - 2.0) + (3.0 - s * 2.0) * gat1) + (s - 1.0) * dat1) + 1.0;
}

// The scheme's entry: coefficients at the bottom face of every level, the
// non-local tendency and (into vmix_source.HBLT) the boundary-layer depth.
void vmix_coeffs_kpp(const cnst::Mask3& KMASK, const cnst::Tile3& TRANSMITTED, KppTrc& KPP_SRC,
                     KppDiff& VDC, cnst::Tile3& VVC, const KppTrc& TRCR, const cnst::Tile3& UUU,
                     const cnst::Tile3& VVV, const cnst::Tile3& RHOIN, const KppSfc& STF,
                     const cnst::Tile2& SHF_QSW, double convect_diff, double convect_visc,
                     const KppSfc* SMF, const KppSfc* SMFT);

// Short-wave absorption profile of each column (and, with lheat != 0, heating
// of the temperature field through it with a global budget line).
void qvolumeglo(double* TEMP, cnst::Tile3& PROFILE, int lheat);

// Parts of kppglo that need no exchange: the scheme's surface forcing from the
// heat-flux and wind-stress records, and the interface coefficients EV, HV from
// the scheme's viscosity and temperature diffusivity.
void kpp_forcing();
void kpp_interface_coeffs(const cnst::Tile3& VVC, const KppDiff& VDC);

// ---- Routines the running model does not call.

// Richardson-number vertical mixing: EV and HV of every interior interface.
void pp82glo();
void pp82glonew();

// Direct surface fluxes on level 1 of a tile field (address of element (1, 1, 1)).
void salsurfglo(double* S);
void qsurfglo(double* T);

// CFC-11 air-sea gas exchange.  Fields by the address of element (1, 1, 1) of
// an 82 x 50 x (levels) tile field; level 1 is used.  Collective.
void cfcsurf(double* C, const double* T, const double* S, double DAYS, double DT, double ODZ1);
void sol_cfc(double PT, double PS, int KN, double& SOL);  // KN 11 or 12
void sc_cfc(double T, int KN, double& SC);
// PNORTH, PSOUTH (1..NTRAC), RLAT (IMAX, JMAX), CFCATM (IMAX, JMAX, NTRAC).
void cfc_interp(int NTRAC, const double* PNORTH, const double* PSOUTH, const double* RLAT,
                int IMAX, int JMAX, double* CFCATM);
// Yearly atmospheric history "data/cfc1112_new.atm": YEAR (1..NMAX), P11 and
// P12 (1..NMAX, 1..NHEM).  Stops every process on a missing or short file.
void read_cfcatm(int NHEM, int IFIRST, int NMAX, double* YEAR, double* P11, double* P12);
// The reading itself, without output or communication: fills rows IFIRST..
// and returns the number of data records read; on a fault `err` says why.
int parse_cfcatm(const std::string& path, int IFIRST, int NMAX, double* YEAR, double* P11,
                 double* P12, std::string& err);

// Saved state of the CFC-11 exchange, carried from call to call.
struct Cfcsurf_save {
    bool FIRST_CALL = true;
    cnst::Array<double, cnst::DII, cnst::DJI, cnst::DM> FICE, XKW, PATM;
    cnst::Array<double, cnst::D<1, 99>> YEAR;
    cnst::Array<double, cnst::D<1, 99>, cnst::D<1, 2>> P11, P12;
    cnst::Array<double, cnst::DII, cnst::DJI> RLAT;
    cnst::Array<double, cnst::DII, cnst::DJI, cnst::D<1, 2>> CFCATM;
    cnst::Array<double, cnst::D<1, 2>> PNORTH, PSOUTH;
    double DAY0;
    int INDX1, INDX2, MONTH;
    double STMAX, SSMAX, CMAX, CFCMAX, KWMAX, SCMAX, ALPHAMAX, XKWMAX;
    double STMIN, SSMIN, CMIN, CFCMIN, KWMIN, SCMIN, ALPHAMIN, XKWMIN;
};
inline Cfcsurf_save cfcsurf_save;
struct Cfc_interp_save {
    cnst::Array<double, cnst::D<1, 40000>> XINTP;
    int IENTRY;
};
inline Cfc_interp_save cfc_interp_save;

}  // namespace physics
