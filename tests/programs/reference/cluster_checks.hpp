// Checks of cluster CSV files shared by the program tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "run_program.hpp"

namespace testing_support {

// The particles of a CSV file with the header `header`; the separator follows from it.
inline std::vector<std::pair<long, long>> readParticles(const std::string& text,
                                                        const std::string& header = "x,y") {
  const std::string separator = header == "x,y" ? "," : ", ";
  std::vector<std::pair<long, long>> particles;
  const auto lines = splitLines(text);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return particles;
  EXPECT_EQ(lines[0], header);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto at = lines[i].find(separator);
    EXPECT_NE(at, std::string::npos) << lines[i];
    if (at == std::string::npos) continue;
    particles.emplace_back(std::strtol(lines[i].c_str(), nullptr, 10),
                           std::strtol(lines[i].c_str() + at + separator.size(), nullptr, 10));
  }
  return particles;
}

// Every particle after the seed at the origin is a 4-neighbour of an earlier one, and no site
// holds two.
inline void expectConnectedCluster(const std::vector<std::pair<long, long>>& particles) {
  ASSERT_FALSE(particles.empty());
  EXPECT_EQ(particles[0], std::make_pair(0L, 0L));
  std::set<std::pair<long, long>> seen{particles[0]};
  for (std::size_t i = 1; i < particles.size(); ++i) {
    const auto [x, y] = particles[i];
    const bool touches = seen.count({x + 1, y}) || seen.count({x - 1, y}) ||
                         seen.count({x, y + 1}) || seen.count({x, y - 1});
    ASSERT_TRUE(touches) << "particle " << i << " at " << x << "," << y;
    ASSERT_TRUE(seen.insert(particles[i]).second) << "particle " << i << " repeats a site";
  }
}

// The FNV-1a 64-bit digest of a file's text, as the recorded runs give it.
inline std::uint64_t fnv1a64(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3u;
  }
  return hash;
}

}  // namespace testing_support
