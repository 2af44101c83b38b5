// LocalRandomWalker: the walker of the generic engine, one lattice step per walk.
//
// Each walk draws one direction with draw_range(generator, 0, 4), which consumes one 32-bit value
// per attempt and two on average, and steps by the table of its form: axis_counting_steps
// (table A, with the public field `dimension`, 2 by default) or fixed_steps (table B). The walker
// keeps no state of its own beyond its form; the result is a new position, returned by value.
#pragma once

#include "random/generator.hpp"
#include "system/storage/position.hpp"
#include "system/walker/axis_counting_steps.hpp"
#include "system/walker/fixed_steps.hpp"
#include "system/walker/walker.hpp"

namespace quillon::system::walker {

template <class Form>
class LocalRandomWalker : public Form {
 public:
  template <random::Generator R>
  [[nodiscard]] storage::Position walk(R& generator, storage::Position p) const {
    return this->step(p, random::draw_range(generator, 0, 4));
  }
};

// Whether W is a LocalRandomWalker, whose walk is exactly its form's step in the drawn direction:
// an engine may then settle the direction draws itself and step by the form's table.
template <class W>
inline constexpr bool kStepsByTable = false;
template <class Form>
inline constexpr bool kStepsByTable<LocalRandomWalker<Form>> = true;

}  // namespace quillon::system::walker
