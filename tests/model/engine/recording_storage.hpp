// A storage that logs every cell it is asked to read, so tests can check which cells an update
// looks at and in which order.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace engine_testing {

using Cell = std::pair<std::int32_t, std::int32_t>;

template <class Base>
class RecordingStorage : public Base {
 public:
  using Base::Base;

  template <class P>
  [[nodiscard]] std::uint8_t at(P p) const {
    reads_.emplace_back(p.x, p.y);
    return Base::at(p);
  }

  const std::vector<Cell>& reads() const { return reads_; }
  void forget_reads() const { reads_.clear(); }

 private:
  mutable std::vector<Cell> reads_;
};

}  // namespace engine_testing
