// Standard output of a statement, as a string (for the tests of log lines).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace testcapture {

template <typename F>
std::string stdout_of(F f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace testcapture
