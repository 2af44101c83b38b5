/*
 * Turns a growth state into a flat little-endian byte stream and back. Writing goes through one
 * streaming routine that hashes chunks as it hands them to a caller's sink; the in-memory encoder
 * just collects those chunks. Reading takes the whole string and throws CheckpointError at the
 * first mismatch. Field offsets are written out by hand on the reading side, so a layout change
 * must touch both directions.
 */
#include "checkpoint.hpp"

#include <bit>
#include <cstring>
#include <functional>

namespace grow {
namespace {

constexpr char kMagic[8] = {'L', 'G', 'R', 'O', 'W', 'C', 'K', '1'};
constexpr std::uint32_t kVersion = 1;
// Version sits at 8, model at 12, seed at 16, stick at 24 and particle count at 32, 40 bytes in
// all; one particle plus the checksum makes 56.
constexpr std::size_t kHeader = 8 + 4 + 4 + 8 + 8 + 8;

std::uint64_t fnv1a(const char* data, std::size_t size) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 0x100000001b3ull;
  }
  return h;
}

void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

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
  // Must start and step exactly as fnv1a does, because the reader recomputes the hash in one pass.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  std::string out(kMagic, sizeof kMagic);
  const auto flush = [&] {
    for (const char c : out) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ull;
    }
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
    if (out.size() >= (1u << 20)) flush();
  }
  flush();
  // The flush before this brings the hash up to date; the checksum itself goes to the sink
  // unhashed.
  put(out, hash, 8);
  sink(out.data(), out.size());
}

std::string encode_checkpoint(const Checkpoint& c) {
  std::string bytes;
  stream_checkpoint(c.model, c.seed, c.stick, c.particles,
                    [&bytes](const char* data, std::size_t size) { bytes.append(data, size); });
  return bytes;
}

Checkpoint decode_checkpoint(const std::string& in) {
  if (in.size() < sizeof kMagic || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0)
    throw CheckpointError("not a lattice-grow checkpoint");
  if (in.size() < kHeader + 8) throw CheckpointError("damaged checkpoint (cut short)");
  if (get(in, 8, 4) != kVersion) throw CheckpointError("checkpoint of another format version");
  const std::uint64_t count = get(in, 32, 8);
  // The division bounds count before 8 * count is relied on, which could wrap: 2^61 * 8 is 0 in 64
  // bits. Zero is refused because particles[0] is read below.
  if (count == 0 || count > (in.size() - kHeader - 8) / 8 || kHeader + 8 * count + 8 != in.size())
    throw CheckpointError("damaged checkpoint (wrong length)");
  if (get(in, in.size() - 8, 8) != fnv1a(in.data(), in.size() - 8))
    throw CheckpointError("damaged checkpoint (checksum mismatch)");
  Checkpoint c;
  const std::uint64_t model = get(in, 12, 4);
  if (model > 1) throw CheckpointError("damaged checkpoint (unknown model)");
  c.model = model == 1 ? Model::reference : Model::free;
  c.seed = get(in, 16, 8);
  c.stick = std::bit_cast<double>(get(in, 24, 8));
  c.particles.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Narrowing to 32 bits restores the sign: bytes FF FF FF FF read as 4294967295 and become -1.
    c.particles[i] = {
        static_cast<std::int32_t>(static_cast<std::uint32_t>(get(in, kHeader + 8 * i, 4))),
        static_cast<std::int32_t>(static_cast<std::uint32_t>(get(in, kHeader + 8 * i + 4, 4)))};
  }
  if (!(c.particles[0] == Site{0, 0}))
    throw CheckpointError("damaged checkpoint (no seed particle)");
  return c;
}

}  // namespace grow
