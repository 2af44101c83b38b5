// The progress line on a terminal gives way to every other text on the error stream: a line such
// as the reference engine's "STOP" starts on an erased line, never after the counters.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "run_control.hpp"

namespace {

// Runs `body` in a child whose standard streams are a new pseudo-terminal; returns the screen.
template <class Body>
std::string onTerminal(Body body) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    body();
    std::_Exit(0);
  }
  std::string screen;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    screen.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return screen;
}

TEST(ProgressLineTest, AnyOtherTextStartsOnAnErasedLine) {
  const std::string screen = onTerminal([] {
    dla_run::ProgressLine line;
    line.show({100, 2000, 12.5, 123456});
    std::cerr << "STOP\n";
    line.show({200, 2000, 20.0, 223456});
    std::cerr << "FAIL " << 3 << " " << 4 << "\n";
    line.erase();
  });
  const std::string erase = "\r\033[K";
  const std::size_t stop = screen.find("STOP");
  ASSERT_NE(stop, std::string::npos) << screen;
  EXPECT_EQ(screen.compare(stop - erase.size(), erase.size(), erase), 0) << screen;
  EXPECT_NE(screen.find("100/2000 particles"), std::string::npos) << screen;
  // Drawn again after it, and erased again before the next text.
  const std::size_t redrawn = screen.find("200/2000 particles", stop);
  ASSERT_NE(redrawn, std::string::npos) << screen;
  const std::size_t fail = screen.find("FAIL 3 4", redrawn);
  ASSERT_NE(fail, std::string::npos) << screen;
  EXPECT_EQ(screen.compare(fail - erase.size(), erase.size(), erase), 0) << screen;
}

}  // namespace
