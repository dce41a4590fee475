// Entry of the model program: no arguments; everything comes from the run
// directory's input files.
#include "prog.hpp"
#include "util.hpp"

int main() {
    util::set_fp_mode();
    util::huge_pages_for_statics();
    prog::init();
    prog::run();
    prog::finalize();
    util::stop(0);
}
