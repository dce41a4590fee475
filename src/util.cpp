/*
 * Run-time support for the model: floating-point and memory set-up, orderly exit, fixed-width
 * number formatting, output lines and binary records, section timing, and range checks on masked
 * fields. The formatters build a string and pass it through one right-aligning helper, which turns
 * an overflow into asterisks. Timing keeps one clock per process: each change of section charges
 * the elapsed amounts to the section just left, and the periodic report sums them over the
 * processes and starts afresh. The blow-up check joins these parts: it takes a local range,
 * reduces it over all processes, then logs, dumps the fields and stops.
 */
#include "util.hpp"

#include <mpi.h>
#include <sys/mman.h>
#include <xmmintrin.h>
#include <pmmintrin.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <vector>

#include "comm.hpp"
#include "var.hpp"

// The bounds of the static storage that starts zero-filled (the linker's).
extern "C" char __bss_start, _end;

namespace util {

// Denormal results become zero and denormal operands are read as zero. Both bits live in the
// calling thread's MXCSR register, so the mode governs the SSE arithmetic of that thread.
__attribute__((noinline)) void set_fp_mode() {
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

// The 2 MB stretches wholly inside the zero-filled static storage; the
// kernel may refuse (huge pages off), which leaves the pages as they were.
void huge_pages_for_statics() {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    // The start is rounded up and the end down to 2 MB. Statics from 3 MB to 9 MB give a = 4 MB
    // and b = 8 MB, two whole stretches; from 3 MB to 5 MB both become 4 MB and nothing is
    // advised. The difference is unsigned, so the test b > a also keeps b - a from wrapping.
    const std::uintptr_t a =
        (reinterpret_cast<std::uintptr_t>(&__bss_start) + huge - 1) & ~(huge - 1);
    const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(&_end) & ~(huge - 1);
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
}

// May be called twice: the log pointer is cleared after closing, and MPI is finalised only if it
// was started and has not ended yet. MPI_Finalize is collective, so the other processes have to
// end as well.
void shutdown() {
    if (var::log14) {
        std::fflush(var::log14);
        std::fclose(var::log14);
        var::log14 = nullptr;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    int init = 0, fin = 0;
    MPI_Initialized(&init);
    MPI_Finalized(&fin);
    if (init && !fin) MPI_Finalize();
}

// MPI is already finalised when std::exit runs the static destructors and exit handlers, so none
// of those may call MPI.
[[noreturn]] void stop(int status) {
    shutdown();
    std::exit(status);
}

// ------------------------------------------------------------------ formats
static std::string stars(int w) { return std::string(static_cast<std::size_t>(w), '*'); }

// A number too wide for its field shows as w asterisks, never as cut digits that could be misread.
static std::string right(const std::string& s, int w) {
    if (static_cast<int>(s.size()) > w) return stars(w);
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// The optional leading zero of "0." goes first when s is wider than w.
static std::string narrow(std::string s, int w) {
    // With w = 4, "0.125" becomes ".125" only if that helps, as here it is still wanted at five
    // characters; "-0.25" becomes "-.25". After the first erase the string starts with a point, so
    // the second test cannot match too.
    if (static_cast<int>(s.size()) > w && s.rfind("0.", 0) == 0) s.erase(0, 1);
    if (static_cast<int>(s.size()) > w && s.rfind("-0.", 0) == 0) s.erase(1, 1);
    return s;
}

// The exponent of an E field: "E+xx" up to 99, "+xxx" up to 999; "" beyond,
// which the field cannot show.
static std::string exponent(int e) {
    // Both forms take four characters, "E+05" for 5 and "+100" for 100, so the mantissa stays in
    // the same columns. From 1000 on the empty result makes the callers print asterisks.
    const int ae = e < 0 ? -e : e;
    const char sign = e < 0 ? '-' : '+';
    char eb[16];
    if (ae <= 99)
        std::snprintf(eb, sizeof eb, "E%c%02d", sign, ae);
    else if (ae <= 999)
        std::snprintf(eb, sizeof eb, "%c%03d", sign, ae);
    else
        return "";
    return eb;
}

std::string fI(long long v, int w) { return right(std::to_string(v), w); }

std::string fI_trunc(double v, int w) {
    // Out of the 4-byte range (and non-numbers) cannot be converted: asterisks.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return stars(w);
    // The conversion cuts toward zero, -2.7 to -2. The bounds tested above lie one beyond the
    // 4-byte limits because the fraction goes first: 2147483647.5 still fits as 2147483647.
    return fI(static_cast<long long>(static_cast<std::int32_t>(std::trunc(v))), w);
}

std::string fF(double v, int w, int d) {
    if (!std::isfinite(v)) return stars(w);
    // The largest double has 309 digits before the point, so the buffer leaves ample room for the
    // decimals.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", d, v);
    return right(narrow(buf, w), w);
}

std::string fE(double v, int w, int d) {
    if (!std::isfinite(v)) return stars(w);
    // 0.ddddE+xx: mantissa in [0.1, 1).
    int e = 0;
    std::string digits;
    if (v != 0.0) {
        char buf[64];
        // printf puts one digit before the point, so d - 1 decimals give d digits (d at least 1),
        // and the exponent rises by one when the point moves left. For 1250 and d = 3, "1.25e+03"
        // gives digits 125 and e = 4, hence 0.125E+04. Rounding carries are already settled here:
        // 9.996 gives "1.00e+01", hence 0.100E+02.
        std::snprintf(buf, sizeof buf, "%.*e", d - 1, std::fabs(v));
        // buf = "d.ddde+xx"
        std::string b(buf);
        auto ep = b.find('e');
        digits = b.substr(0, 1) + (d > 1 ? b.substr(2, static_cast<std::size_t>(d - 1)) : "");
        e = std::atoi(b.c_str() + ep + 1) + 1;
    } else {
        digits = std::string(static_cast<std::size_t>(d), '0');
    }
    // signbit keeps the minus of a negative zero, which v < 0 does not see.
    std::string s = v < 0 || std::signbit(v) ? "-0." : "0.";
    s += digits;
    const std::string x = exponent(e);
    if (x.empty()) return stars(w);
    return right(narrow(s + x, w), w);
}

std::string fES(double v, int w, int d) {
    if (!std::isfinite(v)) return stars(w);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", d, v);
    std::string b(buf);
    auto ep = b.find('E');
    // The mantissa is kept as printed and only the exponent is rebuilt, so 1.5E+100 comes out as
    // 1.5+100.
    const std::string x = exponent(std::atoi(b.c_str() + ep + 1));
    if (x.empty()) return stars(w);
    return right(b.substr(0, ep) + x, w);
}

// Text is left-aligned: cut after w characters or padded with blanks on the right.
std::string fA(std::string_view s, int w) {
    std::string r(s.substr(0, static_cast<std::size_t>(w)));
    r.resize(static_cast<std::size_t>(w), ' ');
    return r;
}

std::string free_real(double v) {
    if (std::isnan(v)) return right("NaN", 26);
    if (std::isinf(v)) return right(v > 0 ? "Infinity" : "-Infinity", 26);
    double a = std::fabs(v);
    char buf[64];
    if (a == 0.0 || (a >= 0.1 && a < 1.0e16)) {
        // digits before the point; below 1 the leading zero is not a significant
        // digit, so 0.1 <= |v| < 1 gets 17 decimals (zero keeps 16)
        int ndig = a == 0.0 ? 1 : a < 1.0 ? 0 : static_cast<int>(std::floor(std::log10(a))) + 1;
        // rounding may carry into one more digit
        std::snprintf(buf, sizeof buf, "%.*f", std::max(0, 17 - ndig), v);
        std::string s(buf);
        // The five blanks stand where the other branch prints its exponent, E+xxx, so both forms
        // fill 26 columns. For 123.5, ndig is 3 and 14 decimals follow.
        return right(s, 21) + "     ";
    }
    std::snprintf(buf, sizeof buf, "%.16E", v);
    std::string s(buf);
    auto ep = s.find('E');
    int e = std::atoi(s.c_str() + ep + 1);
    // printf writes at least two exponent digits; this field needs three, so E+20 is rewritten as
    // E+020.
    char eb[16];
    std::snprintf(eb, sizeof eb, "E%c%03d", e < 0 ? '-' : '+', e < 0 ? -e : e);
    return right(s.substr(0, ep) + eb, 26);
}

FreeLine& FreeLine::text(std::string_view t) {
    // A blank opens the line and parts a text from a number before it; two texts in a row join
    // without one.
    if (s.empty() || last_num) s += ' ';
    s += t;
    last_num = false;
    return *this;
}
FreeLine& FreeLine::num(long long v) {
    s += right(std::to_string(v), 12);
    last_num = true;
    return *this;
}
FreeLine& FreeLine::num(double v) {
    s += free_real(v);
    last_num = true;
    return *this;
}

void out(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}
void out0(const std::string& line) {
    if (var::mpicomm.myid == 0) out(line);
}
void log(const std::string& line) {
    if (!var::log14) return;
    std::fputs(line.c_str(), var::log14);
    std::fputc('\n', var::log14);
}

// The data stand between two copies of their byte count: parts of 8 and 16 bytes make a file of 4
// + 24 + 4 = 32 bytes. The count is a signed 4-byte integer, so the parts together must stay below
// 2^31 bytes.
bool write_record(const std::string& path,
                  std::initializer_list<std::pair<const void*, std::size_t>> parts) {
    static_assert(std::endian::native == std::endian::little);
    std::size_t len = 0;
    for (auto& p : parts) len += p.second;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const std::int32_t n = static_cast<std::int32_t>(len);
    bool ok = std::fwrite(&n, 4, 1, f) == 1;
    for (auto& p : parts) ok = ok && std::fwrite(p.first, 1, p.second, f) == p.second;
    ok = ok && std::fwrite(&n, 4, 1, f) == 1;
    // fclose stands left of the && so that the file is closed even after a failed write, and an
    // error in flushing the buffer still counts as failure.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return ok;
}

// ------------------------------------------------------------------ step sections
namespace {

constexpr int nsection = static_cast<int>(Section::count);
constexpr int nstat = 5;  // wall, waits, wait wall, wait CPU, CPU

// The extra last row of sum takes whatever passes while no section is counted; cur starts there,
// so the first mark charges its meaningless difference from zero to that row.
struct SectionClock {
    int cur = nsection;  // nsection: nothing is being counted
    double wall = 0.0, cpu = 0.0, wait_wall = 0.0, wait_cpu = 0.0;
    long long waits = 0;
    double sum[nsection + 1][nstat] = {};
    bool started = false;

    // Each clock is read once, and the reading both ends the old section and begins the next, so
    // no time falls between them. mark(2) at wall time 10.0 and mark(3) at 10.4 add 0.4 to
    // sum[2][0].
    void mark(int next) {
        const auto& ws = comm::wait_stats;
        const double w = comm::wall_clock(), c = comm::cpu_clock();
        double* a = sum[cur];
        a[0] += w - wall;
        a[1] += static_cast<double>(ws.waits - waits);
        a[2] += ws.wall - wait_wall;
        a[3] += ws.cpu - wait_cpu;
        a[4] += c - cpu;
        cur = next;
        wall = w;
        cpu = c;
        waits = ws.waits;
        wait_wall = ws.wall;
        wait_cpu = ws.cpu;
    }
};
SectionClock clock_;

}  // namespace

void section(Section s) {
    if (!comm::wait_stats.timed) return;
    clock_.mark(static_cast<int>(s));
}

// The CPU counters of the CPUs that the processes of process 0's node may run
// on (the "cpuN" lines of /proc/stat, summed; user nice system idle iowait
// irq softirq steal ..., in clock ticks), so that a run under taskset counts
// only its own CPUs; an empty string where they cannot be read.
static std::string machine_counters(const std::vector<int>& cpus) {
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return {};
    std::vector<unsigned long long> sum;
    char line[1024] = {};
    while (std::fgets(line, sizeof line, f)) {
        int cpu = -1, used = 0;
        if (std::sscanf(line, "cpu%d%n", &cpu, &used) != 1) continue;
        // The search needs cpus in ascending order.
        if (!std::binary_search(cpus.begin(), cpus.end(), cpu)) continue;
        const char* p = line + used;
        // The number of columns is not fixed: strtoull leaves end at p when no number is left, and
        // sum grows as new columns turn up.
        for (std::size_t n = 0;; ++n) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(p, &end, 10);
            if (end == p) break;
            if (n == sum.size()) sum.push_back(0);
            sum[n] += v;
            p = end;
        }
    }
    std::fclose(f);
    std::string s;
    for (const unsigned long long v : sum) {
        if (!s.empty()) s += ' ';
        s += std::to_string(v);
    }
    return s;
}

// Contains global sums, so every process must call it, with the same setting of timed. The first
// call prints no section figures: it drops what was gathered before it and opens the first
// interval.
void report_sections(int itf) {
    if (!comm::wait_stats.timed) return;
    clock_.mark(nsection);
    static std::vector<int> node_cpus;  // process 0's: its node's allowed CPUs, sorted
    if (!clock_.started) node_cpus = comm::node_cpus();
    if (clock_.started) {
        double all[nsection * nstat];
        // The rows of sum lie one after another, so this length covers the real sections and
        // leaves out the idle row.
        comm::global_sum(&clock_.sum[0][0], all, nsection * nstat);
        // each process's CPU seconds outside its waits, section by section
        constexpr int np = cnst::ng0;
        static double work[np * nsection], works[np * nsection];
        const int me = var::mpicomm.myid;
        for (double& v : work) v = 0.0;
        // Each process fills only its own row and leaves the rest zero, so the sum over processes
        // acts as a gather.
        if (me >= 0 && me < np)
            for (int n = 0; n < nsection; ++n)
                work[me * nsection + n] = clock_.sum[n][4] - clock_.sum[n][3];
        comm::global_sum(work, works, np * nsection);
        if (me == 0) {
            std::string line = "step stats: itf " + std::to_string(itf);
            char buf[128];
            for (int n = 0; n < nsection; ++n) {
                const double* a = all + nstat * n;
                std::snprintf(buf, sizeof buf, " | %d %.6e %.0f %.6e %.6e %.6e", n, a[0], a[1],
                              a[2], a[3], a[4]);
                line += buf;
            }
            std::fprintf(stderr, "%s\n", line.c_str());
            line = "step work: itf " + std::to_string(itf);
            for (int n = 0; n < nsection; ++n) {
                line += " | " + std::to_string(n);
                for (int r = 0; r < np; ++r) {
                    std::snprintf(buf, sizeof buf, " %.4e", works[r * nsection + n]);
                    line += buf;
                }
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    // These are running totals, printed from the first call on, so that the difference of two
    // lines gives the use between them.
    if (var::mpicomm.myid == 0) {
        const std::string c = machine_counters(node_cpus);
        if (!c.empty()) std::fprintf(stderr, "step machine: itf %d %s\n", itf, c.c_str());
    }
    clock_.started = true;
    for (auto& a : clock_.sum)
        for (double& v : a) v = 0.0;
    // The mark at the top made the idle row current, so the cost of the report itself is charged
    // there and then cleared. Marking before the sums are zeroed would gain nothing, but clearing
    // the idle row before this mark would leave that cost in it.
    clock_.mark(static_cast<int>(Section::output));
    for (double& v : clock_.sum[nsection]) v = 0.0;
}

// ------------------------------------------------------------------ ranges
void rangerle(const double* FLD, const std::int16_t* IN, int imt, int jmt, int i1, int j1,
              int i2, int j2, std::int32_t* ijlo, std::int32_t* ijhi, double& vmin,
              double& vmax) {
    const double big = std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    ijlo[0] = ijlo[1] = ijhi[0] = ijhi[1] = 0;
    bool have_lo = false, have_hi = false;
    double clo = 0.0, chi = 0.0;
    double rmin = inf, rmax = -inf;
    bool any = false;
    for (int j = j1; j <= j2; ++j) {
        for (int i = i1; i <= i2; ++i) {
            const std::size_t e = cnst::flat(i, j, 1, imt, jmt);
            if (IN[e] != 1) continue;
            any = true;
            const double v = FLD[e];
            if (!have_lo || v < clo) {
                clo = v;
                have_lo = true;
                // Positions count from 1 within the window: with i1 = 2, column 5 is stored as 4.
                // The strict comparison keeps the first of equal values.
                ijlo[0] = i - i1 + 1;
                ijlo[1] = j - j1 + 1;
            }
            if (!have_hi || v > chi) {
                chi = v;
                have_hi = true;
                ijhi[0] = i - i1 + 1;
                ijhi[1] = j - j1 + 1;
            }
            // Comparisons with a NaN are false, so rmin and rmax pass over it; check_blowup
            // therefore looks for NaNs itself.
            if (v < rmin) rmin = v;
            if (v > rmax) rmax = v;
        }
    }
    // Without a wet cell both values lie beyond the 1e20 limits below, so the range becomes 0 to 0
    // and the positions stay 0.
    if (!any) {
        rmin = big;
        rmax = -big;
    }
    vmin = rmin > cnst::sp(1.0e20f) ? 0.0 : rmin;
    vmax = rmax < -cnst::sp(1.0e20f) ? 0.0 : rmax;
}

void ranger(const double* FLD, const std::int16_t* IN, int imt, int i1, int j1, int i2, int j2,
            int& ilo, int& jlo, int& ihi, int& jhi, double& vmin, double& vmax) {
    vmin = cnst::sp(1.0e20f);
    vmax = -cnst::sp(1.0e20f);
    auto at = [imt](int i, int j) { return cnst::flat(i, j, 1, imt, 1); };
    for (int j = j1; j <= j2; ++j)
        for (int i = i1; i <= i2; ++i) {
            const double m = static_cast<double>(IN[at(i, j)]);
            const double f = FLD[at(i, j)];
            // The mask, 0 or 1, acts as a weight: 1 takes the new extreme, 0 keeps the old one.
            // Values under a zero mask still enter the product, so they have to be finite.
            vmin = (1.0 - m) * vmin + m * (vmin < f ? vmin : f);
            vmax = (1.0 - m) * vmax + m * (vmax > f ? vmax : f);
        }
    for (int j = j1; j <= j2; ++j)
        for (int i = i1; i <= i2; ++i) {
            const double f = FLD[at(i, j)];
            // Unlike in rangerle, the positions are plain array indices and the last of equal
            // cells wins. An index pair without a match keeps the caller's value.
            if (f == vmax) {
                ihi = i;
                jhi = j;
            } else if (f == vmin) {
                ilo = i;
                jlo = j;
            }
        }
}

void check_blowup(const std::string& dump) {
    using namespace var;
    auto& b = bglo;
    double vmin = 0.0, vmax = 0.0;
    // The window leaves out the one-cell rim of the 82 x 50 tile and looks at the first level
    // only.
    rangerle(&b.V2(1, 1, 1), &bathyglo.IN(1, 1, 1), 82, 50, 2, 2, 81, 49, ijlo.data(),
             ijhi.data(), vmin, vmax);
    // A non-number at a wet interior point makes the local maximum infinite,
    // so the range check fires on every process.
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i)
            if (bathyglo.IN(i, j, 1) == 1 && std::isnan(b.V2(i, j, 1)))
                vmax = std::numeric_limits<double>::infinity();
    // the global maximum and minimum in one reduction: min v = -max(-v)
    const double local[2] = {vmax, -vmin};
    double global[2];
    comm::global_max(local, global, 2);
    const double gmax = global[0];
    const double gmin = -global[1];
    // The spread counts, not the size: 600 and -450 give 1050 and stop the run. All processes
    // compare the same reduced values, so they all stop together, as the collective MPI_Finalize
    // in shutdown needs.
    if (!(gmax - gmin >= 1000.0)) return;
    const int itf = scaglo.itf;
    // After a NaN vmax is infinite, which fI_trunc and fF show as asterisks.
    log("itf,ilo,jlo,vlo,ihi,jhi,vhi,vmx-vmn|l,vmx-vmn|g=" + fI(itf, 8) + fI(ijlo(1), 5) +
        fI(ijlo(2), 5) + fI_trunc(vmin, 5) + fI(ijhi(1), 5) + fI(ijhi(2), 5) +
        fI_trunc(vmax, 5) + fF(vmax - vmin, 8, 3) + fF(gmax - gmin, 8, 3));
    log("stop. unix-pectedly large velocity at itf=" + fI(itf, 7));
    out(free_line("unix-pectedly large velocity at itf=", itf, "myid =", mpicomm.myid));
    const std::size_t n = cnst::Tile3::size * sizeof(double);
    // A failed dump is reported by write_record on stderr and does not keep the run from stopping.
    write_record(dump + grdglo.rsuffix.str(),
                 {{b.U2.data(), n}, {b.V2.data(), n}, {b.T2.data(), n}, {b.S2.data(), n}});
    stop(1);
}

}  // namespace util
