// Walker<R>: the step rule of the generic engine, over the engine's generator type R.
//
// `walk` takes the generator and a position and returns the neighbouring position one lattice
// step away in a random direction. It changes nothing but the generator's state.
#pragma once

#include <concepts>

#include "random/generator.hpp"
#include "system/storage/position.hpp"

namespace quillon::system::walker {

template <class W, class R>
concept Walker = random::Generator<R> && requires(const W& w, R& generator, storage::Position p) {
  { w.walk(generator, p) } -> std::same_as<storage::Position>;
};

}  // namespace quillon::system::walker
