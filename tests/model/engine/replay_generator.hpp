// A generator that replays scripted 32-bit values and counts the draws, for exact tests of the
// engines' draw order. The script is shared with the test, so values can be added after the
// generator has been moved into an engine and the draws read back from outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <stdexcept>

namespace engine_testing {

struct Script {
  std::deque<std::uint32_t> values;
  std::size_t draws = 0;

  void add(std::initializer_list<std::uint32_t> more) { values.insert(values.end(), more); }
};

class ReplayGenerator {
 public:
  explicit ReplayGenerator(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  std::uint32_t draw_u32() {
    if (script_->values.empty()) throw std::logic_error("the script ran out of values");
    const std::uint32_t value = script_->values.front();
    script_->values.pop_front();
    ++script_->draws;
    return value;
  }

 private:
  std::shared_ptr<Script> script_;
};

// Values whose draws give known results.
// A direction d of draw_range(0, 4): the top two bits, bit 29 clear.
constexpr std::uint32_t direction(std::uint32_t d) {
  return d << 30;
}
// A stick draw of 0.0 (freezes at any positive stick probability), and one of 1.0 in the closed
// range or 1 - 2^-23 in the half-open one (fails at a stick probability of 0.5).
constexpr std::uint32_t kStickSucceeds = 0x00000000u;
constexpr std::uint32_t kStickFails = 0xFFFFFFFFu;
// The release fraction u = k / 4 of draw_f32_range(0, 1).
constexpr std::uint32_t quarter_turns(std::uint32_t k) {
  return k << 30;
}

}  // namespace engine_testing
