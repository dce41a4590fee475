// Checked reading of the model's input files.
#include "io/infile.hpp"

#include <mpi.h>
#include <pnetcdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cmath>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "comm.hpp"
#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {
constexpr int maxd = 8;

std::string extent_text(int n, const long long* e) {
    std::string s;
    for (int d = 0; d < n; ++d) s += (d ? " x " : "") + std::to_string(e[d]);
    return s;
}

// Bytes of one value of an external type; 0 for a type not known here.
long long type_size(nc_type t) {
    switch (t) {
        case NC_BYTE:
        case NC_CHAR:
        case NC_UBYTE:
            return 1;
        case NC_SHORT:
        case NC_USHORT:
            return 2;
        case NC_INT:
        case NC_UINT:
        case NC_FLOAT:
            return 4;
        case NC_DOUBLE:
        case NC_INT64:
        case NC_UINT64:
            return 8;
        default:
            return 0;
    }
}

std::string path_of(int ncid) {
    int len = 0;
    if (ncmpi_inq_path(ncid, &len, nullptr) != NC_NOERR || len <= 0) return "?";
    std::string p(static_cast<std::size_t>(len) + 1, '\0');
    if (ncmpi_inq_path(ncid, &len, p.data()) != NC_NOERR) return "?";
    p.resize(static_cast<std::size_t>(len));
    return p;
}

// The variable's dimension lengths and names, fastest first.
int var_dims(int ncid, int varid, long long* len, std::string* name) {
    int nd = 0;
    int dimids[maxd];
    if (ncmpi_inq_varndims(ncid, varid, &nd) != NC_NOERR || nd < 0 || nd > maxd) return -1;
    if (ncmpi_inq_vardimid(ncid, varid, dimids) != NC_NOERR) return -1;
    for (int d = 0; d < nd; ++d) {
        MPI_Offset l = 0;
        char buf[NC_MAX_NAME + 1] = {};
        const int id = dimids[nd - 1 - d];
        if (ncmpi_inq_dimlen(ncid, id, &l) != NC_NOERR) return -1;
        ncmpi_inq_dimname(ncid, id, buf);
        len[d] = static_cast<long long>(l);
        name[d] = buf;
    }
    return nd;
}

// The non-finite value of a read of reals, looked for on every process; the
// key of a bad value is its position in the variable (first index fastest)
// times 4 plus its kind (0 non-number, 1 plus, 2 minus infinity).  A read
// that failed anywhere is left to the caller's report.
void check_finite(int ncid, int varid, int ndims, const std::int64_t* start,
                  const std::int64_t* count, const double* buf, bool read_ok) {
    long long key = read_ok ? LLONG_MAX : LLONG_MIN;
    if (read_ok) {
        std::int64_t n = 1;
        for (int d = 0; d < ndims; ++d) n *= count[d];
        const std::int64_t at = first_nonfinite(buf, n);
        long long len[maxd];
        std::string dn[maxd];
        if (at >= 0 && var_dims(ncid, varid, len, dn) == ndims) {
            long long pos = 0, stride = 1;
            std::int64_t rest = at;
            for (int d = 0; d < ndims; ++d) {
                const std::int64_t local = rest % count[d];
                rest /= count[d];
                pos += (start[d] - 1 + local) * stride;
                stride *= len[d];
            }
            const double v = buf[at];
            key = pos * 4 + (std::isnan(v) ? 0 : (v > 0 ? 1 : 2));
        } else if (at >= 0) {
            key = LLONG_MAX - 1;  // bad, but the header gives no indices
        }
    }
    const long long first = comm::global_min(key);
    if (first == LLONG_MAX || first == LLONG_MIN) return;

    char vname[NC_MAX_NAME + 1] = {};
    ncmpi_inq_varname(ncid, varid, vname);
    std::string m = "input file \"" + path_of(ncid) + "\": variable \"" + vname + "\" holds ";
    long long len[maxd];
    std::string dn[maxd];
    if (first == LLONG_MAX - 1 || var_dims(ncid, varid, len, dn) != ndims) {
        m += "a non-number or an infinity";
    } else {
        const int kind = static_cast<int>(first % 4);
        long long pos = first / 4;
        m += kind == 0 ? "a non-number" : (kind == 1 ? "plus infinity" : "minus infinity");
        m += " at (";
        for (int d = 0; d < ndims; ++d) {
            m += (d ? ", " : "") + dn[d] + " " + std::to_string(pos % len[d] + 1);
            pos /= len[d];
        }
        m += "), counted from 1, first index fastest";
    }
    ncmpi_close(ncid);
    refuse_input(m);
}

// The stored type whose values a buffer of T holds as they are stored.
template <typename T>
constexpr nc_type stored_type() {
    if constexpr (std::is_same_v<T, double>) return NC_DOUBLE;
    else if constexpr (std::is_same_v<T, int>) return NC_INT;
    else if constexpr (std::is_same_v<T, short>) return NC_SHORT;
    else return NC_CHAR;
}

std::uint64_t sum_of(const double* v, std::int64_t n) { return checksum::of(v, n); }
std::uint64_t sum_of(const int* v, std::int64_t n) {
    return checksum::of(reinterpret_cast<const std::int32_t*>(v), n);
}
std::uint64_t sum_of(const short* v, std::int64_t n) {
    return checksum::of(reinterpret_cast<const std::int16_t*>(v), n);
}
std::uint64_t sum_of(const char* v, std::int64_t n) { return checksum::of(v, n); }

// The values of a variable whose checksum the reads so far have covered:
// their sum and number over all processes, by file and variable.  A
// variable read in parts (the months of the climatology, file by file) is
// checked when its last value has been read.
struct Covered {
    std::uint64_t sum = 0;
    std::uint64_t n = 0;
};
std::map<std::string, Covered> covered;

// A process's block of a read: its first element (0-based) and its count in
// each dimension, fastest first, and the process.
struct Box {
    int rank;
    int nd;
    long long lo[maxd];
    long long n[maxd];
};
bool inside(const Box& b, const long long* at) {
    for (int d = 0; d < b.nd; ++d)
        if (at[d] < b.lo[d] || at[d] >= b.lo[d] + b.n[d]) return false;
    return true;
}

// The sum and number of the values of this process's block that it counts:
// those that no lower process has read in its own block.  Blocks of the
// tiles side by side are apart; a block every process reads whole (a scalar,
// a row of all tiles) is counted by the lowest process only.
template <typename T>
std::pair<std::uint64_t, std::uint64_t> own_share(const Box& me, const std::vector<Box>& all,
                                                  const T* buf) {
    std::uint64_t mine = 1;
    for (int d = 0; d < me.nd; ++d) mine *= static_cast<std::uint64_t>(me.n[d]);
    std::vector<Box> overlap;
    for (const Box& r : all) {
        if (r.rank >= me.rank) continue;
        Box x{r.rank, me.nd, {}, {}};
        bool empty = false, whole = true;
        for (int d = 0; d < me.nd; ++d) {
            const long long lo = std::max(me.lo[d], r.lo[d]);
            const long long hi = std::min(me.lo[d] + me.n[d], r.lo[d] + r.n[d]);
            if (hi <= lo) empty = true;
            x.lo[d] = lo;
            x.n[d] = hi - lo;
            whole = whole && lo == me.lo[d] && hi == me.lo[d] + me.n[d];
        }
        if (empty) continue;
        if (whole) return {0, 0};
        overlap.push_back(x);
    }
    if (overlap.empty()) return {sum_of(buf, static_cast<std::int64_t>(mine)), mine};
    // Blocks that partly overlap: value by value.
    std::uint64_t s = 0, n = 0;
    long long at[maxd];
    for (std::uint64_t e = 0; e < mine; ++e) {
        std::uint64_t rest = e;
        for (int d = 0; d < me.nd; ++d) {
            at[d] = me.lo[d] + static_cast<long long>(rest % static_cast<std::uint64_t>(me.n[d]));
            rest /= static_cast<std::uint64_t>(me.n[d]);
        }
        bool seen = false;
        for (const Box& o : overlap) seen = seen || inside(o, at);
        if (!seen) {
            s += sum_of(buf + e, 1);
            ++n;
        }
    }
    return {s, n};
}

}  // namespace

[[noreturn]] void refuse_input(const std::string& message) {
    util::out0(message);
    util::log(message);
    util::stop(1);
}

long long implied_size(int ncid) {
    MPI_Offset header = 0, recsize = 0;
    int nvars = 0, unlim = -1;
    if (ncmpi_inq_header_size(ncid, &header) != NC_NOERR || ncmpi_inq_nvars(ncid, &nvars) != NC_NOERR ||
        ncmpi_inq_unlimdim(ncid, &unlim) != NC_NOERR || ncmpi_inq_recsize(ncid, &recsize) != NC_NOERR)
        return -1;
    MPI_Offset nrec = 0;
    if (unlim >= 0 && ncmpi_inq_dimlen(ncid, unlim, &nrec) != NC_NOERR) return -1;
    long long end = static_cast<long long>(header);
    for (int v = 0; v < nvars; ++v) {
        MPI_Offset begin = 0;
        nc_type t = NC_NAT;
        int nd = 0;
        if (ncmpi_inq_varoffset(ncid, v, &begin) != NC_NOERR ||
            ncmpi_inq_vartype(ncid, v, &t) != NC_NOERR ||
            ncmpi_inq_varndims(ncid, v, &nd) != NC_NOERR || nd < 0)
            return -1;
        std::vector<int> dimids(static_cast<std::size_t>(nd) + 1);
        if (ncmpi_inq_vardimid(ncid, v, dimids.data()) != NC_NOERR) return -1;
        const bool record = nd > 0 && dimids[0] == unlim;
        long long n = type_size(t);
        for (int d = record ? 1 : 0; d < nd; ++d) {
            MPI_Offset l = 0;
            if (ncmpi_inq_dimlen(ncid, dimids[d], &l) != NC_NOERR) return -1;
            n *= static_cast<long long>(l);
        }
        if (record && nrec == 0) continue;  // no records: no data
        const long long last = record ? static_cast<long long>(nrec - 1) * recsize : 0;
        if (n > 0) end = std::max(end, static_cast<long long>(begin) + last + n);
    }
    return end;
}

std::int64_t first_nonfinite(const double* buf, std::int64_t n) {
    // Blocks of values are screened by their exponent bits (all ones only for
    // infinities and non-numbers); a block with a hit is searched value by value.
    constexpr std::uint64_t expo = 0x7ff0000000000000ULL;
    constexpr std::int64_t blk = 2048;
    for (std::int64_t b = 0; b < n; b += blk) {
        const std::int64_t e = std::min(n, b + blk);
        std::uint64_t hit = 0;
        for (std::int64_t i = b; i < e; ++i)
            hit |= static_cast<std::uint64_t>((std::bit_cast<std::uint64_t>(buf[i]) & expo) == expo);
        if (hit)
            for (std::int64_t i = b; i < e; ++i)
                if (!std::isfinite(buf[i])) return i;
    }
    return -1;
}

namespace {

// A reader of the big-endian fields of a classic header; past the end of the
// bytes it keeps counting, so that the size the header needs is known.
class HeaderWalk {
public:
    HeaderWalk(const unsigned char* b, long long n) : b_(b), n_(n) {}
    unsigned long long field(int width) {
        unsigned long long v = 0;
        for (int i = 0; i < width; ++i, ++at_) v = (v << 8) | (at_ < n_ ? b_[at_] : 0);
        return v;
    }
    void skip(unsigned long long bytes) { at_ += static_cast<long long>(bytes); }
    bool past() const { return at_ > n_; }
    long long at() const { return at_; }

private:
    const unsigned char* b_;
    long long n_;
    long long at_ = 0;
};

unsigned long long padded(unsigned long long n) { return (n + 3) / 4 * 4; }

}  // namespace

long long classic_header_end(const unsigned char* bytes, long long n) {
    // Only a file that begins as a classic netCDF file (an empty one may be
    // anything) is judged.
    if (n < 4 || bytes[0] != 'C' || bytes[1] != 'D' || bytes[2] != 'F') return -1;
    const int version = bytes[3];
    if (version != 1 && version != 2 && version != 5) return -1;
    const int size = version == 5 ? 8 : 4;          // counts and lengths
    const int offset = version == 1 ? 4 : 8;        // variable begins
    constexpr unsigned long long most = 1ULL << 40;  // no header counts this much
    HeaderWalk w(bytes, n);
    w.skip(4);
    w.field(size);  // the number of records
    auto name = [&] {
        const unsigned long long len = w.field(size);
        if (len > most) return false;
        w.skip(padded(len));
        return true;
    };
    auto type_size = [](unsigned long long t) -> int {
        switch (t) {
            case 1: case 2: case 7: return 1;
            case 3: case 8: return 2;
            case 4: case 5: case 9: return 4;
            case 6: case 10: case 11: return 8;
            default: return 0;
        }
    };
    auto attributes = [&] {
        const unsigned long long tag = w.field(4), count = w.field(size);
        if (w.past()) return true;
        if ((tag != 0 && tag != 0x0C) || (tag == 0 && count != 0) || count > most) return false;
        for (unsigned long long a = 0; a < count && !w.past(); ++a) {
            if (!name()) return false;
            const int ts = type_size(w.field(4));
            const unsigned long long len = w.field(size);
            if (w.past()) return true;
            if (ts == 0 || len > most) return false;
            w.skip(padded(len * static_cast<unsigned long long>(ts)));
        }
        return true;
    };
    // dimensions
    {
        const unsigned long long tag = w.field(4), count = w.field(size);
        if (w.past()) return w.at();
        if ((tag != 0 && tag != 0x0A) || (tag == 0 && count != 0) || count > most) return -1;
        for (unsigned long long d = 0; d < count && !w.past(); ++d) {
            if (!name()) return -1;
            w.field(size);
        }
    }
    if (!attributes()) return -1;
    // variables
    if (!w.past()) {
        const unsigned long long tag = w.field(4), count = w.field(size);
        if (w.past()) return w.at();
        if ((tag != 0 && tag != 0x0B) || (tag == 0 && count != 0) || count > most) return -1;
        for (unsigned long long v = 0; v < count && !w.past(); ++v) {
            if (!name()) return -1;
            const unsigned long long nd = w.field(size);
            if (nd > most) return -1;
            w.skip(nd * static_cast<unsigned long long>(size));
            if (!attributes()) return -1;
            const int ts = type_size(w.field(4));
            if (!w.past() && ts == 0) return -1;
            w.field(size);
            w.field(offset);
        }
    }
    return w.at();
}

int open_input(const std::string& path, int* ncid) {
    auto& m = var::mpicomm;
    // Only a regular file is opened: the open of a FIFO that nobody writes
    // waits for ever.  The name is followed as the open follows it; one that
    // cannot be looked at is left to the open's own report.
    {
        static const char* const kinds[] = {"", "a directory", "a FIFO", "a character device",
                                            "a block device", "a socket", "not a file"};
        struct stat sb;
        long long kind = 0, worst = 0;
        if (::stat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode))
            kind = S_ISDIR(sb.st_mode)    ? 1
                   : S_ISFIFO(sb.st_mode) ? 2
                   : S_ISCHR(sb.st_mode)  ? 3
                   : S_ISBLK(sb.st_mode)  ? 4
                   : S_ISSOCK(sb.st_mode) ? 5
                                          : 6;
        comm::global_max(&kind, &worst, 1);
        if (worst != 0)
            refuse_input("input file \"" + path + "\" is " + kinds[worst] +
                         ", not a regular file");
    }
    const int st = ncmpi_open(m.comm_cart, path.c_str(), NC_NOWRITE, MPI_INFO_NULL, ncid);
    // failed open anywhere, the implied size, minus the size on disk
    long long mine[3] = {st != NC_NOERR ? 1 : 0, -1, -LLONG_MAX}, all[3] = {0, 0, 0};
    if (st == NC_NOERR) {
        mine[1] = implied_size(*ncid);
        struct stat sb;
        if (::stat(path.c_str(), &sb) == 0) mine[2] = -static_cast<long long>(sb.st_size);
    }
    comm::global_max(mine, all, 3);
    if (all[0] != 0) {
        // A netCDF file cut short inside its own header is named as cut short,
        // not by the library's text of the header it could not parse.
        double cut[2] = {-1.0, 0.0};
        if (m.myid == 0) {
            std::vector<unsigned char> head(1 << 20);
            long long n = 0;
            if (FILE* f = std::fopen(path.c_str(), "rb")) {
                n = static_cast<long long>(std::fread(head.data(), 1, head.size(), f));
                std::fclose(f);
            }
            const long long end = classic_header_end(head.data(), n);
            if (n < static_cast<long long>(head.size()) && end > n) {
                cut[0] = static_cast<double>(n);
                cut[1] = static_cast<double>(end);
            }
        }
        comm::broadcast(cut, 2);
        if (cut[0] >= 0.0)
            refuse_input("input file \"" + path + "\" is cut short: " +
                         std::to_string(static_cast<long long>(cut[0])) +
                         " bytes, inside its header");
        return st;
    }
    const long long need = all[1], have = -all[2];
    if (have < need) {
        ncmpi_close(*ncid);
        refuse_input("input file \"" + path + "\" is cut short: " + std::to_string(have) +
                     " bytes, its header implies " + std::to_string(need) + " bytes");
    }
    return st;
}

int get_input(int ncid, int varid, int ndims, const std::int64_t* start,
              const std::int64_t* count, double* buf) {
    const int st = nc::get_all(ncid, varid, ndims, start, count, buf);
    check_finite(ncid, varid, ndims, start, count, buf, st == NC_NOERR);
    return st;
}
int get_input(int ncid, int varid, int ndims, const std::int64_t* start,
              const std::int64_t* count, int* buf) {
    return nc::get_all(ncid, varid, ndims, start, count, buf);
}
int get_input(int ncid, int varid, int ndims, const std::int64_t* start,
              const std::int64_t* count, short* buf) {
    return nc::get_all(ncid, varid, ndims, start, count, buf);
}
int get_input(int ncid, int varid, int ndims, const std::int64_t* start,
              const std::int64_t* count, char* buf) {
    return nc::get_all(ncid, varid, ndims, start, count, buf);
}

std::string input_words(const Fault& f) {
    std::string m = "input file \"" + f.path + "\"";
    if (f.kind == Fault::rank)
        return m + ": variable \"" + f.var + "\" has " + std::to_string(f.have_ndims) +
               " dimensions, expected " + std::to_string(f.ndims);
    if (f.kind == Fault::extent)
        return m + ": variable \"" + f.var + "\" has the extent " +
               extent_text(f.ndims, f.have) + " (fastest first); " +
               (f.shape == Shape::exact ? "it must be " : "the tiles need ") +
               extent_text(f.ndims, f.need);
    if (f.kind == Fault::checksum)
        return m + ": variable \"" + f.var +
               "\": its values do not match its checksum: the file is damaged";
    m += ": ";
    if (f.var) m += "variable \"" + std::string(f.var) + "\": ";
    switch (f.kind) {
        case Fault::open: m += "cannot open"; break;
        case Fault::missing: m += "not found"; break;
        case Fault::inquire: m += "cannot inquire"; break;
        default: m += "cannot read"; break;
    }
    m += ": " + std::string(ncmpi_strerror(f.status));
    if (f.process != 0) m += " (process " + std::to_string(f.process) + ")";
    return m;
}

InFile::InFile(std::string path, Shape shape, Words words)
    : path_(std::move(path)), shape_(shape), words_(words) {
    const int st = open_input(path_, &ncid_);
    if (st != NC_NOERR) ncid_ = -1;
    check(st, nullptr, Fault::open);
}

InFile::~InFile() { close(); }

void InFile::close() {
    if (ncid_ < 0) return;
    ncmpi_close(ncid_);
    ncid_ = -1;
}

// The file is left open on a failure: it is read-only, and a close would wait
// for processes whose open may have failed.
// Every process passes its own status; the most negative one, and the lowest
// rank that met it, decide for all.
void InFile::check(int status, const char* name, Fault::Kind kind) {
    const comm::ValueRank worst =
        comm::global_minloc(status < 0 ? status : (status > 0 ? -status : 0));
    if (worst.value == NC_NOERR) return;
    refuse_input(words_({kind, path_, name, worst.value, worst.rank, shape_, 0, 0, nullptr,
                         nullptr}));
}

int InFile::lookup(const char* name, int ndims) {
    int varid = -1;
    check(ncmpi_inq_varid(ncid_, name, &varid), name, Fault::missing);
    int nd = 0;
    check(ncmpi_inq_varndims(ncid_, varid, &nd), name, Fault::inquire);
    if (nd != ndims)
        refuse_input(words_({Fault::rank, path_, name, NC_NOERR, 0, shape_, ndims, nd, nullptr,
                             nullptr}));
    return varid;
}

template <typename T>
void InFile::get_any(const char* name, int ndims, const std::int64_t* start,
                     const std::int64_t* count, T* buf, const long long* extent) {
    const int varid = lookup(name, ndims);
    // The file's extents, fastest first, against the highest tile of all processes.
    int dimids[maxd];
    check(ncmpi_inq_vardimid(ncid_, varid, dimids), name, Fault::inquire);
    long long have[maxd], need_mine[maxd], need[maxd];
    int ok = 1;
    for (int d = 0; d < ndims; ++d) {
        MPI_Offset len = 0;
        const int st = ncmpi_inq_dimlen(ncid_, dimids[ndims - 1 - d], &len);
        if (st != NC_NOERR) ok = 0;
        have[d] = static_cast<long long>(len);
        need_mine[d] = static_cast<long long>(start[d] + count[d] - 1);
    }
    comm::global_max(need_mine, need, ndims);
    if (extent)
        for (int d = 0; d < ndims; ++d) need[d] = extent[d];
    for (int d = 0; d < ndims; ++d)
        ok = ok && (shape_ == Shape::exact ? have[d] == need[d] : have[d] >= need[d]);
    if (!ok)
        refuse_input(words_({Fault::extent, path_, name, NC_NOERR, 0, shape_, ndims, ndims, have,
                             need}));
    check(get_input(ncid_, varid, ndims, start, count, buf), name, Fault::read);
    verify(varid, name, ndims, start, count, buf);
}

// The block just read counts towards the checksum of its variable (where
// the variable has one and the block holds its stored values as they are).
// Every process decides alike: the attribute and the type are the header's.
template <typename T>
void InFile::verify(int varid, const char* name, int ndims, const std::int64_t* start,
                    const std::int64_t* count, const T* buf) {
    nc_type at = NC_NAT, vt = NC_NAT;
    MPI_Offset alen = 0;
    if (ncmpi_inq_att(ncid_, varid, checksum::attribute, &at, &alen) != NC_NOERR) return;
    if (ncmpi_inq_vartype(ncid_, varid, &vt) != NC_NOERR || vt != stored_type<T>()) return;
    long long len[maxd];
    std::string dn[maxd];
    if (var_dims(ncid_, varid, len, dn) != ndims) return;
    std::uint64_t want = 0;
    bool readable = at == NC_CHAR && alen == 16;
    if (readable) {
        std::string text(16, '\0');
        readable = ncmpi_get_att_text(ncid_, varid, checksum::attribute, text.data()) == NC_NOERR &&
                   checksum::parse(text, want);
    }
    // Every process's block: the process, the first element, the counts.
    constexpr int w = 1 + 2 * maxd;
    int mine[w] = {};
    mine[0] = var::mpicomm.myid;
    for (int d = 0; d < ndims; ++d) {
        mine[1 + d] = static_cast<int>(start[d] - 1);
        mine[1 + maxd + d] = static_cast<int>(count[d]);
    }
    static std::vector<int> all;
    all.assign(static_cast<std::size_t>(w) * cnst::ng0, 0);
    comm::allgather(mine, w, all.data());
    std::vector<Box> boxes(cnst::ng0);
    Box me{};
    for (int r = 0; r < cnst::ng0; ++r) {
        const int* e = &all[static_cast<std::size_t>(r) * w];
        Box& b = boxes[static_cast<std::size_t>(r)];
        b.rank = e[0];
        b.nd = ndims;
        for (int d = 0; d < ndims; ++d) {
            b.lo[d] = e[1 + d];
            b.n[d] = e[1 + maxd + d];
        }
        if (b.rank == var::mpicomm.myid) me = b;
    }
    const auto share = own_share(me, boxes, buf);
    const std::uint64_t local[2] = {share.first, share.second};
    std::uint64_t global[2] = {0, 0};
    comm::global_sum(local, global, 2);
    std::uint64_t total = 1;
    for (int d = 0; d < ndims; ++d) total *= static_cast<std::uint64_t>(len[d]);
    const std::string key = path_ + '\n' + name;
    Covered& c = covered[key];
    c.sum += global[0];
    c.n += global[1];
    if (c.n < total) return;
    const bool once = c.n == total;  // values read more than once are not judged
    const std::uint64_t got = c.sum;
    covered.erase(key);
    if (!once || (readable && got == want)) return;
    refuse_input(words_({Fault::checksum, path_, name, NC_NOERR, 0, shape_, ndims, ndims,
                         nullptr, nullptr}));
}

void InFile::get(const char* name, int ndims, const std::int64_t* start,
                 const std::int64_t* count, double* buf, const long long* extent) {
    get_any(name, ndims, start, count, buf, extent);
}
void InFile::get(const char* name, int ndims, const std::int64_t* start,
                 const std::int64_t* count, short* buf, const long long* extent) {
    get_any(name, ndims, start, count, buf, extent);
}
void InFile::get(const char* name, int ndims, const std::int64_t* start,
                 const std::int64_t* count, int* buf, const long long* extent) {
    get_any(name, ndims, start, count, buf, extent);
}

void InFile::get_text(const char* name, int n, char* buf) {
    const int varid = lookup(name, 1);
    int dimid = -1;
    check(ncmpi_inq_vardimid(ncid_, varid, &dimid), name, Fault::inquire);
    MPI_Offset len = 0;
    check(ncmpi_inq_dimlen(ncid_, dimid, &len), name, Fault::inquire);
    const std::int64_t start = 1, count = std::min<std::int64_t>(n, len);
    check(get_input(ncid_, varid, 1, &start, &count, buf), name, Fault::read);
    verify(varid, name, 1, &start, &count, buf);
    for (std::int64_t c = 0; c < n; ++c)
        if (c >= count || buf[c] == '\0') buf[c] = ' ';
}

bool global_attribute(int ncid, const char* name, int& v) {
    nc_type t = NC_NAT;
    MPI_Offset len = 0;
    if (ncid < 0 || ncmpi_inq_att(ncid, NC_GLOBAL, name, &t, &len) != NC_NOERR || t != NC_INT ||
        len != 1)
        return false;
    int x = 0;
    if (ncmpi_get_att_int(ncid, NC_GLOBAL, name, &x) != NC_NOERR) return false;
    v = x;
    return true;
}

bool global_attribute(int ncid, const char* name, std::string& v) {
    nc_type t = NC_NAT;
    MPI_Offset len = 0;
    if (ncid < 0 || ncmpi_inq_att(ncid, NC_GLOBAL, name, &t, &len) != NC_NOERR ||
        t != NC_CHAR || len < 0)
        return false;
    std::string x(static_cast<std::size_t>(len), '\0');
    if (len > 0 && ncmpi_get_att_text(ncid, NC_GLOBAL, name, x.data()) != NC_NOERR) return false;
    v = x;
    return true;
}

bool InFile::attribute(const char* name, int& v) const {
    return global_attribute(ncid_, name, v);
}

bool InFile::attribute(const char* name, std::string& v) const {
    return global_attribute(ncid_, name, v);
}

}  // namespace io
