// Common entry of the test programs: floating-point mode first, MPI for the
// programs that run on several processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include "util.hpp"

int main(int argc, char** argv) {
    util::set_fp_mode();
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    ::testing::InitGoogleTest(&argc, argv);
    if (rank != 0) {
        auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
    }
    int rc = RUN_ALL_TESTS();
    // Every rank's verdict counts.
    int worst = 0;
    MPI_Allreduce(&rc, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return worst;
}
