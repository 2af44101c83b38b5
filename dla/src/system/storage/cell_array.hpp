// CellArray: the cells of a storage, one byte per site, allocated once and zero-filled.
//
// The operating system hands out zero pages for a large zero-filled request, so a new lattice
// costs no pass over its memory. The array never changes its length after it is made. A
// failed allocation ends the process with a report of the bytes requested; nothing is thrown.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "failure.hpp"

namespace dla::system::storage {

class CellArray {
 public:
  CellArray() noexcept = default;

  // `count` zero bytes; a count of 0 allocates nothing.
  explicit CellArray(std::uint32_t count) : size_(count) {
    if (count == 0) return;
    data_ = static_cast<std::uint8_t*>(std::calloc(count, 1));
    if (data_ == nullptr) fail_allocation(count, "lattice cells");
  }

  CellArray(const CellArray&) = delete;
  CellArray& operator=(const CellArray&) = delete;
  CellArray(CellArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  CellArray& operator=(CellArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~CellArray() { std::free(data_); }

  std::uint32_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // No bounds check: the storage checks every index before it gets here.
  std::uint8_t& operator[](std::uint64_t index) noexcept { return data_[index]; }
  std::uint8_t operator[](std::uint64_t index) const noexcept { return data_[index]; }

  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint32_t size_ = 0;
};

}  // namespace dla::system::storage
