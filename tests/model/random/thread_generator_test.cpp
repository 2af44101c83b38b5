// ThreadGenerator: one stream per thread shared by its handles, fresh keys after 65,536 bytes and
// in a forked child, and the fatal failure of a thread whose first key cannot be had.
#include "random/thread_generator.hpp"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "random/generator.hpp"

namespace {

using quillon::random::thread_generator;
using quillon::random::ThreadGenerator;
using quillon::random::internal::thread_keystream;
using quillon::random::internal::ThreadKeystream;

// Observes the per-thread keystream from two sides: the words that ThreadGenerator handles draw,
// and the key read straight from thread_keystream. Test bodies run on a new thread, so each begins
// with an unused keystream and leaves the test runner's thread alone. Within a body
// thread_generator() comes first, since it obtains the key that the later checks compare.
static_assert(quillon::random::Generator<ThreadGenerator>);

template <class F>
void onFreshThread(F&& body) {
  // Joining before returning keeps variables captured by reference alive and makes the body's
  // writes visible to the caller.
  std::thread(std::forward<F>(body)).join();
}

std::vector<std::uint32_t> draw(ThreadGenerator& g, std::size_t count) {
  std::vector<std::uint32_t> words(count);
  for (auto& word : words) word = g.draw_u32();
  return words;
}

TEST(ThreadGeneratorTest, HandlesOnOneThreadShareOneStream) {
  onFreshThread([] {
    auto first = thread_generator();
    auto second = thread_generator();
    const auto key = thread_keystream.key();
    // Interleaved draws from two handles read one keystream: the words of block 0 under the key.
    std::array<std::uint32_t, 16> in{};
    // ChaCha input layout: constants in words 0 to 3, key in 4 to 11, and the remaining four left
    // zero for the first block.
    for (std::size_t i = 0; i < 4; ++i) in[i] = quillon::random::internal::kChaChaConstants[i];
    for (std::size_t i = 0; i < 8; ++i) in[4 + i] = key[i];
    const auto block = quillon::random::internal::chacha_block<12>(in);
    // The handles alternate, so one gets the even words and the other the odd; with separate
    // streams the second would also begin at word 0.
    for (std::size_t i = 0; i < 16; i += 2) {
      EXPECT_EQ(first.draw_u32(), block[i]);
      EXPECT_EQ(second.draw_u32(), block[i + 1]);
    }
  });
}

TEST(ThreadGeneratorTest, EachThreadHasItsOwnKey) {
  std::array<std::uint32_t, 8> keys[2];
  for (auto& key : keys) {
    onFreshThread([&key] {
      (void)thread_generator();
      key = thread_keystream.key();
    });
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST(ThreadGeneratorTest, TakesAFreshKeyAfter65536BytesAndGoesOn) {
  onFreshThread([] {
    auto g = thread_generator();
    const auto firstKey = thread_keystream.key();
    const auto start = draw(g, 16);
    // The rest of the key's 65,536 bytes, 16,384 words in all, come under the first key.
    draw(g, ThreadKeystream::kRekeyBytes / 4 - 16);
    // 16 + 16,368 words use the share up exactly, yet the key changes only when the next word is
    // asked for.
    EXPECT_EQ(thread_keystream.key(), firstKey);
    const auto after = draw(g, 16);
    EXPECT_NE(thread_keystream.key(), firstKey);
    // Would fail if the block counter restarted under the old key.
    EXPECT_NE(after, start);
  });
}

TEST(ThreadGeneratorTest, AForkedChildDoesNotRepeatItsParentsStream) {
  onFreshThread([] {
    auto g = thread_generator();
    draw(g, 5);  // part of the buffer is still to be handed out at the fork
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const auto words = draw(g, 64);
      const auto size = static_cast<ssize_t>(words.size() * sizeof words[0]);
      // _exit keeps the child from running the test program's exit handlers or flushing its copied
      // output buffers.
      _exit(write(pipeFds[1], words.data(), static_cast<std::size_t>(size)) == size ? 0 : 1);
    }
    // With the parent's write end closed, read returns 0 if the child dies early instead of
    // blocking for ever.
    close(pipeFds[1]);
    std::vector<std::uint32_t> childWords(64);
    const auto bytes = childWords.size() * sizeof childWords[0];
    std::size_t got = 0;
    // A pipe read may return fewer bytes than requested, so the loop collects all 256.
    while (got < bytes) {
      const auto n =
          read(pipeFds[0], reinterpret_cast<char*>(childWords.data()) + got, bytes - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, bytes);
    const auto parentWords = draw(g, 64);
    for (std::size_t i = 0; i < 64; ++i) {
      // A child that kept the copied state would match at every word; unrelated words agree with a
      // chance of 2^-32 each.
      EXPECT_NE(childWords[i], parentWords[i]) << "word " << i;
    }
  });
}

// Makes getrandom fail with ENOSYS on the calling thread and the threads it starts.
void denyGetrandom() {
  // Loads the system call number; on a match with getrandom it falls through to the ENOSYS result,
  // otherwise it skips one instruction to the allow. An installed filter cannot be removed, so
  // call this only on a thread that is about to end.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // An unprivileged process may install a filter only after setting no-new-privileges, so this
  // order matters.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    // Ends the whole process with a status other than the 101 that the death test expects.
    _exit(77);
  }
}

TEST(ThreadGeneratorDeathTest, AFailedFirstKeyIsFatal) {
  // The statement starts a thread, so the child re-executes the test program rather than
  // continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(onFreshThread([] {
                denyGetrandom();
                (void)thread_generator();
              }),
              testing::ExitedWithCode(101),
              "the per-thread generator could not be initialised: getrandom failed: "
              "Function not implemented \\(errno 38\\)");
}

TEST(ThreadGeneratorTest, AFailedRekeyKeepsTheKeyAndGoesOn) {
  onFreshThread([] {
    auto g = thread_generator();
    const auto key = thread_keystream.key();
    // Comes after the first key is in place, so only the rekey meets the failure.
    denyGetrandom();
    const auto words = draw(g, ThreadKeystream::kRekeyBytes / 4 + 64);
    EXPECT_EQ(thread_keystream.key(), key);
    // The last 64 words lie beyond the 16,384 of the key's share; they would equal the first 64 if
    // the failed rekey had reset the counter.
    EXPECT_NE(std::vector<std::uint32_t>(words.begin(), words.begin() + 64),
              std::vector<std::uint32_t>(words.end() - 64, words.end()));
  });
}

}  // namespace
