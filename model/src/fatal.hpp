// The one routine that ends the process on a fatal failure.
//
// A failed precondition of a sampling rule, a failed storage check, a failed first key of the
// per-thread generator and a failed write of the results all end the run the same way: the report
// on the standard error stream, then exit status 101. A failed allocation reports the bytes it
// asked for and aborts. Nothing here throws, so no failure can be caught and half-handled on the
// way out.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "run_control.hpp"

namespace quillon {

// Exit status of every fatal failure.
inline constexpr int kFatalExitStatus = 101;

// Writes `report` and a newline to the standard error stream and exits with status 101.
[[noreturn, gnu::cold, gnu::noinline]] inline void fatal(std::string_view report) {
  dla_run::clear_progress_line();
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(kFatalExitStatus);
}

// Reports "memory allocation of N bytes failed" on the standard error stream and aborts. It
// formats into a stack buffer: the heap is what just failed.
[[noreturn, gnu::cold, gnu::noinline]] inline void fatal_allocation(std::size_t bytes) {
  dla_run::clear_progress_line();
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", bytes);
  std::fflush(stderr);
  std::abort();
}

}  // namespace quillon
