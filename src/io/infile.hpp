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
#pragma once

#include <cstdint>
#include <string>

namespace io {

// Opens `path` read-only on comm_cart (collective).  When every process has
// opened it, a file shorter than its header implies stops the run.  Returns
// this process's status of the open; a failed open is left to the caller.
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

// Position of the first non-number or infinity of buf[0 .. n - 1]; -1 if none.
std::int64_t first_nonfinite(const double* buf, std::int64_t n);

// Rank 0 writes `message` on standard output, every process writes it to its
// log file, and the run stops with status 1 on every process.  Called by all
// processes together with the same message.
[[noreturn]] void refuse_input(const std::string& message);

class InFile {
public:
    // Opens `path` read-only on comm_cart; stops the run when it cannot.
    explicit InFile(std::string path);
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    // Reads variable `name` with start/count in the model's order (fastest
    // first, 1-based).  The variable must have `ndims` dimensions, each long
    // enough for the highest tile of every process.
    void get(const char* name, int ndims, const std::int64_t* start, const std::int64_t* count,
             double* buf);
    void get(const char* name, int ndims, const std::int64_t* start, const std::int64_t* count,
             short* buf);
    void get(const char* name, int ndims, const std::int64_t* start, const std::int64_t* count,
             int* buf);
    // A text variable of one dimension: the first n characters; a shorter
    // stored text is padded with blanks.
    void get_text(const char* name, int n, char* buf);

    void close();
    ~InFile();

private:
    template <typename T>
    void get_any(const char* name, int ndims, const std::int64_t* start,
                 const std::int64_t* count, T* buf);
    int lookup(const char* name, int ndims);
    void check(int status, const char* name, const char* what);

    std::string path_;
    int ncid_ = -1;
};

}  // namespace io
