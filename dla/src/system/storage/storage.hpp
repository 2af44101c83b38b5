// Storage: the interface of a lattice occupancy store, the one operation a reader of the lattice
// needs. VectorStorage is its implementation; the C interface is defined in terms of it.
#pragma once

#include <concepts>
#include <cstdint>

#include "position.hpp"

namespace dla::system::storage {

// A type S is a Storage when `at` returns the byte of a site's cell: 0 for an empty site, 1 for
// an occupied one. `at` either returns or ends the process; it never reports failure to its
// caller. A concept rather than a base class, so a call on a concrete storage is a plain,
// inlinable call with no table of virtual functions in the record.
template <class S>
concept Storage = requires(const S& storage, Position position) {
  { storage.at(position) } -> std::same_as<std::uint8_t>;
};

}  // namespace dla::system::storage
