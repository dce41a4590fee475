// The checks of every input file on one process: the size a file's header
// implies, against files the netCDF library itself wrote (fixed and record
// variables) and the library's own offset tool; where a header ends, against
// the library's header size, for a file cut short inside it; and the search
// for the first non-number or infinity across the blocks of the scan.
#include <gtest/gtest.h>
#include <mpi.h>
#include <pnetcdf.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "io/infile.hpp"

namespace fs = std::filesystem;

namespace {

struct TmpFile {
    std::string path;
    TmpFile() : path((fs::temp_directory_path() / ("ocean-input-check-" +
                                                   std::to_string(::getpid()) + ".nc")).string()) {}
    ~TmpFile() { std::remove(path.c_str()); }
};

long long implied(const std::string& path) {
    int ncid = -1;
    EXPECT_EQ(ncmpi_open(MPI_COMM_SELF, path.c_str(), NC_NOWRITE, MPI_INFO_NULL, &ncid), NC_NOERR);
    const long long n = io::implied_size(ncid);
    ncmpi_close(ncid);
    return n;
}

// The largest end offset the library's offset tool reports (all records); -1
// when the tool cannot be run.
long long tool_end(const std::string& path) {
    FILE* p = ::popen(("ncoffsets -r " + path + " 2>/dev/null").c_str(), "r");
    if (!p) return -1;
    long long end = -1;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        long long v = 0;
        if (std::sscanf(line, " end file offset = %lld", &v) == 1 && v > end) end = v;
    }
    return ::pclose(p) == 0 ? end : -1;
}

// A file of two fixed variables and, with nrec > 0, two record variables of
// nrec records, every value written.
void write_file(const std::string& path, int nrec, int format) {
    int ncid = -1, dt = -1, dy = -1, dx = -1, dz = -1;
    ASSERT_EQ(ncmpi_create(MPI_COMM_SELF, path.c_str(), NC_CLOBBER | format, MPI_INFO_NULL, &ncid),
              NC_NOERR);
    ncmpi_def_dim(ncid, "time", NC_UNLIMITED, &dt);
    ncmpi_def_dim(ncid, "y", 7, &dy);
    ncmpi_def_dim(ncid, "x", 5, &dx);
    ncmpi_def_dim(ncid, "z", 3, &dz);
    int v[4];
    const int fix_d[2] = {dy, dx}, rec_a[3] = {dt, dy, dx}, rec_b[2] = {dt, dz};
    ncmpi_def_var(ncid, "mask", NC_SHORT, 2, fix_d, &v[0]);
    ncmpi_def_var(ncid, "depth", NC_DOUBLE, 2, fix_d, &v[1]);
    if (nrec > 0) {
        ncmpi_def_var(ncid, "field", NC_DOUBLE, 3, rec_a, &v[2]);
        ncmpi_def_var(ncid, "level", NC_INT, 2, rec_b, &v[3]);
    }
    const int step = 4;
    ncmpi_put_att_int(ncid, NC_GLOBAL, "step", NC_INT, 1, &step);
    ncmpi_put_att_text(ncid, NC_GLOBAL, "run", 9, "a run 123");
    ncmpi_put_att_text(ncid, v[1], "units", 1, "m");
    ASSERT_EQ(ncmpi_enddef(ncid), NC_NOERR);
    std::vector<double> d(7 * 5 * 4, 1.5);
    std::vector<short> s(35, 1);
    std::vector<int> k(3 * 4, 2);
    const MPI_Offset s2[2] = {0, 0}, c2[2] = {7, 5};
    ncmpi_put_vara_short_all(ncid, v[0], s2, c2, s.data());
    ncmpi_put_vara_double_all(ncid, v[1], s2, c2, d.data());
    if (nrec > 0) {
        const MPI_Offset s3[3] = {0, 0, 0}, c3[3] = {nrec, 7, 5}, cb[2] = {nrec, 3};
        ncmpi_put_vara_double_all(ncid, v[2], s3, c3, d.data());
        ncmpi_put_vara_int_all(ncid, v[3], s2, cb, k.data());
    }
    ASSERT_EQ(ncmpi_close(ncid), NC_NOERR);
}

}  // namespace

TEST(InputCheck, ImpliedSizeIsTheEndOfTheLastVariable) {
    struct Case {
        int nrec, format;
    };
    for (const Case c : {Case{0, NC_64BIT_OFFSET}, Case{1, NC_64BIT_OFFSET},
                         Case{4, NC_64BIT_OFFSET}, Case{4, 0}, Case{3, NC_64BIT_DATA}}) {
        SCOPED_TRACE("records " + std::to_string(c.nrec) + ", format " + std::to_string(c.format));
        TmpFile f;
        write_file(f.path, c.nrec, c.format);
        const long long size = static_cast<long long>(fs::file_size(f.path));
        const long long n = implied(f.path);
        EXPECT_EQ(n, size);  // the library wrote every value, nothing more
        EXPECT_EQ(n, tool_end(f.path));  // and where the offset tool ends the data
        // Cut by one byte, the header still opens and still implies the full size.
        fs::resize_file(f.path, static_cast<std::uintmax_t>(size - 1));
        EXPECT_EQ(implied(f.path), size);
    }
}

// Where the header ends, against the library's own header size, and a file
// cut anywhere inside its header found to be so.
TEST(InputCheck, HeaderEndAndAHeaderCutShort) {
    for (const int format : {0, NC_64BIT_OFFSET, NC_64BIT_DATA}) {
        SCOPED_TRACE("format " + std::to_string(format));
        TmpFile f;
        write_file(f.path, 2, format);
        int ncid = -1;
        ASSERT_EQ(ncmpi_open(MPI_COMM_SELF, f.path.c_str(), NC_NOWRITE, MPI_INFO_NULL, &ncid),
                  NC_NOERR);
        MPI_Offset header = 0;
        ASSERT_EQ(ncmpi_inq_header_size(ncid, &header), NC_NOERR);
        ncmpi_close(ncid);
        std::vector<unsigned char> b(fs::file_size(f.path));
        FILE* in = std::fopen(f.path.c_str(), "rb");
        ASSERT_EQ(std::fread(b.data(), 1, b.size(), in), b.size());
        std::fclose(in);
        const long long n = static_cast<long long>(b.size());
        EXPECT_EQ(io::classic_header_end(b.data(), n), header);
        for (long long cut = 4; cut < header; ++cut)
            ASSERT_GT(io::classic_header_end(b.data(), cut), cut) << "cut at " << cut;
        EXPECT_EQ(io::classic_header_end(b.data(), header), header);
    }
    const unsigned char other[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    EXPECT_EQ(io::classic_header_end(other, 8), -1);
    EXPECT_EQ(io::classic_header_end(other, 0), -1);
}

TEST(InputCheck, FirstNonFiniteAcrossTheScanBlocks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double big = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    std::vector<double> a(5000, 1.0);
    EXPECT_EQ(io::first_nonfinite(a.data(), 0), -1);
    a[0] = big;
    a[1] = -big;
    a[2] = tiny;
    a[3] = 1.0e20;  // a large "no data" value is a number
    EXPECT_EQ(io::first_nonfinite(a.data(), 5000), -1);
    struct Case {
        std::vector<std::int64_t> at;
        double v;
        std::int64_t first;
    };
    for (const Case& c : {Case{{0}, nan, 0}, Case{{2047}, inf, 2047}, Case{{2048}, -inf, 2048},
                          Case{{4999}, -nan, 4999}, Case{{4100, 3000}, nan, 3000},
                          Case{{2049, 2048}, inf, 2048}}) {
        std::vector<double> b = a;
        for (auto i : c.at) b[static_cast<std::size_t>(i)] = c.v;
        EXPECT_EQ(io::first_nonfinite(b.data(), 5000), c.first) << "at " << c.at[0];
        EXPECT_EQ(io::first_nonfinite(b.data(), c.first), -1);  // the values before it
    }
}

// The checksum of stored values, against sums worked out by hand from the
// bit patterns: 8-byte words, narrower values zero-extended, the sum wrapping
// at 2^64; and its 16 hexadecimal digits both ways.
TEST(Checksum, BitPatternsSummedModulo2To64) {
    namespace ck = io::checksum;
    const double r8[] = {1.0, -2.0};                        // 3ff0... + c000...
    EXPECT_EQ(ck::of(r8, 2), 0xfff0000000000000ULL);
    const double wrap[] = {-0.0, -0.0, 0.5};                 // 2 x 8000... wraps to 0
    EXPECT_EQ(ck::of(wrap, 3), 0x3fe0000000000000ULL);
    const std::int32_t i4[] = {-1, 1, 7};                    // ffffffff, not sign-extended
    EXPECT_EQ(ck::of(i4, 3), 0x100000007ULL);
    const std::int16_t i2[] = {-1, 2};
    EXPECT_EQ(ck::of(i2, 2), 0x10001ULL);
    EXPECT_EQ(ck::of("AB \xff", 4), 0x41ULL + 0x42 + 0x20 + 0xff);
    EXPECT_EQ(ck::of(r8, 0), 0ULL);
    // one bit flipped anywhere changes the sum; the order does not
    const double a[] = {3.25, -7.5e-300, 1.0e300, 0.0};
    const double b[] = {0.0, 1.0e300, 3.25, -7.5e-300};
    EXPECT_EQ(ck::of(a, 4), ck::of(b, 4));
    for (int bit = 0; bit < 64; ++bit) {
        double c[4] = {a[0], a[1], a[2], a[3]};
        c[1] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(c[1]) ^ (1ULL << bit));
        EXPECT_NE(ck::of(c, 4), ck::of(a, 4)) << "bit " << bit;
    }

    EXPECT_EQ(ck::hex(0xfff0000000000000ULL), "fff0000000000000");
    EXPECT_EQ(ck::hex(10), "000000000000000a");
    std::uint64_t s = 0;
    EXPECT_TRUE(ck::parse("0123456789abcdef", s));
    EXPECT_EQ(s, 0x0123456789abcdefULL);
    for (const char* bad : {"0123456789ABCDEF", "123", "0123456789abcdef0", "0123456789abcdeg", ""})
        EXPECT_FALSE(ck::parse(bad, s)) << bad;
}
