// Checked reading of the start-up input files.  Every open, look-up and read
// is judged by all processes together; on any failure rank 0 prints one line
// naming the file, the variable and the library's message, and every process
// stops the run with status 1 before the first step.
#pragma once

#include <cstdint>
#include <string>

namespace io {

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
    [[noreturn]] void refuse(const std::string& message);

    std::string path_;
    int ncid_ = -1;
};

}  // namespace io
