// The debug rendering of Cli: floats against the table of shortest renderings, paths against the
// table of rendered paths and the table of every code point's class.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "main/cli.hpp"
#include "tsv_table.hpp"

namespace {

using frontend_test::bytesFromHex;
using frontend_test::TsvRow;
using quillon::render_f32;
using quillon::render_path;

float fromBits(std::uint32_t bits) {
  return std::bit_cast<float>(bits);
}

// Columns: bits as hex, rendering, where the value comes from.
class FrontendF32Render : public ::testing::TestWithParam<TsvRow> {};

TEST_P(FrontendF32Render, PrintsTheShortestRoundTripText) {
  const auto& fields = GetParam().fields;
  const float value = fromBits(static_cast<std::uint32_t>(std::stoul(fields.at(0), nullptr, 16)));
  EXPECT_EQ(render_f32(value), fields.at(1)) << fields.at(2);
}

INSTANTIATE_TEST_SUITE_P(Table, FrontendF32Render,
                         ::testing::ValuesIn(frontend_test::readTsv("f32_render.tsv")),
                         frontend_test::RowName());

// Where two shortest texts are equally close, the larger magnitude wins (the standard conversion
// would take the even digit), with either sign.
TEST(FrontendF32Ties, GoToTheLargerMagnitude) {
  EXPECT_EQ(render_f32(fromBits(0x39800000)), "0.00024414063");  // 2^-12 = 0.000244140625
  EXPECT_EQ(render_f32(2097152.25f), "2097152.3");
  EXPECT_EQ(render_f32(-2097152.25f), "-2097152.3");
  EXPECT_EQ(render_f32(2097152.75f), "2097152.8");  // here the even digit is the larger one
  EXPECT_EQ(render_f32(2097153.25f), "2097153.3");
}

// Columns: path bytes as hex, rendering as hex, rendering shown.
class FrontendPathRender : public ::testing::TestWithParam<TsvRow> {};

TEST_P(FrontendPathRender, QuotesAndEscapes) {
  const auto& fields = GetParam().fields;
  EXPECT_EQ(render_path(bytesFromHex(fields.at(0))), bytesFromHex(fields.at(1))) << fields.at(2);
}

INSTANTIATE_TEST_SUITE_P(Table, FrontendPathRender,
                         ::testing::ValuesIn(frontend_test::readTsv("path_render.tsv")),
                         frontend_test::RowName());

std::string utf8(char32_t c) {
  std::string bytes;
  if (c < 0x80) {
    bytes += static_cast<char>(c);
  } else if (c < 0x800) {
    bytes += static_cast<char>(0xC0 | (c >> 6));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes += static_cast<char>(0xE0 | (c >> 12));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (c >> 18));
    bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  }
  return bytes;
}

std::string expectedRendering(char32_t c, char code_class) {
  char hex[16];
  switch (code_class) {
    case 'P':
      return "\"" + utf8(c) + "\"";
    case 'U':
      std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(c));
      return "\"\\u{" + std::string(hex) + "}\"";
    default: {
      const char letter = c == 0      ? '0'
                          : c == '\t' ? 't'
                          : c == '\n' ? 'n'
                          : c == '\r' ? 'r'
                                      : static_cast<char>(c);
      return std::string("\"\\") + letter + "\"";
    }
  }
}

// Every range of the class table (first and last code point as hex, then P: as it is, B: backslash
// escape, U: \u{hex}), checked at both ends and in the middle. One test: the table has 1824 rows.
TEST(FrontendCodePointClasses, WritesEachCodePointAsItsClassSays) {
  for (const TsvRow& row : frontend_test::readTsv("path_char_classes.tsv")) {
    const auto first = static_cast<char32_t>(std::stoul(row.fields.at(0), nullptr, 16));
    const auto last = static_cast<char32_t>(std::stoul(row.fields.at(1), nullptr, 16));
    const char code_class = row.fields.at(2).at(0);
    for (const char32_t c : {first, static_cast<char32_t>(first + (last - first) / 2), last}) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates have no UTF-8 form
      EXPECT_EQ(render_path(utf8(c)), expectedRendering(c, code_class))
          << "line " << row.line << ", code point " << std::hex << static_cast<unsigned>(c);
    }
  }
}

TEST(FrontendCliRender, LaysOutTheRecord) {
  EXPECT_EQ(quillon::debug_render({42, 5000, 1.0f, "out.csv"}),
            "Cli { seed: 42, max_particles: 5000, stick_probability: 1.0, csv_path: \"out.csv\" }");
  EXPECT_EQ(
      quillon::debug_render({18446744073709551615u, 0, 1e-5f, "a\"b"}),
      "Cli { seed: 18446744073709551615, max_particles: 0, stick_probability: 1e-5, csv_path: "
      "\"a\\\"b\" }");
}

}  // namespace
