// A generator that replays given 32-bit values in order and counts how many were drawn, so tests
// can check both what a sampling rule returns and how many values it consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace testing_support {

class ScriptedGenerator {
 public:
  explicit ScriptedGenerator(std::vector<std::uint32_t> values) : values_(std::move(values)) {}

  std::uint32_t draw_u32() {
    if (draws_ == values_.size()) throw std::logic_error("scripted generator ran out of values");
    return values_[draws_++];
  }

  std::size_t draws() const { return draws_; }

 private:
  std::vector<std::uint32_t> values_;
  std::size_t draws_ = 0;
};

}  // namespace testing_support
