// The fatal-failure routine: the report on the error stream and status 101, or, for a failed
// allocation, the bytes requested and an abort.
#include "fatal.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(FatalDeathTest, WritesTheReportAndExitsWith101) {
  EXPECT_EXIT(quillon::fatal("Failed to write out.csv"), testing::ExitedWithCode(101),
              "^Failed to write out.csv\n$");
}

TEST(FatalDeathTest, AllocationFailureReportsTheBytesAndAborts) {
  EXPECT_EXIT(quillon::fatal_allocation(36000000), testing::KilledBySignal(SIGABRT),
              "memory allocation of 36000000 bytes failed");
}

}  // namespace
