// Ocean physics: KPP vertical mixing, short-wave profile, wind stress,
// Smagorinsky viscosity.
#pragma once

#include <string>

#include "cnst.hpp"

namespace physics {

void kppglo();                          // KPP mixing coefficients, every fifth step
void kppsrcglo(double* T2, double* S2); // KPP non-local tendencies, every step
void smagglo();                         // Smagorinsky viscosity, every fourth step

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
