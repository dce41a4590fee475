// CFC-11 air-sea gas exchange: solubility, Schmidt number, the latitude blend
// of the two hemispheres' atmospheric histories, the history-file reader and
// the surface exchange itself with its running extremes.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "comm.hpp"
#include "io.hpp"
#include "physics.hpp"
#include "util.hpp"
#include "var.hpp"

namespace physics {

using cnst::sp;

// Evaluates the fitted exponent in the scaled absolute temperature TA and the salinity PS, then
// takes its exponential. The four A terms depend on temperature alone and the three B terms are
// multiplied by PS, so PS = 0 leaves only the A part. KN must be 11 or 12, since KN - 11 indexes
// two-element tables without a check.
void sol_cfc(double PT, double PS, int KN, double& SOL) {
    // Warner and Weiss (1985), mol per litre per atmosphere; index 11 or 12.
    double A1[2], A2[2], A3[2], A4[2], B1[2], B2[2], B3[2];
    // The coefficients are float literals passed through sp, so the double arithmetic works with
    // single-precision values. Plain double literals would change the low digits of the results.
    A1[0] = sp(-229.9261f);  A1[1] = sp(-218.0971f);
    A2[0] = sp(319.6552f);   A2[1] = sp(298.9702f);
    A3[0] = sp(119.4471f);   A3[1] = sp(113.8049f);
    A4[0] = sp(-1.39165f);   A4[1] = sp(-1.39165f);
    B1[0] = sp(-0.142382f);  B1[1] = sp(-0.143566f);
    B2[0] = sp(0.091459f);   B2[1] = sp(0.091015f);
    B3[0] = sp(-0.0157274f); B3[1] = sp(-0.0153924f);
    const int n = KN - 11;
    // Hundredths of an absolute degree: PT = 20 gives TA of about 2.93, which keeps the logarithm
    // and the square in the fit small.
    const double TA = (PT + sp(273.16f)) * sp(0.01f);
    const double ex = A3[n] * std::log(TA) +
                      (((A2[n] / TA + A1[n]) + A4[n] * TA * TA) +
                       PS * ((B3[n] * TA + B2[n]) * TA + B1[n]));
    // The factor 1000 turns per litre into per cubic metre, and 1e-12 turns per atmosphere into
    // per part in 10^12. The caller multiplies the second factor out again when it forms Csat.
    SOL = (std::exp(ex) * 1000.0) * sp(1.0e-12f);
}

// A cubic in temperature evaluated from the highest power down. For KN = 11, T = 0 returns the
// constant 3501.8 and T = 20 gives about 1168.6.
void sc_cfc(double T, int KN, double& SC) {
    // Zheng et al. (1998).
    double A1[2], A2[2], A3[2], A4[2];
    A1[0] = sp(3501.8f);   A1[1] = sp(3845.4f);
    A2[0] = sp(-210.31f);  A2[1] = sp(-228.95f);
    A3[0] = sp(6.1851f);   A3[1] = sp(6.1908f);
    A4[0] = sp(-0.07513f); A4[1] = sp(-0.06743f);
    const int n = KN - 11;
    SC = ((A4[n] * T + A3[n]) * T + A2[n]) * T + A1[n];
}

// Blends the two hemispheres' values by latitude. The weights are computed on the first call and
// kept in cfc_interp_save, so later calls must pass the same grid: a changed RLAT would have no
// effect. PNORTH and PSOUTH are read afresh each time.
void cfc_interp(int NTRAC, const double* PNORTH, const double* PSOUTH, const double* RLAT,
                int IMAX, int JMAX, double* CFCATM) {
    auto& s = cfc_interp_save;
    // IENTRY has no initialiser but lives in static storage, so it starts at zero and the first
    // call sees 1.
    s.IENTRY = s.IENTRY + 1;
    const long npts = static_cast<long>(IMAX) * JMAX;
    // 40000 is the length of XINTP, the weight table. The surface exchange passes 80 x 48 = 3840
    // points.
    if (npts > 40000) {
        // Every process passes the same extents, so all of them stop here together.
        util::out(util::free_line(" cfc_interp: ERROR -> ijmax must be at least", npts));
        util::stop(1);
    }
    if (s.IENTRY == 1) {
        for (int j = 1; j <= JMAX; ++j)
            for (int i = 1; i <= IMAX; ++i) {
                const int e = (j - 1) * IMAX + i;
                const double lat = RLAT[e - 1];
                // The weight belongs to the northern value: 1 from 10 degrees north, 0 from 10
                // degrees south, linear between. Latitude 5 gives 15 / 20 = 0.75, so three
                // quarters north and one quarter south.
                if (lat >= 10.0)
                    s.XINTP(e) = 1.0;
                else if (lat <= -10.0)
                    s.XINTP(e) = 0.0;
                else
                    s.XINTP(e) = (lat + 10.0) / 20.0;
            }
    }
    for (int n = 1; n <= NTRAC; ++n)
        for (int j = 1; j <= JMAX; ++j)
            for (int i = 1; i <= IMAX; ++i) {
                const int e = (j - 1) * IMAX + i;
                const double x = s.XINTP(e);
                // CFCATM is addressed as (i, j, n) with i fastest, so each tracer's plane starts
                // npts elements after the one before.
                CFCATM[(e - 1) + static_cast<long>(n - 1) * npts] =
                    PNORTH[n - 1] * x + (1.0 - x) * PSOUTH[n - 1];
            }
}

// ------------------------------------------------------------ history file
namespace {

// One list-directed value: a number, "r*number" for r copies, or a fault.
bool parse_value(const std::string& tok, std::vector<double>& out) {
    std::string t = tok;
    int rep = 1;
    const auto star = t.find('*');
    if (star != std::string::npos) {
        const std::string r = t.substr(0, star);
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(r.c_str(), &end, 10);
        // The count must be a plain integer from 1 to 100. The errno test, cleared beforehand,
        // catches a number too long for strtol, and the end pointer catches trailing characters.
        if (r.empty() || *end != '\0' || v < 1 || v > 100 || errno != 0) return false;
        rep = static_cast<int>(v);
        t = t.substr(star + 1);
    }
    // Double and quadruple exponent letters are unknown to strtod, so they become e: "1.5D2" is
    // read as 150.
    for (char& c : t)
        if (c == 'd' || c == 'D' || c == 'q' || c == 'Q') c = 'e';
    // Catches "3*" with nothing after the star. strtod on an empty string would return 0 with the
    // end pointer at the terminator, and the null value would pass as a number.
    if (t.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // Rejects trailing characters, a second star among them, as well as infinities, NaN and
    // overflowed values.
    if (*end != '\0' || !std::isfinite(v)) return false;
    for (int n = 0; n < rep; ++n) out.push_back(v);
    return true;
}

}  // namespace

// Fills rows IFIRST to NMAX, one record of five numbers each. A fault ends the reading at once;
// rows stored before it stay in the arrays and the return value counts them. P11 and P12 need at
// least two columns of NMAX rows, because the second hemisphere is written at offset NMAX.
int parse_cfcatm(const std::string& path, int IFIRST, int NMAX, double* YEAR, double* P11,
                 double* P12, std::string& err) {
    err.clear();
    std::ifstream f(path);
    if (!f) {
        err = "cannot open " + path + ": " + std::strerror(errno);
        return 0;
    }
    std::string line;
    for (int h = 1; h <= 6; ++h)
        if (!std::getline(f, line)) {
            err = path + " ends within its six header lines";
            return 0;
        }
    int nread = 0;
    for (int n = IFIRST; n <= NMAX; ++n) {
        const int rec = n - IFIRST + 1;
        std::vector<double> v;
        // Values are separated by blanks or by a comma; a comma with no value
        // before it in the record (a null value) or a slash leaves a value
        // undefined, and so does anything that is not a number.
        enum { START, VALUE, COMMA } prev = START;
        bool bad = false;
        // A record may run over several lines, and blank lines are passed over. Once five values
        // are held the rest of the line is dropped, since the next record begins with a new
        // getline. prev outlives a line end, so a comma may open the continuation line.
        while (v.size() < 5 && !bad) {
            if (!std::getline(f, line)) {
                err = path + " has " + std::to_string(nread) + " data records, " +
                      std::to_string(NMAX - IFIRST + 1) + " needed";
                return nread;
            }
            std::size_t p = 0;
            while (p < line.size() && v.size() < 5 && !bad) {
                const char ch = line[p];
                if (ch == ' ' || ch == '\t' || ch == '\r') {
                    ++p;
                } else if (ch == ',') {
                    // A comma is accepted only straight after a value, blanks aside; one at the
                    // start of a record or a second in a row marks a null value.
                    bad = prev != VALUE;
                    prev = COMMA;
                    ++p;
                } else if (ch == '/') {
                    bad = true;
                } else {
                    const std::size_t q = line.find_first_of(" \t\r,/", p);
                    const std::size_t e = q == std::string::npos ? line.size() : q;
                    bad = !parse_value(line.substr(p, e - p), v);
                    prev = VALUE;
                    p = e;
                }
            }
        }
        if (bad || v.size() < 5) {
            err = path + ": data record " + std::to_string(rec) + " (row " + std::to_string(n) +
                  ") is not five numbers: \"" + line + "\"";
            return nread;
        }
        // The file's order is year, then both gases for the first hemisphere, then both for the
        // second. A repeat count can push more than five values into v; the surplus is ignored.
        YEAR[n - 1] = v[0];
        P11[n - 1] = v[1];
        P12[n - 1] = v[2];
        P11[(n - 1) + NMAX] = v[3];
        P12[(n - 1) + NMAX] = v[4];
        YEAR[n - 1] = YEAR[n - 1] - 0.5;
        ++nread;
    }
    return nread;
}

// Clears the tables, reads the history and stops the run on a fault. Rows before IFIRST keep the
// zeros set here. The rows that were read are printed even when a later record failed.
void read_cfcatm(int NHEM, int IFIRST, int NMAX, double* YEAR, double* P11, double* P12) {
    for (int n = 0; n < NMAX; ++n) YEAR[n] = 0.0;
    for (long n = 0; n < static_cast<long>(NMAX) * NHEM; ++n) {
        P11[n] = 0.0;
        P12[n] = 0.0;
    }
    const std::string FILEN = io::cfc_atm_file;
    std::string err;
    const int nread = parse_cfcatm(FILEN, IFIRST, NMAX, YEAR, P11, P12, err);
    for (int n = IFIRST; n < IFIRST + nread; ++n)
        util::out0(util::free_line("read cfcatm file", YEAR[n - 1], P11[n - 1], P12[n - 1],
                                   P11[(n - 1) + NMAX], P12[(n - 1) + NMAX]));
    // Every process reads the file itself; all of them stop if any could not.
    if (!err.empty()) util::out("read_cfcatm: " + err);
    // Every process has to reach this call, those that read the file well included, so it must
    // stay outside the test on err.
    if (comm::any_failed(!err.empty())) util::stop(1);
}

// ------------------------------------------------------------ the exchange
void cfcsurf(double* C, const double* T, const double* S, double DAYS, double DT, double ODZ1) {
    // All state between calls sits in cfcsurf_save: the gas fields, the history, the year and
    // month position and the running extremes. The routine therefore expects successive calls with
    // advancing DAYS, made by all processes together.
    auto& s = cfcsurf_save;
    auto& m = var::mpicomm;
    cnst::Field3 c{C};
    cnst::View<const double, cnst::DI, cnst::DJ, cnst::DK> t{T}, sa{S};
    if (s.FIRST_CALL) {
        util::out0(util::free_line("first call Read CFC gas and atm!"));
        util::out0(util::free_line("i0,i1,i2=", 82, 81, 80));
        util::out0(util::free_line("j0,j1,j2=", 50, 49, 48));
        io::read_gas(s.FICE.data(), s.XKW.data(), s.PATM.data());
        // Rows 31 to 99 are read, so the file must hold 69 data records after its header.
        read_cfcatm(2, 31, 99, s.YEAR.data(), s.P11.data(), s.P12.data());
        s.INDX1 = 90;
        s.INDX2 = 91;
        s.MONTH = 1;
        s.DAY0 = 0.0;
        util::out0(util::free_line("initial year,month:", 1990, 1));
        // Start values outside the expected range, so that the first point replaces them.
        s.STMAX = s.SSMAX = s.CMAX = s.CFCMAX = s.KWMAX = s.SCMAX = s.ALPHAMAX = s.XKWMAX = -9999.0;
        s.STMIN = s.SSMIN = s.CMIN = s.CFCMIN = s.KWMIN = s.SCMIN = s.ALPHAMIN = s.XKWMIN = 9999.0;
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) s.RLAT(i, j) = var::metricglo.YDEG(j + 1);
        s.FIRST_CALL = false;
    }

    const double month = static_cast<double>(cnst::calendar.month_days);
    const double year = static_cast<double>(cnst::calendar.year_days());
    // An exact comparison: the month turns only on a call whose DAYS is a whole multiple of the
    // month length. Calling twice with the same DAYS would advance it twice.
    if (std::fmod(DAYS, month) == 0.0) {
        // The cap keeps MONTH a valid index into the monthly FICE and XKW.
        s.MONTH = std::min(s.MONTH + 1, cnst::calendar.year_months);
        util::out0(util::free_line("month=", s.MONTH));
    }
    // Must follow the month test, because it sets MONTH back to 1 after that test has raised it on
    // the same day. The pair of history rows moves up by one: from 90 and 91 it can move eight
    // times, to 98 and 99, and the ninth turn stops the run.
    if (std::fmod(DAYS, year) == 0.0) {
        s.DAY0 = DAYS;
        s.INDX1 = s.INDX2;
        s.INDX2 = s.INDX2 + 1;
        s.MONTH = 1;
        util::out0(util::free_line("New year: month,year1,year2=", 1, s.INDX1, s.INDX2));
        if (s.INDX2 > 99) {
            // The same on every process: all of them stop here together.
            util::out(util::free_line(
                "cfcsurf: the atmospheric CFC history ends with row 99; model day", DAYS,
                "needs row", s.INDX2));
            util::stop(1);
        }
    }
    // Share of the current year gone by, used to interpolate between the two rows. At 0.5 the
    // result is their mean. The turn of the year is continuous, as the row that neared full weight
    // becomes INDX1 just when w returns to 0.
    const double w = (DAYS - s.DAY0) / year;
    s.PNORTH(1) = s.P11(s.INDX1, 1) * (1.0 - w) + s.P11(s.INDX2, 1) * w;
    s.PSOUTH(1) = s.P11(s.INDX1, 2) * (1.0 - w) + s.P11(s.INDX2, 2) * w;
    s.PNORTH(2) = s.P12(s.INDX1, 1) * (1.0 - w) + s.P12(s.INDX2, 1) * w;
    s.PSOUTH(2) = s.P12(s.INDX1, 2) * (1.0 - w) + s.P12(s.INDX2, 2) * w;
    cfc_interp(2, s.PNORTH.data(), s.PSOUTH.data(), s.RLAT.data(), 80, 48, s.CFCATM.data());

    const auto& IN = var::bathyglo.IN;
    const int mo = s.MONTH;
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) {
            // The saved fields count the 80 x 48 interior from 1, while the tile fields include
            // the halo, hence the shift by one.
            const double Ti = t(i + 1, j + 1, 1), Si = sa(i + 1, j + 1, 1);
            double Sc = 0.0, SOL = 0.0;
            sc_cfc(Ti, 11, Sc);
            sol_cfc(Ti, Si, 11, SOL);
            // The long constant is 1e12 rounded to single precision; it cancels the 1e-12 in
            // sol_cfc.
            const double Csat = ((SOL * 999999995904.0) * s.CFCATM(i, j, 1)) / 1030.0;
            // The share of the gap to Csat closed in this step. Sc = 660 gives a first factor of
            // 100, and Sc = 1168.6 about 75. Full ice cover makes k zero.
            const double k = ((((100.0 / std::sqrt(Sc / 660.0)) * DT) * ODZ1) *
                              (1.0 - s.FICE(i, j, mo))) *
                             s.XKW(i, j, mo);
            double& cc = c(i + 1, j + 1, 1);
            // The mask IN is 0 or 1, so a masked-out point keeps its concentration.
            cc = cc + (static_cast<double>(IN(i + 1, j + 1, 1)) * (Csat - cc)) * k;
            s.STMAX = std::max(s.STMAX, Ti);       s.STMIN = std::min(s.STMIN, Ti);
            s.SSMAX = std::max(s.SSMAX, Si);       s.SSMIN = std::min(s.SSMIN, Si);
            s.CMAX = std::max(s.CMAX, cc);         s.CMIN = std::min(s.CMIN, cc);
            s.KWMAX = std::max(s.KWMAX, k);        s.KWMIN = std::min(s.KWMIN, k);
            s.SCMAX = std::max(s.SCMAX, Sc);       s.SCMIN = std::min(s.SCMIN, Sc);
            s.CFCMAX = std::max(s.CFCMAX, Csat);   s.CFCMIN = std::min(s.CFCMIN, Csat);
            s.ALPHAMAX = std::max(s.ALPHAMAX, SOL); s.ALPHAMIN = std::min(s.ALPHAMIN, SOL);
            s.XKWMAX = std::max(s.XKWMAX, s.XKW(i, j, mo));
            s.XKWMIN = std::min(s.XKWMIN, s.XKW(i, j, mo));
        }

    // Global extremes since the first call, one value at a time.
    struct R {
        double* v;
        double (*reduce)(double);
    };
    using comm::global_max, comm::global_min;
    // Each entry pairs a saved extreme with its reduction. The global value overwrites the local
    // one, which does no harm later: the maximum of a running global maximum is still the maximum.
    // All processes must walk the table in the same order, as each reduction is collective.
    const R red[16] = {{&s.CMAX, global_max},     {&s.CMIN, global_min},
                       {&s.CFCMAX, global_max},   {&s.CFCMIN, global_min},
                       {&s.KWMAX, global_max},    {&s.KWMIN, global_min},
                       {&s.SCMAX, global_max},    {&s.SCMIN, global_min},
                       {&s.ALPHAMAX, global_max}, {&s.ALPHAMIN, global_min},
                       {&s.STMAX, global_max},    {&s.STMIN, global_min},
                       {&s.SSMAX, global_max},    {&s.SSMIN, global_min},
                       {&s.XKWMAX, global_max},   {&s.XKWMIN, global_min}};
    for (const R& r : red) {
        comm::barrier();
        *r.v = r.reduce(*r.v);
    }

    // Only the printing is limited to process 0 and whole days. The reductions above have to run
    // on every process in every call.
    if (m.myid == 0 && DAYS - std::trunc(DAYS) == 0.0) {
        util::out(util::free_line("CFC check! DT=", DT));
        util::out(util::free_line(DAYS, s.MONTH, DAYS - s.DAY0, s.DAY0, w, s.INDX1, s.INDX2));
        util::out(util::free_line(s.STMAX, s.SSMAX, s.CMAX, s.CFCMAX, s.KWMAX, s.SCMAX,
                                  s.ALPHAMAX));
        util::out(util::free_line(s.STMIN, s.SSMIN, s.CMIN, s.CFCMIN, s.KWMIN, s.SCMIN,
                                  s.ALPHAMIN));
        util::out(util::free_line(s.XKWMAX, s.XKWMIN, ODZ1, (100.0 * DT) * ODZ1));
    }
}

}  // namespace physics
