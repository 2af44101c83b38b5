// The debug rendering of Cli: numbers in plain decimal, the stick probability as its shortest
// round-trip text, the path quoted with its escapes.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/cli.hpp"
#include "main/internal/escaped_code_points.hpp"
#include "main/internal/utf8.hpp"

namespace quillon {
namespace {

// Just enough of an unsigned big integer to compare a float with a decimal midpoint exactly.
class BigUnsigned {
 public:
  explicit BigUnsigned(std::uint64_t value)
      : limbs_{static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)} {}

  // Schoolbook multiplication in base 2^32, from the lowest limb up. The sum cannot overflow:
  // (2^32 - 1) * (2^32 - 1) + (2^32 - 1) is still below 2^64.
  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }
  void multiply_by_power(std::uint32_t base, int exponent) {
    for (int i = 0; i < exponent; ++i) multiply(base);
  }

  // The operands are taken by value because trimming changes them. Without it, equal numbers could
  // differ in their count of zero high limbs, since the constructor always stores two.
  friend bool operator==(BigUnsigned a, BigUnsigned b) {
    a.trim();
    b.trim();
    return a.limbs_ == b.limbs_;
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  // Least significant limb first; zero limbs may remain at the top until trim().
  std::vector<std::uint32_t> limbs_;
};

// A positive finite float as significand × 2^exponent.
struct Binary {
  std::uint64_t significand;
  int exponent;
};

Binary decompose(float magnitude) {
  const auto bits = std::bit_cast<std::uint32_t>(magnitude);
  const std::uint32_t fraction = bits & 0x7FFFFFu;
  const auto biased = static_cast<int>(bits >> 23);
  // Subnormals have no implicit leading one and share one fixed exponent.
  if (biased == 0) return {fraction, -149};
  return {fraction | 0x800000u, biased - 150};
}

// Whether `magnitude` lies exactly halfway between digits × 10^scale and (digits + 1) × 10^scale,
// that is, whether 2 × magnitude = (2 × digits + 1) × 10^scale.
bool is_midpoint_above(float magnitude, std::uint64_t digits, int scale) {
  const Binary binary = decompose(magnitude);
  // Both sides stay integers because each negative power moves to the other side as a positive
  // one. For 2.5f, digits 2 and scale 0, the left is 10485760 with twos = -21, and the right is 5
  // × 2^21 = 10485760, so 2.5 is a midpoint.
  BigUnsigned left(binary.significand);
  BigUnsigned right(2 * digits + 1);
  const int twos = binary.exponent + 1;  // on the left
  left.multiply_by_power(2, std::max(twos, 0));
  right.multiply_by_power(2, std::max(-twos, 0));
  right.multiply_by_power(10, std::max(scale, 0));
  left.multiply_by_power(10, std::max(-scale, 0));
  return left == right;
}

// The digits carry no decimal point, so the locale's decimal mark cannot affect strtof.
bool reads_back_as(const std::string& digits, int scale, float magnitude) {
  const std::string text = digits + "e" + std::to_string(scale);
  return std::strtof(text.c_str(), nullptr) == magnitude;
}

// The shortest digits of a positive finite float and the decimal exponent of the first digit.
struct Shortest {
  std::string digits;
  int exponent;
};

Shortest shortest_digits(float magnitude) {
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  Shortest shortest{{}, 0};
  for (const char c : text.substr(0, e)) {
    if (c != '.') shortest.digits += c;
  }
  // from_chars rejects a leading plus sign, so the one in text such as "1.25e+01" is skipped.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(),
                  shortest.exponent);

  // The standard conversion breaks a tie between two equally close shortest texts towards the
  // even last digit; this rendering takes the one of larger magnitude instead.
  const auto count = static_cast<int>(shortest.digits.size());
  // The exponent of the last digit: 12.5 has digits "125" and exponent 1, so scale is -1 and the
  // value is 125 × 10^-1.
  const int scale = shortest.exponent - (count - 1);
  const std::uint64_t value = std::stoull(shortest.digits);
  // Only the midpoint above matters: if the tie had already gone to the larger text, the midpoint
  // would lie below.
  if (is_midpoint_above(magnitude, value, scale)) {
    std::string larger = std::to_string(value + 1);
    // The larger neighbour is used only if it still parses to the same float; otherwise the first
    // result stands.
    if (reads_back_as(larger, scale, magnitude)) {
      // Adding one can lengthen the number: 99 becomes 100, so carried is 1, the digits shrink to
      // "1" and the exponent rises by one. 19 becomes 20, giving "2" with the exponent unchanged.
      const auto carried = static_cast<int>(larger.size()) - count;
      while (larger.size() > 1 && larger.back() == '0') larger.pop_back();
      shortest = {larger, shortest.exponent + carried};
    }
  }
  return shortest;
}

std::string hex(std::uint32_t value, bool upper) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  std::string text(buffer, result.ptr);
  if (upper) std::transform(text.begin(), text.end(), text.begin(), ::toupper);
  return text;
}

// Relies on the table being sorted by first with ranges that do not overlap. Then only the last
// range starting at or before the code point can hold it, and a result of begin() means there is
// none.
bool is_escaped(char32_t code_point) {
  const auto& table = frontend::internal::kEscapedCodePoints;
  const auto after = std::upper_bound(
      table.begin(), table.end(), code_point,
      [](char32_t c, const frontend::internal::CodePointRange& range) { return c < range.first; });
  return after != table.begin() && code_point <= std::prev(after)->last;
}

}  // namespace

std::string render_f32(float value) {
  if (std::isnan(value)) return "NaN";
  const std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return sign + "inf";
  // Zero must leave here, because shortest_digits takes positive values only; negative zero keeps
  // its sign.
  if (value == 0.0f) return sign + "0.0";

  const float magnitude = std::fabs(value);
  const auto [digits, exponent] = shortest_digits(magnitude);
  const auto count = static_cast<int>(digits.size());
  // Scientific form outside [1e-4, 1e16), with no plus sign or padding in the exponent: 1e16 gives
  // "1e16" and 0.000015 gives "1.5e-5".
  if (magnitude < 1e-4f || magnitude >= 1e16f) {
    std::string text = sign + digits.substr(0, 1);
    if (count > 1) text += "." + digits.substr(1);
    return text + "e" + std::to_string(exponent);
  }
  // 0.05 has digits "5" and exponent -2, so one zero goes between the point and the digits.
  if (exponent < 0)
    return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  // A whole number: 1500 has digits "15" and exponent 3, so two zeros are appended, then ".0".
  if (exponent + 1 >= count) {
    return sign + digits + std::string(static_cast<std::size_t>(exponent + 1 - count), '0') + ".0";
  }
  const auto point = static_cast<std::size_t>(exponent + 1);
  return sign + digits.substr(0, point) + "." + digits.substr(point);
}

std::string render_path(std::string_view bytes) {
  std::string text = "\"";
  for (std::size_t at = 0; at < bytes.size();) {
    const frontend::internal::Utf8Sequence sequence = frontend::internal::decode_utf8(bytes, at);
    // A length of zero marks a byte that does not decode. It alone is escaped, and decoding
    // resumes at the next byte, so the loop still advances.
    if (sequence.length == 0) {
      const auto byte = static_cast<unsigned char>(bytes[at]);
      text += (byte < 0x10 ? "\\x0" : "\\x") + hex(byte, true);
      ++at;
      continue;
    }
    // These short escapes are matched before the table is consulted, so they win even for a code
    // point the table also covers.
    switch (sequence.code_point) {
      case U'\\':
        text += "\\\\";
        break;
      case U'"':
        text += "\\\"";
        break;
      case U'\'':
        text += "\\'";
        break;
      case U'\t':
        text += "\\t";
        break;
      case U'\r':
        text += "\\r";
        break;
      case U'\n':
        text += "\\n";
        break;
      case U'\0':
        text += "\\0";
        break;
      default:
        if (is_escaped(sequence.code_point)) {
          text += "\\u{" + hex(sequence.code_point, false) + "}";
        } else {
          text += bytes.substr(at, sequence.length);
        }
    }
    at += sequence.length;
  }
  return text + "\"";
}

std::string debug_render(const Cli& cli) {
  return "Cli { seed: " + std::to_string(cli.seed) +
         ", max_particles: " + std::to_string(cli.max_particles) +
         ", stick_probability: " + render_f32(cli.stick_probability) +
         ", csv_path: " + render_path(cli.csv_path.native()) + " }";
}

}  // namespace quillon
