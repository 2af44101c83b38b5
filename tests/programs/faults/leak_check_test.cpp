// The programs that the tests run are checked for leaks when the build has AddressSanitizer: the
// leak check is on in their environment and a leak fails the run.
#include <gtest/gtest.h>

#include <string>

#include "run_program.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(LeakCheck, ALeakingProgramFailsItsRun) {
  if (!kAddressSanitizer) GTEST_SKIP() << "the build has no AddressSanitizer";
  const auto result = testing_support::runProgram(PROGRAM_DLA_LEAK_PROBE, {});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("LeakSanitizer: detected memory leaks"), std::string::npos)
      << result.err;
}

}  // namespace
