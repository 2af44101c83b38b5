// Storages for tests of the C interface.
//
// The interface offers no release: a storage lives until the process ends. Tests keep every
// handle they make in a table that is never destroyed, so that the leak checker of the
// sanitizer build sees the storages as live rather than lost.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <iterator>

#include "dla_storage.h"

namespace dla_test {

inline CStorage* kept_storage(uint32_t grid_size) {
  static CStorage* kept[64];
  static std::size_t count = 0;
  if (count == std::size(kept)) std::abort();  // raise the table's size when tests need more
  kept[count] = storage_new(grid_size);
  return kept[count++];
}

}  // namespace dla_test
