// The reader of the restart set.  It first completes a committed set, or
// sets aside what a commit record that does not prove itself describes, or
// removes an uncommitted set (commit.cpp), then stops the run (status 1, on
// every process, one line) at the first open, look-up or read that fails and
// at the first file whose identity is not that of rerun.nc, before any step
// is made from half a state.
#include <mpi.h>
#include <pnetcdf.h>

#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "io/infile.hpp"
#include "io/rerun.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

using namespace cnst;
using namespace var;
using namespace rerun;

// The end of every refusal's line.
std::string unreadable() {
    return "; the restart set in " + dir_name(dir::data) + " cannot be read: the run stops";
}

// The reader's words for a file of the set that cannot be read: one line.
std::string restart_words(const Fault& f) {
    std::string m = " cannot restart: ";
    std::string var;
    if (f.var) var = std::string("\"") + f.var + "\"";
    auto lib = [&] {
        std::string e = ncmpi_strerror(f.status);
        if (!e.empty() && e.back() == '.') e.pop_back();
        if (f.process != 0) e += " (process " + std::to_string(f.process) + ")";
        return e;
    };
    switch (f.kind) {
        case Fault::open: m += "open " + f.path + ": " + lib(); break;
        case Fault::missing:
        case Fault::inquire: m += "variable " + var + " of " + f.path + ": " + lib(); break;
        case Fault::rank:
            m += "variable " + var + " of " + f.path + ": not the shape of a restart field (" +
                 std::to_string(f.have_ndims) + " dimensions, not " + std::to_string(f.ndims) +
                 ")";
            break;
        case Fault::extent: {
            auto text = [&](const long long* e) {
                std::string t;
                for (int d = 0; d < f.ndims; ++d) t += (d ? " x " : "") + std::to_string(e[d]);
                return t;
            };
            m += "variable " + var + " of " + f.path + ": not the shape of a restart field (" +
                 text(f.have) + ", fastest first, not " + text(f.need) + ")";
            break;
        }
        case Fault::read: m += "read " + var + " of " + f.path + ": " + lib(); break;
        case Fault::checksum:
            m += "variable " + var + " of " + f.path +
                 ": its values do not match its checksum (the file is damaged)";
            break;
    }
    return m + unreadable();
}

// One field file of the set into the interior of its tile field; with `ref`,
// the file must belong to the set of that identity.
void read_field(const FieldFile& ff, const SetId* ref) {
    InFile f(field_name(ff.file), Shape::exact, restart_words);
    if (ref) {
        const std::string why = set_mismatch(f.path(), identity(f), rerun_name, *ref);
        if (!why.empty())
            refuse_input(why + unreadable());
    }
    schema::read(f, ff.var);
    f.close();
}

}  // namespace

void readnc(const char* sname, const char* vname, double* field, int nlev) {
    read_field({sname, schema::Var(vname, field_layout(nlev), field)}, nullptr);
}

void read_rerun() {
    // A set cut short while it was put in place is completed or given up
    // first; nothing is renamed beside a set in place that cannot be read.
    const commit::Settled found = settle_all(true);
    if (!found.fault.empty())
        refuse_input(" cannot restart: " + found.fault + unreadable());

    SetId ref;
    {
        InFile f(rerun_name, Shape::exact, restart_words);
        ref = identity(f);
        // Every variable is looked up, its shape checked, read and unpacked.
        const schema::File& head = rerun_file();
        for (int n = 0; n < head.nvars; ++n) schema::read(f, head.vars[n]);
        f.close();
    }
    if (ref.known && ref.step != scaglo.itf)
        refuse_input(" cannot restart: " + rerun_name + " holds step " + std::to_string(ref.step) +
                     " but its \"itf\" is " + std::to_string(scaglo.itf) + unreadable());
    for (int n = 0; n < nfields; ++n) read_field(field_files()[n], &ref);

    // Which set was found, when one was left unfinished.
    std::string said;
    if (found.kind == commit::Settled::completed)
        said = " restart set of step " + std::to_string(scaglo.itf) +
               " read: its commit was cut short, " + std::to_string(found.count) +
               " of its files were renamed into place now";
    if (found.kind == commit::Settled::removed)
        said = " restart set of step " + std::to_string(scaglo.itf) +
               " read: an unfinished later set was removed (" + std::to_string(found.count) +
               " temporary files)";
    if (found.kind == commit::Settled::set_aside)
        said = " restart set of step " + std::to_string(scaglo.itf) +
               " read: the commit record was not obeyed (" + found.found + "); the " +
               std::to_string(found.count) + " files of a set never committed were set aside in " +
               found.aside + "/";
    if (!said.empty()) {
        util::out0(said);
        util::log(said);
    }

    // The west faces of U and the south faces of V from the neighbours: one
    // direction each, column 81 of U to the east into column 1, row 49 of V
    // to the north into row 1 (nothing arrives at a wall).
    static comm::Group g = [] {
        using comm::Side, comm::box, comm::column, comm::row;
        comm::Group h;
        const comm::Box U = box(cgridglo.U), V = box(cgridglo.V);
        h.add(0, Side::east, column(U, 81), column(U, 1));
        h.add(0, Side::north, row(V, 49), row(V, 1));
        return h;
    }();
    g.start();
    g.complete();
}

}  // namespace io
