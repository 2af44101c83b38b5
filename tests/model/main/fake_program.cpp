// A program of the catalogue's shape around a tiny engine, to run the main flow as the generic
// programs do. Built twice: with the "Running: " line (FAKE_ECHO 1) and without it.
//
// The engine announces on standard error that it was built, adds one particle per update until it
// holds max_particles (at least the seed particle), and with the seed 99 stops at "the lattice
// edge" once it holds 3. Its export writes one line per particle.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "main/program.hpp"

namespace {

class FakeEngine {
 public:
  explicit FakeEngine(const quillon::Cli& cli)
      : max_particles_(cli.max_particles), edge_at_(cli.seed == 99 ? 3 : 0) {}

  bool running = true;

  void update() {
    if (particles_ >= max_particles_) {
      running = false;
      return;
    }
    ++particles_;
    if (particles_ == edge_at_) {
      edge_reached_ = true;
      running = false;
    }
  }
  bool edge_reached() const { return edge_reached_; }
  std::size_t particle_count() const { return particles_; }
  float cluster_radius() const { return 0.0f; }
  bool walker_position() const { return false; }  // no walker is ever live

  std::error_code export_data(const std::filesystem::path& path) const {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return {errno, std::system_category()};
    std::fputs("x, y\n", file);
    for (std::size_t i = 0; i < particles_; ++i) std::fprintf(file, "%zu, 0\n", i);
    const bool written = std::fflush(file) == 0;
    const int error = errno;
    std::fclose(file);
    return written ? std::error_code() : std::error_code(error, std::system_category());
  }

 private:
  std::uint64_t max_particles_;
  std::uint64_t edge_at_;
  std::size_t particles_ = 1;
  bool edge_reached_ = false;
};

struct FakeProgram {
  static constexpr bool kEcho = FAKE_ECHO;
  static FakeEngine build(const quillon::Cli& cli) {
    std::fputs("fake engine built\n", stderr);
    return FakeEngine(cli);
  }
};

static_assert(quillon::Program<FakeProgram>);

}  // namespace

int main(int argc, char** argv) {
  return quillon::run_program<FakeProgram>(argc, argv);
}
