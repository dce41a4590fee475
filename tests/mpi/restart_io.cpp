// The restart set and the history files on 24 processes: a known synthetic
// state written, cleared and read back bit for bit; the previous set kept
// whole when a write fails; the 30-year archive.
//
// With OCEAN_TEST_DIR set, the run directory is DIR/run (DIR/output beside it)
// and is kept, and the cases that end the process or feed an outside reader
// run instead of the usual ones (OCEAN_TEST_ACTION = files | read | last-step),
// or the figures of bench/checksum-cost (cost).
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "io/infile.hpp"
#include "io/rerun.hpp"
#include "io/schema.hpp"
#include "util.hpp"
#include "var.hpp"

namespace fs = std::filesystem;
using namespace var;

namespace {

const char* env(const char* n) {
    const char* v = std::getenv(n);
    return v && *v ? v : nullptr;
}
std::string action() { return env("OCEAN_TEST_ACTION") ? env("OCEAN_TEST_ACTION") : ""; }

int rank() { return mpicomm.myid; }
void barrier() { MPI_Barrier(MPI_COMM_WORLD); }
bool all(bool mine) {
    int a = mine ? 1 : 0, b = 0;
    MPI_Allreduce(&a, &b, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return b == 1;
}

// ---------------------------------------------------------------- the run directory
std::string top;  // holds run/ and output/
bool keep = false;

class RunDir : public ::testing::Environment {
public:
    void SetUp() override {
        comm::init_comm();
        comm::mpi_grid_gen();
        char buf[512] = {0};
        if (env("OCEAN_TEST_DIR")) {
            keep = true;
            std::snprintf(buf, sizeof buf, "%s", env("OCEAN_TEST_DIR"));
        } else if (rank() == 0) {
            std::string t = (env("TMPDIR") ? env("TMPDIR") : "/tmp");
            t += "/ocean-restart-XXXXXX";
            std::snprintf(buf, sizeof buf, "%s", t.c_str());
            if (!mkdtemp(buf)) std::abort();
        }
        MPI_Bcast(buf, sizeof buf, MPI_CHAR, 0, MPI_COMM_WORLD);
        top = buf;
        if (rank() == 0) {
            fs::create_directories(top + "/run/data");
            fs::create_directories(top + "/output");
        }
        barrier();
        if (chdir((top + "/run").c_str()) != 0) std::abort();
        io::init_io();
    }
    void TearDown() override {
        barrier();
        if (rank() == 0 && !keep) {
            if (chdir("/") != 0) std::abort();
            fs::remove_all(top);
        }
    }
};
const auto* const env_reg = ::testing::AddGlobalTestEnvironment(new RunDir);

// ---------------------------------------------------------------- synthetic state
// Exact in any IEEE double arithmetic: every value can be recomputed elsewhere
// (the end-to-end test does so in numpy).  Global column a, row b, level k.
double val(int fid, int a, int b, int k, int variant) {
    const double base = fid * 1.0e6 + a * 1000.0 + b + k / 64.0 + variant * 0.5;
    return (fid % 2 ? -base : base) / 3.0;
}
int gcol(int i) {  // global column of tile column i, periodic
    int a = 80 * mpicomm.myid_x + i - 1;
    if (a < 1) a += 320;
    if (a > 320) a -= 320;
    return a;
}
int grow(int j) { return 48 * mpicomm.myid_y + j - 1; }

constexpr double sentinel = -7.25;

double* field(int n) {  // the 19 field-file fields, in file order
    auto& b = bglo;
    auto& c = cgridglo;
    double* f[19] = {b.U1.data(), b.U2.data(), b.ULF.data(), b.V1.data(), b.V2.data(),
                     b.VLF.data(), b.T1.data(), b.T2.data(), b.TLF.data(), b.S1.data(),
                     b.S2.data(), b.SLF.data(), b.P.data(),  c.U.data(),   c.W.data(),
                     c.V.data(),  b.C1.data(), b.C2.data(), b.CLF.data()};
    return f[n];
}
int nlev(int n) { return n == 14 ? 41 : 40; }
double* plane(int n) {  // the tile planes of rerun.nc: x, p0, the six carried fields
    auto& t = tavgglo;
    double* p[8] = {sevp.X.data(), bglo.P0.data(), t.pbar.data(), t.pvar.data(),
                    t.xbar.data(), t.ucli.data(),  t.vcli.data(), t.rmsv.data()};
    return p[n];
}
std::size_t at(int i, int j, int k) { return (i - 1) + 82 * ((j - 1) + 50 * (k - 1)); }

// Interior: the synthetic values; halo: the sentinel (interior = 0 when clear).
void fill(int variant, bool clear) {
    for (int n = 0; n < 19; ++n)
        for (int k = 1; k <= nlev(n); ++k)
            for (int j = 1; j <= 50; ++j)
                for (int i = 1; i <= 82; ++i) {
                    const bool in = i >= 2 && i <= 81 && j >= 2 && j <= 49;
                    field(n)[at(i, j, k)] =
                        in ? (clear ? 0.0 : val(n + 1, gcol(i), grow(j), k, variant)) : sentinel;
                }
    for (int n = 0; n < 8; ++n)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                const bool in = i >= 2 && i <= 81 && j >= 2 && j <= 49;
                plane(n)[at(i, j, 1)] =
                    in ? (clear ? 0.0 : val(20 + n, gcol(i), grow(j), 1, variant)) : sentinel;
            }
    for (int m = 1; m <= 12; ++m)
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) {
                climatglo.QAVG(i, j, m) = clear ? 0.0 : val(28, gcol(i + 1), grow(j + 1), m, variant);
                if (m == 1)
                    climatglo.TNUDGE(i, j) = clear ? 0.0 : val(29, gcol(i + 1), grow(j + 1), 1, variant);
            }
    for (int m = 1; m <= 12; ++m) climatglo.NSOMBO(m) = clear ? 0 : 100 * variant + m;
    scaglo.itf = clear ? 0 : 86400 + variant;
    scaglo.days = clear ? 0.0 : 1800.0 + variant / 48.0;
    controglo.evap = clear ? 0.0 : 0.1 + variant;
    controglo.qsum = clear ? 0.0 : -2.0 / 3.0 - variant;
    controglo.olde = clear ? 0.0 : 1.0e-300 * (variant + 1);
    controglo.oldq = clear ? 0.0 : 6.02e23 * (variant + 1);
}

// Every value as fill(variant) made it, with the west faces of U and the south
// faces of V refilled from the neighbours; the rest of the halo untouched.
// Returns the number of differing values (bit patterns compared).
long long mismatches(int variant, std::string& first) {
    long long bad = 0;
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    auto note = [&](const std::string& what, double got, double want) {
        if (bad++ == 0)
            first = what + ": got " + util::free_real(got) + " want " + util::free_real(want);
    };
    for (int n = 0; n < 19; ++n)
        for (int k = 1; k <= nlev(n); ++k)
            for (int j = 1; j <= 50; ++j)
                for (int i = 1; i <= 82; ++i) {
                    const bool in = i >= 2 && i <= 81 && j >= 2 && j <= 49;
                    double want = in ? val(n + 1, gcol(i), grow(j), k, variant) : sentinel;
                    // U (file 14): west face from the western neighbour's column 81
                    if (n == 13 && i == 1 && j >= 2 && j <= 49)
                        want = val(n + 1, gcol(1), grow(j), k, variant);
                    // V (file 16): south face from the southern neighbour's row 49
                    if (n == 15 && j == 1 && mpicomm.myid_y > 0 && i >= 2 && i <= 81)
                        want = val(n + 1, gcol(i), grow(1), k, variant);
                    const double got = field(n)[at(i, j, k)];
                    if (!same(got, want))
                        note("field " + std::to_string(n + 1) + " at " + std::to_string(i) + "," +
                                 std::to_string(j) + "," + std::to_string(k),
                             got, want);
                }
    for (int n = 0; n < 8; ++n)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                const bool in = i >= 2 && i <= 81 && j >= 2 && j <= 49;
                const double want = in ? val(20 + n, gcol(i), grow(j), 1, variant) : sentinel;
                if (!same(plane(n)[at(i, j, 1)], want))
                    note("plane " + std::to_string(n), plane(n)[at(i, j, 1)], want);
            }
    for (int m = 1; m <= 12; ++m)
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) {
                double w = val(28, gcol(i + 1), grow(j + 1), m, variant);
                if (!same(climatglo.QAVG(i, j, m), w)) note("qavg", climatglo.QAVG(i, j, m), w);
                w = val(29, gcol(i + 1), grow(j + 1), 1, variant);
                if (m == 1 && !same(climatglo.TNUDGE(i, j), w))
                    note("tnudge", climatglo.TNUDGE(i, j), w);
            }
    for (int m = 1; m <= 12; ++m)
        if (climatglo.NSOMBO(m) != 100 * variant + m) note("nsombo", climatglo.NSOMBO(m), 0);
    if (scaglo.itf != 86400 + variant) note("itf", scaglo.itf, 86400 + variant);
    const double sc[4] = {0.1 + variant, -2.0 / 3.0 - variant, 1.0e-300 * (variant + 1),
                          6.02e23 * (variant + 1)};
    const double got[4] = {controglo.evap, controglo.qsum, controglo.olde, controglo.oldq};
    for (int n = 0; n < 4; ++n)
        if (!same(got[n], sc[n])) note("scalar", got[n], sc[n]);
    if (!same(scaglo.days, 1800.0 + variant / 48.0)) note("days", scaglo.days, 0);
    return bad;
}

void expect_state(int variant) {
    std::string first;
    const long long bad = mismatches(variant, first);
    EXPECT_EQ(bad, 0) << "rank " << rank() << ": " << first;
    EXPECT_TRUE(all(bad == 0));
}

void read_back(int variant) {
    fill(variant, true);
    io::read_rerun();
    expect_state(variant);
}

// Regular files with a temporary name ending left in data/.
int leftovers() {
    int n = 0;
    for (auto& e : fs::directory_iterator("data"))
        if (e.is_regular_file() && e.path().extension() != ".nc" &&
            e.path().filename().string().rfind("glo", 0) != 0)
            ++n;
    return n;
}

// Standard output of process 0 while f runs.
template <typename F>
std::string rank0_stdout(F f) {
    if (rank() != 0) {
        f();
        return "";
    }
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE* cap = std::tmpfile();
    dup2(fileno(cap), 1);
    f();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::rewind(cap);
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, cap)) > 0) s.append(buf, n);
    std::fclose(cap);
    return s;
}

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

#define SKIP_IF_OUTSIDE()                                      \
    if (!action().empty()) GTEST_SKIP() << "outside reader run"

// ---------------------------------------------------------------- the cases
TEST(RestartSet, RoundTripBitForBit) {
    SKIP_IF_OUTSIDE();
    fill(1, false);
    io::write_rerun();
    EXPECT_TRUE(io::rerun_written());
    read_back(1);
    // the "wc" file holds 41 levels, the other field files 40
    if (rank() == 0) {
        EXPECT_GT(fs::file_size("data/wc.nc"), fs::file_size("data/u1.nc"));
        EXPECT_EQ(fs::file_size("data/u1.nc"), fs::file_size("data/cl.nc"));
    }
    EXPECT_EQ(leftovers(), 0);
}

// A failed write leaves the set written before it readable and whole; the
// next good write replaces all 20 files.
TEST(RestartSet, FailedWriteKeepsPreviousSet) {
    SKIP_IF_OUTSIDE();
    fill(2, false);
    io::write_rerun();
    ASSERT_TRUE(all(io::rerun_written()));
    const std::string rerun_a = rank() == 0 ? slurp("data/rerun.nc") : "";

    struct Obstacle {
        const char* what;
        const char* dir;     // a directory made in the way
    };
    const Obstacle cases[] = {
        {"directory at a field file's temporary name", "data/t1.nc.tmp"},
        {"directory in place of a field file", "data/vc.nc"},
    };
    for (const Obstacle& o : cases) {
        SCOPED_TRACE(o.what);
        fill(3, false);
        if (o.dir && rank() == 0) {
            if (std::string(o.dir) == "data/vc.nc") fs::rename("data/vc.nc", "data/vc.keep");
            fs::create_directory(o.dir);
        }
        barrier();
        const std::string out = rank0_stdout([] { io::write_rerun(); });
        EXPECT_FALSE(io::rerun_written());
        EXPECT_TRUE(all(!io::rerun_written()));
        if (rank() == 0) {
            EXPECT_NE(out.find("write rerun file failed"), std::string::npos) << out;
            EXPECT_EQ(slurp("data/rerun.nc"), rerun_a);
        }
        if (o.dir && rank() == 0) {
            fs::remove(o.dir);
            if (std::string(o.dir) == "data/vc.nc") fs::rename("data/vc.keep", "data/vc.nc");
        }
        barrier();
        EXPECT_EQ(leftovers(), 0);
        read_back(2);
    }
    fill(3, false);
    io::write_rerun();
    EXPECT_TRUE(io::rerun_written());
    read_back(3);
}

// One field file on its own is written whole or not at all: no temporary is
// left behind, and a write that fails keeps the file that was there.
TEST(RestartSet, OneFieldFileWholeOrNotAtAll) {
    SKIP_IF_OUTSIDE();
    fill(4, false);
    io::write2nc("u1", "u1", bglo.U1.data(), 40, 1);
    barrier();
    EXPECT_EQ(leftovers(), 0);
    const std::string a = rank() == 0 ? slurp("data/u1.nc") : "";
    if (rank() == 0) fs::create_directory("data/u1.nc.tmp");
    barrier();
    const std::string out = rank0_stdout([] { io::write2nc("u1", "u1", bglo.U2.data(), 40, 1); });
    if (rank() == 0) {
        EXPECT_NE(out.find("data/u1.nc was not replaced"), std::string::npos) << out;
        EXPECT_EQ(slurp("data/u1.nc"), a);
        fs::remove("data/u1.nc.tmp");
    }
    barrier();
    EXPECT_EQ(leftovers(), 0);
}

// Every 30 years the set just written goes into "opt" + the year count, which
// may have more than three digits; a failed command is reported, not hidden.
TEST(RestartArchive, CopiesTheSetEveryThirtyYears) {
    SKIP_IF_OUTSIDE();
    scaglo.nday = 1;
    fullopt.navg = 30;
    controglo.mxit = 2000000000;
    bred.lbred = 0;
    fill(4, false);
    scaglo.itf = 10800;  // 30 years of one step a day
    scaglo.iday = 0;
    scaglo.iyear = 31;
    std::string out = rank0_stdout([] { io::restart(); });
    if (rank() == 0) {
        EXPECT_NE(out.find(" write rerun file"), std::string::npos) << out;
        EXPECT_NE(out.find(" saving rerun files in opt" + std::string(10, ' ') + "30\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(slurp("opt030/rerun.nc"), slurp("data/rerun.nc"));
        EXPECT_EQ(slurp("opt030/wc.nc"), slurp("data/wc.nc"));
        int n = 0;
        for (auto& e : fs::directory_iterator("opt030")) n += e.path().extension() == ".nc";
        EXPECT_EQ(n, 20);
        EXPECT_EQ(std::string(sys1.c, 30), "test -e opt030 || mkdir opt030");
    }
    if (rank() == 0) fs::remove_all("opt030");

    // Without writing a new set (lbred neither 0 nor 1): the copy alone.
    bred.lbred = 2;
    struct Case {
        int itf;
        const char* dir;
        bool blocked;  // a plain file of that name is in the way
    };
    const Case cases[] = {{367200, "opt1020", false}, {21600, "opt060", true}, {21570, nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.itf);
        if (c.blocked && rank() == 0) std::ofstream(c.dir) << "not a directory\n";
        barrier();
        scaglo.itf = c.itf;
        out = rank0_stdout([] { io::restart(); });
        if (rank() == 0) {
            const bool saved = out.find("saving rerun files in opt") != std::string::npos;
            if (!c.dir) {
                EXPECT_FALSE(saved) << out;
                EXPECT_EQ(out.find("opt"), std::string::npos) << out;
            } else if (c.blocked) {
                EXPECT_FALSE(saved) << out;
                EXPECT_NE(out.find("cannot save rerun files in " + std::string(c.dir)),
                          std::string::npos)
                    << out;
                EXPECT_TRUE(fs::is_regular_file(c.dir));
            } else {
                EXPECT_TRUE(saved) << out;
                EXPECT_TRUE(fs::is_directory(c.dir));
                EXPECT_TRUE(fs::exists(std::string(c.dir) + "/rerun.nc"));
            }
            if (c.dir) fs::remove_all(c.dir);
        }
        barrier();
    }
    bred.lbred = 0;
    // one "save at day" line per step that goes on: day 0 of year 31
    std::fflush(log14);
    const std::string log = slurp("data/glo" + grdglo.rsuffix.str());
    EXPECT_NE(log.find("save at day   0, year 31\n"), std::string::npos) << log;
}

// A history file that cannot be made or filled: every failed call is reported
// with the file's name, the run goes on and the next period starts afresh.
TEST(History, FailedCreateIsReported) {
    SKIP_IF_OUTSIDE();
    scaglo.nday = 1;
    fullopt.navg = 30;
    fullopt.wavg = 1.0 / 30.0;
    scaglo.it0 = 0;
    scaglo.itf = 30;
    scaglo.iyear = 1;
    scaglo.iday = 30;
    klimatglo.MON1 = 1;
    klimatglo.MON2 = 2;
    const std::string fn = "../output/data_000101.nc";
    if (rank() == 0) fs::create_directory(fn);  // a directory in the way
    barrier();
    bglo.T2(2, 2, 1) = 4.0;
    const std::string out = rank0_stdout([] { io::write_hist(); });
    if (rank() == 0) {
        // the file is not made where it could not be put in place
        EXPECT_NE(out.find(" write_hist: create: " + fn + " is a directory"), std::string::npos)
            << out;
        EXPECT_NE(out.find(" write_hist: create failed for " + fn), std::string::npos) << out;
        fs::remove_all(fn);
    }
    EXPECT_EQ(histavg.TAVG(2, 2, 1), 0.0);
    bglo.T2(2, 2, 1) = 0.0;
    barrier();
}

// ---------------------------------------------------------------- outside reader runs
// Files for the end-to-end test: a restart set, the history file of a whole
// period and that of a period entered by a restart.
void history_state(int itf) {
    auto& b = bglo;
    // the mixing's tendency, as the model's, changes only on the steps that
    // recompute the mixing: that of the last such step
    const int mixed = itf - (itf - 1) % cnst::kpp_every;
    for (int k = 1; k <= 41; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                const double a = gcol(i), r = grow(j);
                if (k <= 40) {
                    b.T2(i, j, k) = itf + a / 1000.0 + r / 8.0 + k;  // varies step by step
                    b.S2(i, j, k) = 35.0;                             // constant
                    bathyglo.IN(i, j, k) = static_cast<std::int16_t>((a + r + k) > 40 ? 1 : 0);
                    vmix_source.KPP_SRC(i, j, k, 1) = 1.0e-7 * mixed;
                }
                cgridglo.W(i, j, k) = 0.001 * itf + k;
                bathyglo.IW(i, j, k) = static_cast<std::int16_t>(k <= 40 ? 1 : 0);
            }
    for (int k = 1; k <= 39; ++k)
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) b.EV(i, j, k) = 2.0 + k;
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) {
            heatglo.QDOT(i, j) = 10.0;
            windsglo.TAUX(i, j, 1) = 1.0;
            windsglo.TAUX(i, j, 2) = 3.0;
            for (int m = 1; m <= 12; ++m) climatglo.QAVG(i, j, m) = m * 1.0e-6 + gcol(i + 1);
        }
    klimatglo.MON1 = 1;
    klimatglo.MON2 = 2;
    klimatglo.WGT2 = 0.25;
    klimatglo.WGT1 = 0.75;
}

void history_period(int it0, int last) {
    scaglo.it0 = it0;
    for (int itf = it0 + 1; itf <= last; ++itf) {
        scaglo.itf = itf;
        const double days = itf / controglo.daodt, q = days / 360.0;
        const int n = static_cast<int>(q + cnst::sp(1.0e-4f));
        scaglo.iyear = n + 1;
        scaglo.iday = static_cast<int>((q - n) * 360.0 + cnst::sp(0.1f));
        history_state(itf);
        io::write_hist();
    }
}

TEST(Outside, Files) {
    if (action() != "files") GTEST_SKIP();
    fill(5, false);
    io::write_rerun();
    ASSERT_TRUE(io::rerun_written());
    controglo.daodt = 1.0;
    scaglo.nday = 1;
    fullopt.navg = 30;
    fullopt.wavg = 1.0 / 30.0;
    history_period(0, 30);   // data_000101.nc: steps 1..30
    history_period(40, 60);  // data_000102.nc: a restart at step 40, steps 41..60
    EXPECT_EQ(histavg.TAVG(2, 2, 1), 0.0);  // the sums start afresh
}

TEST(Outside, Read) {
    if (action() != "read") GTEST_SKIP();
    io::read_rerun();  // stops the run with status 1 if the set cannot be read
    util::out0(" restart set read");
}

TEST(Outside, LastStep) {
    if (action() != "last-step") GTEST_SKIP();
    scaglo.nday = 1;
    fullopt.navg = 30;
    controglo.mxit = 45;
    scaglo.itf = 45;
    io::restart();  // never returns
}

// The figures of bench/checksum-cost: the wall time of writing and reading a
// restart set and of writing a history file, and of the checksum work inside
// them: on writing, the checksums of every variable (an extra packing of each
// block, its sum, one all-reduce per file); on reading, the work of the check
// of each variable (its block summed, the blocks of all processes gathered,
// one all-reduce).  Medians of OCEAN_TEST_REPEAT (default 5) rounds, in ms.
TEST(Outside, Cost) {
    if (action() != "cost") GTEST_SKIP();
    const int reps = env("OCEAN_TEST_REPEAT") ? std::atoi(env("OCEAN_TEST_REPEAT")) : 5;
    auto now = [] {
        barrier();
        return MPI_Wtime();
    };
    std::vector<io::schema::File> set{io::rerun::rerun_file()};
    for (int n = 0; n < io::rerun::nfields; ++n)
        set.push_back(io::rerun::field_file(io::rerun::field_files()[n]));
    static std::vector<double> block(static_cast<std::size_t>(cnst::ntile) * cnst::k0 * cnst::nmonth);
    std::vector<double> f[7];
    const char* what[7] = {"restart set: write", "restart set: checksums on writing",
                           "restart set: read", "restart set: check on reading",
                           "history file: write (one step and the file)",
                           "history file: checksums on writing", "history file: one step's sums"};
    fill(5, false);
    controglo.daodt = 1.0;
    scaglo.nday = 1;
    fullopt.navg = 30;
    fullopt.wavg = 1.0 / 30.0;
    for (int r = 0; r < reps; ++r) {
        double t = now();
        io::write_rerun();
        f[0].push_back(now() - t);
        ASSERT_TRUE(io::rerun_written());
        t = now();
        for (const auto& file : set) io::schema::checksums(file);
        f[1].push_back(now() - t);
        t = now();
        io::read_rerun();
        f[2].push_back(now() - t);
        t = now();
        std::uint64_t sink = 0;
        for (const auto& file : set)
            for (int n = 0; n < file.nvars; ++n) {
                const auto& v = file.vars[n];
                const bool tiled = v.layout.part != io::schema::Part::block;
                const long long mine = tiled ? io::schema::values(v) / cnst::ng0 : io::schema::values(v);
                int box[17] = {mpicomm.myid}, boxes[17 * cnst::ng0];
                comm::allgather(box, 17, boxes);
                const std::uint64_t local[2] = {io::checksum::of(block.data(), mine) + sink, 1};
                std::uint64_t global[2];
                comm::global_sum(local, global, 2);
                sink = global[0] & 1;
            }
        f[3].push_back(now() - t);
        history_period(0, 29);
        scaglo.itf = 30;
        history_state(30);
        t = now();
        io::write_hist();
        f[4].push_back(now() - t);
        t = now();
        io::schema::checksums(io::history_schema());
        f[5].push_back(now() - t);
        history_period(30, 31);  // a step of the next period: its sums alone
        scaglo.itf = 32;
        history_state(32);
        t = now();
        io::write_hist();
        f[6].push_back(now() - t);
    }
    if (rank() == 0)
        for (int k = 0; k < 7; ++k) {
            std::sort(f[k].begin(), f[k].end());
            std::printf("%-46s %9.1f ms (median of %d; %.1f .. %.1f)\n", what[k],
                        1e3 * f[k][f[k].size() / 2], reps, 1e3 * f[k].front(), 1e3 * f[k].back());
        }
}

}  // namespace
