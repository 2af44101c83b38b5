// HugePageAllocator: large blocks on 2 MiB pages where the system offers them.
//
// The maps of a large cluster are hundreds of megabytes read at random, one or two bytes a jump;
// with 4 KiB pages nearly every read also misses the address translation cache. Blocks of 2 MiB
// or more are mapped on their own, 2 MiB aligned, and marked for transparent huge pages before
// anything touches them (the system may decline; then they are ordinary pages). Smaller blocks
// come from the ordinary heap.
//
// A small cluster does not need them: each first touch of a 2 MiB page zeroes all of it (and may
// wait for the system to compact memory), which in a run of a few thousand particles costs more
// than the address translations save. So the first 2 MiB of each kind of HugeArray in a process
// (a lattice's first records and pages, those of the cluster's first particles) stay on ordinary
// pages; what comes after them, once the cluster outgrows them, is marked.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace grow {

inline constexpr std::size_t kHugePage = std::size_t{1} << 21;

// `bytes` rounded up to whole huge pages and mapped, marked from `ordinary` bytes on (a multiple of
// the page size); nullptr if the system refuses.
inline void* map_huge(std::size_t bytes, std::size_t ordinary = 0) {
  const std::size_t size = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* raw =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + size + kHugePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  if (ordinary < size)
    ::madvise(static_cast<char*>(block) + ordinary, size - ordinary, MADV_HUGEPAGE);
#endif
  return block;
}

inline void unmap_huge(void* block, std::size_t bytes) {
  ::munmap(block, (bytes + kHugePage - 1) & ~(kHugePage - 1));
}

template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return static_cast<T*>(::operator new(bytes));
    void* block = map_huge(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) {
      ::operator delete(p);
    } else {
      unmap_huge(p, bytes);
    }
  }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

// A fixed array of `n` zero-filled T (trivially copyable) on huge pages, but for what falls in the
// first kOrdinaryBytes of the HugeArrays of T alive in the process: only the pages written take
// memory. Make n sizeof(T) a multiple of 2 MiB, or the last page is partly idle.
template <class T>
class HugeArray {
 public:
  static constexpr std::size_t kOrdinaryBytes = kHugePage;

  explicit HugeArray(std::size_t n) : size_(n) {
    const std::size_t bytes = n * sizeof(T);
    const std::size_t before = live_bytes_.fetch_add(bytes, std::memory_order_relaxed);
    data_ = static_cast<T*>(map_huge(bytes, before < kOrdinaryBytes ? kOrdinaryBytes - before : 0));
    if (data_ == nullptr) {
      live_bytes_.fetch_sub(bytes, std::memory_order_relaxed);
      throw std::bad_alloc();
    }
  }
  HugeArray(HugeArray&& other) noexcept : size_(other.size_), data_(other.data_) {
    other.data_ = nullptr;
  }
  HugeArray& operator=(HugeArray&&) = delete;
  HugeArray(const HugeArray&) = delete;
  ~HugeArray() {
    if (data_ == nullptr) return;
    unmap_huge(data_, size_ * sizeof(T));
    live_bytes_.fetch_sub(size_ * sizeof(T), std::memory_order_relaxed);
  }
  T& operator[](std::size_t i) { return data_[i]; }
  T* data() { return data_; }
  std::size_t size() const { return size_; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  inline static std::atomic<std::size_t> live_bytes_{0};  // of the HugeArrays of T alive
  std::size_t size_;
  T* data_ = nullptr;
};

}  // namespace grow
