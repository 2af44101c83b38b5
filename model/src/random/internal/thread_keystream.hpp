// ThreadKeystream: the ChaCha12 keystream behind every ThreadGenerator handle of one thread.
//
// The keystream is made kBlocks blocks at a time into a buffer, so handing out a word is an index
// increment; only an exhausted buffer takes the out-of-line refill. Block layout: the constants,
// the 32-byte key, a 64-bit block counter in words 12 and 13 and a 64-bit nonce in words 14 and 15.
//
// Keys come from getrandom(2). The first key of a thread must succeed, or the run ends as a fatal
// failure. A fresh key is taken after every 65,536 bytes of output and in a child after fork(2):
// a pthread_atfork handler empties the forking thread's buffer in the child and marks the key as
// inherited, so the child hands out none of the words its parent is still to hand out. A later
// rekey that fails goes unreported and the current key stays in use; after a fork the child then
// moves to a nonce of its own, so its stream still differs from its parent's.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include "fatal.hpp"
#include "random/internal/chacha_core.hpp"

namespace quillon::random::internal {

class ThreadKeystream {
 public:
  static constexpr int kRounds = 12;
  static constexpr std::size_t kBlocks = 16;
  static constexpr std::size_t kWords = 16 * kBlocks;
  static constexpr std::uint64_t kRekeyBytes = 65536;
  static_assert(kRekeyBytes % (4 * kWords) == 0, "a key's output ends on a buffer boundary");

  constexpr ThreadKeystream() = default;
  ThreadKeystream(const ThreadKeystream&) = delete;
  ThreadKeystream& operator=(const ThreadKeystream&) = delete;

  std::uint32_t next() {
    if (index_ < kWords) [[likely]]
      return words_[index_++];
    return refill_and_next();
  }

  // The next n words, exactly as n calls of next() would give them, made by `kernel` (one of
  // chacha12_kernel's): whole batches straight into out, the rest through the buffer.
  void read(std::uint32_t* out, std::size_t n, ChaChaKernel kernel) {
    while (n != 0) {
      if (index_ == kWords) {
        if (n >= kWords) {
          next_batch(out, kernel);
          out += kWords;
          n -= kWords;
          continue;
        }
        next_batch(words_.data(), kernel);
        index_ = 0;
      }
      const std::size_t take = n < kWords - index_ ? n : kWords - index_;
      std::memcpy(out, words_.data() + index_, take * sizeof(std::uint32_t));
      index_ += take;
      out += take;
      n -= take;
    }
  }

  [[nodiscard]] bool keyed() const { return keyed_; }

  // A fixed key in place of one from the entropy source, for tests that need a known stream.
  void use_key(const std::array<std::uint32_t, 8>& key) {
    register_fork_handler();
    key_ = key;
    counter_ = 0;
    nonce_ = 0;
    bytes_under_key_ = 0;
    keyed_ = true;
    inherited_ = false;
    index_ = kWords;
  }

  // Takes the thread's first key; a failure of the entropy source is fatal.
  void key_first() {
    register_fork_handler();
    if (const int error = fill_key(); error != 0) {
      std::string report = "the per-thread generator could not be initialised: getrandom failed: ";
      report.append(std::strerror(error)).append(" (errno ").append(std::to_string(error));
      report.append(")");
      fatal(report);
    }
    keyed_ = true;
    inherited_ = false;
    index_ = kWords;
  }

  // Called in the child of a fork, on the thread that forked.
  void forget_after_fork() {
    index_ = kWords;
    inherited_ = true;
  }

  // What tests need to observe the rekeying; the engine never looks.
  [[nodiscard]] const std::array<std::uint32_t, 8>& key() const { return key_; }
  [[nodiscard]] std::uint64_t nonce() const { return nonce_; }

 private:
  // Draws a new key into key_ and restarts the counter; returns 0 or the errno of getrandom,
  // leaving the key and counter as they were on failure.
  int fill_key() {
    std::array<std::uint32_t, 8> fresh;
    auto* bytes = reinterpret_cast<unsigned char*>(fresh.data());
    std::size_t filled = 0;
    while (filled < sizeof fresh) {
      const ssize_t got = getrandom(bytes + filled, sizeof fresh - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      filled += static_cast<std::size_t>(got);
    }
    key_ = fresh;
    counter_ = 0;
    bytes_under_key_ = 0;
    return 0;
  }

  [[gnu::noinline]] std::uint32_t refill_and_next() {
    next_batch(words_.data(), chacha12_blocks16_portable);
    index_ = 1;
    return words_[0];
  }

  // The next kWords words of the stream into out, after the rekeying that is due.
  void next_batch(std::uint32_t* out, ChaChaKernel kernel) {
    if (inherited_) [[unlikely]] {
      inherited_ = false;
      if (fill_key() != 0)
        nonce_ ^= (std::uint64_t{static_cast<std::uint32_t>(getpid())} << 32) | 1u;
    } else if (bytes_under_key_ >= kRekeyBytes) {
      // On failure the current key goes on, and the next try comes after another full share.
      if (fill_key() != 0) bytes_under_key_ = 0;
    }
    std::array<std::uint32_t, 16> input{};
    for (std::size_t i = 0; i < 4; ++i) input[i] = kChaChaConstants[i];
    for (std::size_t i = 0; i < 8; ++i) input[4 + i] = key_[i];
    input[12] = static_cast<std::uint32_t>(counter_);
    input[13] = static_cast<std::uint32_t>(counter_ >> 32);
    input[14] = static_cast<std::uint32_t>(nonce_);
    input[15] = static_cast<std::uint32_t>(nonce_ >> 32);
    static_assert(kRounds == 12 && kBlocks == 16, "the kernels make sixteen ChaCha12 blocks");
    kernel(input, out);
    counter_ += kBlocks;
    bytes_under_key_ += 4 * kWords;
  }

  static void register_fork_handler();

  std::array<std::uint32_t, kWords> words_{};
  std::size_t index_ = kWords;
  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;
  std::uint64_t nonce_ = 0;
  std::uint64_t bytes_under_key_ = 0;
  bool keyed_ = false;
  bool inherited_ = false;
};

// The calling thread's keystream. Constant-initialised and trivially destructible, so reaching it
// needs no guard and leaves nothing to run at thread exit.
inline thread_local constinit ThreadKeystream thread_keystream{};

inline void ThreadKeystream::register_fork_handler() {
  // Only the forking thread lives on in the child, so its keystream is the only one to reset.
  [[maybe_unused]] static const int registered =
      pthread_atfork(nullptr, nullptr, [] { thread_keystream.forget_after_fork(); });
}

}  // namespace quillon::random::internal
