// The model's process grid, set up once before the tests of a 24-process
// program run (MPI itself is started by the common test entry).
#pragma once

#include <gtest/gtest.h>

#include "comm.hpp"

struct GridEnv : ::testing::Environment {
    void SetUp() override {
        comm::init_comm();
        comm::mpi_grid_gen();
    }
};
inline const auto* const grid_env = ::testing::AddGlobalTestEnvironment(new GridEnv);
