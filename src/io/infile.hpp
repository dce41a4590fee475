// Checked reading of the model's input files.  Every open, look-up and read
// is judged by all processes together; on any failure rank 0 prints one line
// naming the file, the variable and the library's message, and every process
// stops the run with status 1 before the first step.
//
// Two checks guard every file read, whichever reader reads it:
// - open_input compares the file's size with the size its own header implies
//   (a file cut short reads back as zeros without any error), and
// - get_input looks at every floating-point value read for non-numbers and
//   infinities.  The first bad value is named by the 1-based element indices
//   of the variable in the model's index order (first index fastest, the
//   reverse of the CDL order), each with its dimension's name.
// Either refuses the file on every process together.
//
// A variable that carries a checksum (the attribute "sum64", below) is
// checked against it once the reads of the open files have covered each of
// its stored values: a file whose values disagree is refused by name.  A
// variable without the attribute, or read into a type other than its stored
// one, is read as before.
#pragma once

#include <cstdint>
#include <string>

// The checksum of a variable: the sum modulo 2^64 of its stored values'
// bit patterns taken as unsigned integers (8-byte values as 64-bit words;
// 4-, 2- and 1-byte values, text by its bytes, zero-extended), over every
// element of the variable once, in any order.  It is the variable's text
// attribute "sum64" of 16 lowercase hexadecimal digits.  Each process sums
// its own block; an all-reduce of the unsigned sums combines them exactly.
namespace io::checksum {
inline constexpr const char* attribute = "sum64";
std::uint64_t of(const double* v, std::int64_t n);
std::uint64_t of(const std::int32_t* v, std::int64_t n);
std::uint64_t of(const std::int16_t* v, std::int64_t n);
std::uint64_t of(const char* v, std::int64_t n);
std::string hex(std::uint64_t sum);
// The sum that 16 lowercase hexadecimal digits give; false for any other text.
bool parse(const std::string& text, std::uint64_t& sum);
}  // namespace io::checksum

namespace io {

// Opens `path` read-only on comm_cart (collective).  A name that is not a
// regular file (a directory, a FIFO, a device, a socket; a link is followed)
// stops the run before anything opens it.  When every process has opened
// it, a file shorter than its header implies stops the run.  Returns this
// process's status of the open; a failed open is left to the caller.
int open_input(const std::string& path, int* ncid);

// One collective sub-array read (start/count in the model's order, fastest
// first, 1-based).  After a read of reals, a non-number or an infinity in the
// data of any process stops the run.  Returns this process's read status.
int get_input(int ncid, int varid, int ndims, const std::int64_t* start,
              const std::int64_t* count, double* buf);
int get_input(int ncid, int varid, int ndims, const std::int64_t* start,
              const std::int64_t* count, int* buf);
int get_input(int ncid, int varid, int ndims, const std::int64_t* start,
              const std::int64_t* count, short* buf);
int get_input(int ncid, int varid, int ndims, const std::int64_t* start,
              const std::int64_t* count, char* buf);

// The size in bytes that the header of the open file implies: the end of the
// data of its last variable (of the last record for a record variable), at
// least the header itself; -1 when the header cannot be inquired.  No
// communication.
long long implied_size(int ncid);

// Where the classic-format header at the start of `bytes` (the first `n`
// bytes of a file) ends: its size in bytes; n + 1 or more when the header
// runs past the n bytes (the file is cut short inside its header); -1 when
// the bytes do not begin as such a header (fewer than its first four).  No
// communication.
long long classic_header_end(const unsigned char* bytes, long long n);

// A global attribute of the open file: one 4-byte integer, or a text; false,
// and `v` untouched, when the file has no such attribute of that kind.  No
// communication.
bool global_attribute(int ncid, const char* name, int& v);
bool global_attribute(int ncid, const char* name, std::string& v);

// Position of the first non-number or infinity of buf[0 .. n - 1]; -1 if none.
std::int64_t first_nonfinite(const double* buf, std::int64_t n);

// Rank 0 writes `message` on standard output, every process writes it to its
// log file, and the run stops with status 1 on every process.  Called by all
// processes together with the same message.
[[noreturn]] void refuse_input(const std::string& message);

// How a variable's extents must meet the extents that the tiles of all
// processes need (the highest start + count - 1 in each dimension).
enum class Shape {
    at_least,  // each at least that long: the start-up files, tiles side by side
    exact,     // each exactly that long: fields of the global grid as the model writes them
};

// A refused input as the reader found it, for the words of the one line.
struct Fault {
    enum Kind { open, missing, inquire, rank, extent, read, checksum };
    Kind kind;
    const std::string& path;
    const char* var;         // the variable; nullptr for the open
    int status;              // the library's status (open, missing, inquire, read)
    int process;             // the lowest process that met it (library statuses)
    Shape shape;
    int ndims;               // dimensions the reader expects
    int have_ndims;          // dimensions the variable has (rank)
    const long long* have;   // its extents, fastest first (extent)
    const long long* need;   // the extents it must have or the tiles need, fastest first (extent)
};
// The words of a refusal; a reader whose messages are its own passes its own.
using Words = std::string (*)(const Fault&);
std::string input_words(const Fault& f);

class InFile {
public:
    // Opens `path` read-only on comm_cart; stops the run when it cannot.  Every
    // variable read must meet `shape`; a refusal is one line in `words`.
    InFile(std::string path, Shape shape, Words words = input_words);
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    // Reads variable `name` with start/count in the model's order (fastest
    // first, 1-based).  The variable must have `ndims` dimensions whose
    // extents meet the file's shape rule: against `extent` (fastest first)
    // where it is given, else against the tiles of every process.
    void get(const char* name, int ndims, const std::int64_t* start, const std::int64_t* count,
             double* buf, const long long* extent = nullptr);
    void get(const char* name, int ndims, const std::int64_t* start, const std::int64_t* count,
             short* buf, const long long* extent = nullptr);
    void get(const char* name, int ndims, const std::int64_t* start, const std::int64_t* count,
             int* buf, const long long* extent = nullptr);
    // A text variable of one dimension: the first n characters; a shorter
    // stored text is padded with blanks.
    void get_text(const char* name, int n, char* buf);

    // Global attributes of the file (its header, the same on every process;
    // no communication).  False, and `v` untouched, when the file has no such
    // attribute of that kind.
    bool attribute(const char* name, int& v) const;
    bool attribute(const char* name, std::string& v) const;

    const std::string& path() const { return path_; }
    void close();
    ~InFile();

private:
    template <typename T>
    void get_any(const char* name, int ndims, const std::int64_t* start,
                 const std::int64_t* count, T* buf, const long long* extent);
    int lookup(const char* name, int ndims);
    void check(int status, const char* name, Fault::Kind kind);
    template <typename T>
    void verify(int varid, const char* name, int ndims, const std::int64_t* start,
                const std::int64_t* count, const T* buf);

    std::string path_;
    Shape shape_;
    Words words_;
    int ncid_ = -1;
};

}  // namespace io
