// ThreadGenerator: a handle on the calling thread's ChaCha12 generator.
//
// The generator itself lives in thread-local storage and is keyed from the operating system's
// entropy source on the thread's first handle; every handle of a thread draws from that one
// stream. Runs with it are not reproducible. A handle must stay on the thread that made it.
#pragma once

#include <cstdint>

#include "random/internal/thread_keystream.hpp"

namespace quillon::random {

class ThreadGenerator {
 public:
  // A handle on this thread's generator, keying it on first use (fatal if that fails).
  ThreadGenerator() : stream_(&internal::thread_keystream) {
    if (!stream_->keyed()) [[unlikely]]
      stream_->key_first();
  }

  std::uint32_t draw_u32() { return stream_->next(); }

 private:
  internal::ThreadKeystream* stream_;
};

// The calling thread's generator handle; the front end takes it once and moves it into the engine.
inline ThreadGenerator thread_generator() {
  return ThreadGenerator{};
}

}  // namespace quillon::random
