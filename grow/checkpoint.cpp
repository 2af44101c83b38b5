/*
 * Writes and reads a growth state as a byte stream: a 40-byte header, 8 bytes per particle, and an
 * 8-byte hash of everything before it. Writing hands the stream to a sink in pieces, and the
 * string encoder is that same writer with an appending sink. Reading pulls from a source that may
 * deliver short pieces, checks the header and length before allocating, and throws CheckpointError
 * on a mismatch. Writer and reader must agree on field order, widths and what is hashed.
 */
#include "checkpoint.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace grow {
namespace {

constexpr char kMagic[8] = {'L', 'G', 'R', 'O', 'W', 'C', 'K', '1'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeader = 8 + 4 + 4 + 8 + 8 + 8;

// The 64-bit FNV-1a hash `hash` carried on over `size` more bytes.
constexpr std::uint64_t kFnvStart = 0xcbf29ce484222325ull;
std::uint64_t fnv1a(std::uint64_t hash, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Low byte first whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01 00 00.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The caller must make sure that `at + bytes` lies within `in`. Going through unsigned char keeps
// a byte of 0x80 or more from sign-extending over the higher ones.
std::uint64_t get(const std::string& in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)])}
             << (8 * i);
  }
  return value;
}

}  // namespace

void stream_checkpoint(Model model, std::uint64_t seed, double stick,
                       const std::vector<Site>& particles,
                       const std::function<void(const char*, std::size_t)>& sink) {
  std::uint64_t hash = kFnvStart;
  std::string out(kMagic, sizeof kMagic);
  const auto flush = [&] {
    hash = fnv1a(hash, out.data(), out.size());
    sink(out.data(), out.size());
    out.clear();
  };
  put(out, kVersion, 4);
  put(out, model == Model::reference ? 1 : 0, 4);
  put(out, seed, 8);
  put(out, std::bit_cast<std::uint64_t>(stick), 8);
  put(out, particles.size(), 8);
  for (const Site& s : particles) {
    put(out, static_cast<std::uint32_t>(s.x), 4);
    put(out, static_cast<std::uint32_t>(s.y), 4);
    // Bounds the buffer to about 1 MiB however many particles there are.
    if (out.size() >= (1u << 20)) flush();
  }
  // The rest must be hashed before the hash is written; the 8 hash bytes go straight to the sink
  // and are not hashed themselves.
  flush();
  put(out, hash, 8);
  sink(out.data(), out.size());
}

std::string encode_checkpoint(const Checkpoint& c) {
  std::string bytes;
  stream_checkpoint(c.model, c.seed, c.stick, c.particles,
                    [&bytes](const char* data, std::size_t size) { bytes.append(data, size); });
  return bytes;
}

Checkpoint decode_checkpoint(const Source& source, std::uint64_t size, std::size_t room) {
  // Reads exactly `n` bytes into `into` and hashes them; false if the source ends first.
  std::uint64_t hash = kFnvStart;
  const auto take = [&](char* into, std::size_t n) {
    for (std::size_t have = 0; have < n;) {
      const std::size_t got = source(into + have, n - have);
      if (got == 0) return false;
      have += got;
    }
    hash = fnv1a(hash, into, n);
    return true;
  };
  std::string header(kHeader, '\0');
  const bool whole_header = take(header.data(), std::min<std::uint64_t>(size, kHeader));
  // The size test comes first, so a short or empty input is refused here and not as a damaged
  // checkpoint.
  if (size < sizeof kMagic || std::memcmp(header.data(), kMagic, sizeof kMagic) != 0)
    throw CheckpointError("not a lattice-grow checkpoint");
  if (size < kHeader + 8 || !whole_header) throw CheckpointError("damaged checkpoint (cut short)");
  if (get(header, 8, 4) != kVersion) throw CheckpointError("checkpoint of another format version");
  const std::uint64_t count = get(header, 32, 8);
  // Dividing first keeps `8 * count` from overflowing on a corrupt count; the subtraction cannot
  // wrap because size is at least 48 here. With size 64, count may be at most 2, and 40 + 16 + 8 =
  // 64 fits exactly.
  if (count == 0 || count > (size - kHeader - 8) / 8 || kHeader + 8 * count + 8 != size)
    throw CheckpointError("damaged checkpoint (wrong length)");
  // The particles are decoded a piece at a time, so that a checkpoint is held in memory only as
  // the particles it holds.
  Checkpoint c;
  // Capacity for `room` particles in all lets the caller append up to that number without a
  // reallocation.
  c.particles.reserve(std::max<std::uint64_t>(count, room));
  c.particles.resize(count);
  std::string piece;
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 17;  // particles
  for (std::uint64_t first = 0; first < count; first += kPiece) {
    const std::uint64_t n = std::min(kPiece, count - first);
    piece.resize(8 * n);
    if (!take(piece.data(), piece.size())) throw CheckpointError("damaged checkpoint (cut short)");
    for (std::uint64_t i = 0; i < n; ++i) {
      c.particles[first + i] = {
          static_cast<std::int32_t>(static_cast<std::uint32_t>(get(piece, 8 * i, 4))),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(get(piece, 8 * i + 4, 4)))};
    }
  }
  // Saved now, because take() also hashes the tail it reads.
  const std::uint64_t expected = hash;
  std::string tail(8, '\0');
  if (!take(tail.data(), tail.size())) throw CheckpointError("damaged checkpoint (cut short)");
  if (get(tail, 0, 8) != expected) throw CheckpointError("damaged checkpoint (checksum mismatch)");
  const std::uint64_t model = get(header, 12, 4);
  if (model > 1) throw CheckpointError("damaged checkpoint (unknown model)");
  c.model = model == 1 ? Model::reference : Model::free;
  c.seed = get(header, 16, 8);
  c.stick = std::bit_cast<double>(get(header, 24, 8));
  // Index 0 exists, since a count of zero was refused above.
  if (!(c.particles[0] == Site{0, 0}))
    throw CheckpointError("damaged checkpoint (no seed particle)");
  return c;
}

Checkpoint decode_checkpoint(const std::string& in) {
  std::size_t at = 0;
  return decode_checkpoint(
      [&](char* into, std::size_t size) {
        // At the end this gives 0, which take() treats as the source running out.
        const std::size_t n = std::min(size, in.size() - at);
        std::memcpy(into, in.data() + at, n);
        at += n;
        return n;
      },
      in.size());
}

}  // namespace grow
