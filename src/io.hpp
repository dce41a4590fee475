// netCDF input and output, the per-process log file and the restart handling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cnst.hpp"

namespace io {

// ---- The run directory.  The model runs in it: its inputs are in
// prepglo/data, its own files (log files, records, the initial state, the
// restart set) in data, the topography and history files in ../output.
// Every path of the model is named from these three.
namespace dir {
inline constexpr char inputs[] = "prepglo/data";
inline constexpr char data[] = "data";
inline constexpr char output[] = "../output";
}  // namespace dir
// The file `name` in the directory `d`: in_dir(dir::data, "glo") is "data/glo".
inline std::string in_dir(const char* d, const std::string& name) {
    return std::string(d) + "/" + name;
}
// The directory itself as the model's messages name it: "data/".
inline std::string dir_name(const char* d) { return std::string(d) + "/"; }
inline const std::string rundata_file = in_dir(dir::inputs, "rundata.nc");
// the blow-up dump of each process: this + its suffix
inline const std::string blow_check_file = in_dir(dir::data, "blow_check");
inline const std::string windmix_file = in_dir(dir::inputs, "windmix.nc");
inline const std::string zkb_file = in_dir(dir::inputs, "zkb.nc");
inline const std::string winds_file = in_dir(dir::inputs, "winds.nc");
inline const std::string evp_file = in_dir(dir::inputs, "evp.nc");
inline const std::string levitus_file = in_dir(dir::inputs, "annualevitus.nc");
inline const std::string lock_file = in_dir(dir::data, "run.lock");
inline const std::string initial_file = in_dir(dir::data, "initial.nc");
inline const std::string gas_file = in_dir(dir::data, "orvask_gasx.nc");
inline const std::string cfc_atm_file = in_dir(dir::data, "cfc1112_new.atm");
inline const std::string topo_file = in_dir(dir::output, "topo.nc");
// Per process, + the process's suffix: the log file, the timer record.
inline const std::string log_prefix = in_dir(dir::data, "glo");
inline const std::string timer_prefix = in_dir(dir::data, "timer");

// Before anything is written: process 0 locks the run directory for the life
// of the run and tries that data/ is a directory it can write in; once the
// log files are open, the same of ../output/.  Else one line from process 0
// (and in the logs, once they are open) names the directory and the cause,
// and every process stops with status 1.
void claim_run_directory();
void check_output_directory();
// A cold start (lrstrt 0) where data/ holds a restart set (any of its files)
// or ../output holds history files "data_YYYYMM.nc": one line that says what
// is there and how to go on, status 1, nothing written.  A cold start that
// replaces data/initial.nc or ../output/topo.nc of an earlier start says so
// in one line.
void check_cold_start();
// Before the first step: every name the last write of the restart set uses
// (its files, their temporaries, the commit record and its temporary) is
// free or a regular file and no directory, else one line and status 1.
void check_restart_names();
void init_io();       // opens the log file "data/glo" + suffix (unit 14)
void finalize_io();   // does nothing
void pnetcdferrck(const int& status);  // reports a non-zero netCDF status

// The window of a field that a packing routine copies: points
// FD(IOFF + 1 .. IOFF + MX, JOFF + 1 .. JOFF + MY, 1 .. NK) of a field whose
// planes are NX x NY, stored first index fastest.
struct Window {
    int NX, NY;      // the field's plane
    int MX, MY;      // the window's plane
    int NK;          // planes
    int IOFF, JOFF;  // the window starts after IOFF columns and JOFF rows
};
// The interior 80 x 48 of nk planes of a tile field (82 x 50, halo included).
constexpr Window tile_interior(int nk) {
    return {cnst::i0, cnst::j0, cnst::ni, cnst::nj, nk, 1, 1};
}
// The whole of nk planes of an interior-only field (80 x 48).
constexpr Window interior_block(int nk) {
    return {cnst::ni, cnst::nj, cnst::ni, cnst::nj, nk, 0, 0};
}

void write_topo();    // topography file, once at start
// Before the room of the start is judged: a temporary of ../output/topo.nc or
// data/initial.nc that a start cut short left beside it is removed, with one
// line naming it.
void remove_start_temporaries();
// Before the first file of the run is written: room for the files of the
// start (data/initial.nc on a cold start, ../output/topo.nc, each written
// beside the file it replaces) and for one restart set, else one line naming
// the directory, the MB free and needed, and the run stops with status 1.
void check_start_room();
// Steps of a history and restart period: navg (days, set from cnst::calendar
// before the first step) times nday.
int period_steps();
void write_hist();    // history accumulation and monthly files, every step
// The history file of the period whose last step falls on day `iday` of
// year `iyear`: "../output/data_YYYYMM.nc" (a month-end day 0 is month 12 of
// the year before).
std::string history_file(int iyear, int iday);
// Whether `name` (without its directory) is a history file's: "data_YYYYMM.nc".
bool is_history_name(const std::string& name);
// Before the first step: the history files of the month ends after step
// `from` up to step `to` (`date` gives the year and day of the year of a
// step), each name and its temporary free or a regular file (the final name
// also a link), else one line and status 1; a temporary that a write cut
// short left there is removed, with one line naming it.
void check_history_names(int from, int to, void (*date)(int itf, int& iyear, int& iday));
// Before the first step: the pages of the history sums mapped (they stay zero).
void prepare_hist();
// Whether the history file of this step could not be written.
bool history_lost();
// After a lost history file: the restart set of this step is written first,
// then the run stops with status 1 and one line naming the file and the cause.
void stop_for_lost_history();
void restart();       // restart cadence, archive and the stop at the last step

// start-up readers of the run configuration and the input fields; a failed
// open, look-up or read stops the run on every process with status 1
void rdnc_rundata();  // "prepglo/data/rundata.nc"
void rdnc_windmix();  // "prepglo/data/windmix.nc"
void rdnc_zkb();      // "prepglo/data/zkb.nc": vertical grid and masks
void rdnc_zkb2();     // "prepglo/data/zkb.nc": "rmets" into the first scratch plane
void rdnc_winds();    // "prepglo/data/winds.nc"
void rdnc_evp();      // "prepglo/data/evp.nc": BiCGSTAB coefficients and factors
// "prepglo/data/evp.nc": the operator alone (marching solver), a refusal of
// the file in `words` (io/infile.hpp)
struct Fault;
void rdnc_evp_operator(std::string (*words)(const Fault&));
void rdnc_levitus(const int& month);  // one month of "prepglo/data/annualevitus.nc"
void read_tide(const std::string& fname, double* field);  // dormant; 82 x 50 plane

// The settings of rundata.nc in their ranges (every process calls it, with the
// same values): the first out of range stops the run with status 1 and one
// line naming the file, the setting, its value and what is allowed.
void check_settings();
// The line of the first setting out of its range, "" when all are within.
std::string settings_fault();

void write_init2nc(); // initial-state file "data/initial.nc", cold start
void read_initnc();   // initial-state file on a restart
void write_rerun();   // the restart set
void read_rerun();    // restores the state from the restart set
void rescbred();      // breeding rescaling in place of the restart writer (lbred = 1)

// Whether the last write_rerun put a complete new set in place (false: the
// previous set in data/ was kept).
bool rerun_written();

// The identity of one file of the restart set: the step it holds and the
// stamp of the run that wrote it (unknown for files written without them).
struct SetId {
    bool known = false;
    int step = 0;
    std::string run;
};
// The one line that refuses file `path` of identity `id` beside the set's
// rerun.nc `ref_path` of identity `ref`; empty when they belong together
// (no communication).
std::string set_mismatch(const std::string& path, const SetId& id, const std::string& ref_path,
                         const SetId& ref);
// Values of one restart set over the whole grid, all its files together.
long long restart_set_values();
// One field file of the restart set, "data/" + short name + ".nc".
void write2nc(const char* sname, const char* vname, const double* field, int nlev, int idim);
void readnc(const char* sname, const char* vname, double* field, int nlev);

// Disk room a new file of `values` doubles is given before it is written:
// whole global level planes (a part of one counts whole) and 1 MiB for the
// header.
inline double room_for(long long values) {
    const long long planes = (values + cnst::nglobal - 1) / cnst::nglobal;
    return static_cast<double>(planes) * cnst::nglobal * 8.0 + 1048576.0;
}

// Bytes as whole MB (MiB, rounded down) for the messages on disk room.
inline std::string megabytes(double bytes) {
    return std::to_string(static_cast<long long>(bytes / 1048576.0));
}

// Bytes free for an unprivileged writer on the file system that holds `dir`,
// as process 0 finds them, the same on every process (every process calls
// it); -1 where they cannot be found.
double free_bytes(const char* dir);
// "" when `dir` (a trailing slash allowed) is a directory; else what is wrong
// with it ("DIR does not exist", "DIR is not a directory", ...).  No
// communication.
std::string directory_fault(const std::string& dir);

// Summing and packing of the history and restart files (no communication).
// Arrays are passed by the address of their first element, first index fastest.
// timeavg adds W * FD to FLD on the tile interior of N levels, `times` times
// over (the shares of as many steps with the same FD), each as one step adds.
void timeavg(const double* FD, double* FLD, int N, double W, int times = 1);
void timeavg_2d(const double* FD, double* FLD, double W);
void setrd(double* A, int N, double V);
// The tile interior of the NK levels of an 82 x 50 field times its mask M
// (IN for the 40 levels, IW for the 41 faces), first index fastest.
void mtx2vec(const double* FD, const std::int16_t* M, int NK, double* RBF);
// The window packers: mtx2rvec2 the first index fastest, and mtx2ivec the
// same widening 2-byte integers; mtx2rvec_m the window of each of NM records
// (months) of a field of NX x NY x NK x NM, the month slowest; mtx2rvec and
// its inverse rvec2mtx the level fastest, mtx2dvec and dvec2mtx the same for
// the interior of one tile plane; rvec2mtx2 fills an MX x MY x NK field
// FD(i - 1, j - 1, k) from the window's order of rvec2mtx (NX, NY unused).
void mtx2rvec2(const double* FD, double* RBF, const Window& w);
void mtx2ivec(const std::int16_t* FD, int* RBF, const Window& w);
void mtx2rvec_m(const double* FD, double* RBF, const Window& w, int NM);
void mtx2rvec(const double* FD, double* RBF, const Window& w);
void mtx2dvec(const double* FD, double* DBF);
void rvec2mtx(double* FD, const double* RBF, const Window& w);
void dvec2mtx(double* FD, const double* DBF);
void rvec2mtx2(double* FD, const double* RBF, const Window& w);
void mtx2dec_c(const double* FD, const std::int16_t* IN, double* RBF);

// Breeding mode: region mask and the three target sizes (no caller).
void initbred();

// Monthly gas-exchange forcing "data/orvask_gasx.nc" of the process's block:
// three (80, 48, 12) arrays by the address of element (1, 1, 1).  Stops every
// process when the file or a variable cannot be read.
void read_gas(double* FICE, double* XKW, double* PATM);

// ---- The one adapter between the model's index order and PnetCDF's.
// start/count are given as the model keeps them: fastest-varying dimension
// first, 1-based.  PnetCDF wants the slowest first, 0-based.  All collective.
namespace nc {
int get_all(int ncid, int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
            double* buf);
int get_all(int ncid, int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
            int* buf);
int get_all(int ncid, int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
            short* buf);
int get_all(int ncid, int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
            char* buf);
int put_all(int ncid, int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
            const double* buf);
int put_all(int ncid, int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
            const int* buf);
// Dimension ids of a new variable, given fastest first (the model's order).
int def_var(int ncid, const std::string& name, int xtype, int ndims, const int* dimids_fastest_first,
            int* varid);

// A new file written by every process together (64-bit offsets, replacing a
// file of that name).  Every process learns the status of each call before
// the next collective one, and after the first failure anywhere no further
// call goes into the file.  enddef() also reserves the disk room of the whole
// file: a collective write that fails in the middle (a disk filling up) can
// stop some processes inside the parallel I/O layer while the others wait for
// them, so the data writes must find their room taken already.  close() ends
// the file on every process; a file left incomplete is removed then.  The
// calls after a failure return at once.
//
// Mode::whole: the file is written under its temporary name beside `path`
// (path + ".tmp") and, once every process has closed it without error,
// process 0 flushes it to the disk and renames it over `path`: a run
// stopped at any moment leaves under `path` the file that was there before
// (or none) or the new one, whole.  A directory or other non-file under
// either name fails the create.  Mode::as_named writes `path` itself (the
// restart set, whose temporaries a commit puts in place).
class Out {
public:
    enum class Mode { as_named, whole };
    explicit Out(const std::string& path, Mode mode = Mode::as_named);
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;
    int dim(const char* name, long long len);
    int var(const char* name, int xtype, int ndims, const int* dimids_fastest_first);
    void att(int varid, const char* name, const std::string& text);
    void att(int varid, const char* name, int value);  // one 4-byte integer
    void enddef();
    void put(int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
             const double* buf);
    void put(int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
             const int* buf);
    // True when the whole file was written and closed on every process.
    bool close();
    bool ok() const { return status_ == 0; }
    // The status of the first failure (0: none), the same on every process.
    int status() const { return status_; }
    const std::string& path() const { return path_; }
    // The call that failed first ("create", "write \"taux\"", ...) and what
    // failed and why, the same on every process: "create: ../output does not
    // exist", "write \"taux\": <the library's text>; ../output has 0 MB free".
    const std::string& step() const { return step_; }
    const std::string& cause() const { return cause_; }
    // The reason alone, without the call and the room ("<the library's
    // text>", "No space left on device", "../output does not exist"), and the
    // lowest process that met the failure.
    const std::string& reason() const { return reason_; }
    int rank() const { return rank_; }
    // Whether the first failure is a status of the library's (false where
    // the room of the file could not be taken: the status is only a stand-in).
    bool library_status() const { return status_ != 0 && library_; }

private:
    void local(int st);
    void agree(const char* what, const char* reason = nullptr);
    void reserve();
    std::string path_, file_, dir_, step_, reason_, cause_;
    std::vector<std::string> names_;  // by variable id
    int ncid_ = -1;
    int status_ = 0;
    int rank_ = 0;   // the lowest process that met the first failure
    int mine_ = 0;   // this process's first failure since the last agreement
    bool open_ = false;
    bool library_ = true;
};
}  // namespace nc

}  // namespace io
