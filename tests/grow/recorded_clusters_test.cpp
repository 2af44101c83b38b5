// Seeded clusters recorded by an earlier build: a change anywhere in the engine that alters a
// draw, a bound, a jump or a map value (each of which changes where some walker freezes) changes
// these files. Any thread count must give them too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "growth.hpp"

namespace {

struct Always {
  bool at_release(std::uint64_t, double, std::uint64_t) { return true; }
};

// FNV-1a, 64 bits, of the file lattice-grow writes for the particles.
std::uint64_t csv_digest(const std::vector<grow::Site>& particles) {
  std::uint64_t h = 0xcbf29ce484222325u;
  const auto add = [&h](const std::string& text) {
    for (const char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3u;
    }
  };
  add("x,y\n");
  for (const grow::Site& s : particles) add(std::to_string(s.x) + "," + std::to_string(s.y) + "\n");
  return h;
}

struct Recorded {
  grow::Model model;
  double stick;
  std::uint64_t seed, particles;
  std::uint32_t threads;
  std::uint64_t digest;
};

TEST(GrowRecordedClustersTest, SeededRunsGiveTheRecordedFiles) {
  using grow::Model;
  const Recorded cases[] = {
      {Model::free, 1.0, 1, 3000, 1, 0xc6132ef9975789dbu},
      {Model::free, 0.1, 2, 3000, 1, 0x35088dee7007cb69u},
      {Model::reference, 1.0, 3, 3000, 1, 0xb6ab70d27fb84b2fu},
      {Model::reference, 0.1, 4, 3000, 1, 0x190d0b83d70b6bfbu},
      {Model::reference, 0.1, 4, 3000, 3, 0x190d0b83d70b6bfbu},
      {Model::free, 0.5, 5, 20000, 1, 0x4c0bff7b6beef051u},
      {Model::free, 0.5, 5, 20000, 3, 0x4c0bff7b6beef051u},
      {Model::reference, 0.5, 6, 20000, 1, 0xedd37addf2ba273eu},
  };
  for (const Recorded& c : cases) {
    grow::Params params;
    params.model = c.model;
    params.stick = c.stick;
    params.seed = c.seed;
    params.particles = c.particles;
    params.threads = c.threads;
    Always monitor;
    const std::vector<grow::Site> particles = grow::grow(params, monitor);
    ASSERT_EQ(particles.size(), c.particles);
    EXPECT_EQ(csv_digest(particles), c.digest)
        << (c.model == Model::free ? "free" : "reference") << " stick " << c.stick << " seed "
        << c.seed << " threads " << c.threads;
  }
}

}  // namespace
