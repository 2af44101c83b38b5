// The strict readers of the numeric values against the table of accepted and refused texts.
#include "main/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "tsv_table.hpp"

namespace {

using frontend_test::bytesFromHex;
using frontend_test::TsvRow;
using quillon::frontend::read_f32;
using quillon::frontend::read_u64;

// Columns: type (u64 or f32), input as hex, input shown, ok or err, value, detail.
class FrontendNumberTexts : public ::testing::TestWithParam<TsvRow> {};

TEST_P(FrontendNumberTexts, ReadsExactlyTheAcceptedTexts) {
  const auto& fields = GetParam().fields;
  const std::string text = bytesFromHex(fields.at(1));
  const bool accepted = fields.at(3) == "ok";
  if (fields.at(0) == "u64") {
    const auto reading = read_u64(text);
    ASSERT_EQ(reading.value.has_value(), accepted) << reading.problem;
    if (accepted) {
      EXPECT_EQ(*reading.value, std::stoull(fields.at(4)));
    } else {
      EXPECT_FALSE(reading.problem.empty());
    }
  } else {
    const auto reading = read_f32(text);
    ASSERT_EQ(reading.value.has_value(), accepted) << reading.problem;
    if (accepted) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*reading.value),
                std::stoul(fields.at(4), nullptr, 16));
    } else {
      EXPECT_FALSE(reading.problem.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FrontendNumberTexts,
                         ::testing::ValuesIn(frontend_test::readTsv("number_texts.tsv")),
                         frontend_test::RowName());

// The refusals say what is wrong.
TEST(FrontendNumberProblems, NameTheReason) {
  EXPECT_EQ(read_u64("").problem, "the value is empty");
  EXPECT_EQ(read_u64("1\xFF").problem, "the value is not valid UTF-8");
  EXPECT_EQ(read_f32("0.5\xC3").problem, "the value is not valid UTF-8");
  EXPECT_NE(read_u64("18446744073709551616").problem.find("too large"), std::string::npos);
  EXPECT_NE(read_f32("0x1p3").problem.find("not a decimal number"), std::string::npos);
}

}  // namespace
