// CsvWriter: a small CSV writer with a record serialiser, for the first generation's export.
//
// A record type names its fields in `kFieldNames` and hands out their values, in the same order,
// from `fields()` (see system/grid/position.hpp). The first record serialised makes the writer
// emit the header row built from those names. Fields are separated by ",", records end in a single
// line feed, and a text field is quoted with double quotes only when it holds a delimiter, a quote
// or a line break (quotes inside are doubled); integers are written in plain decimal.
//
// Output collects in an 8192-byte buffer that goes to the file in full blocks, and the rest at
// `flush`. The first failed write is kept: nothing more is written and every later call returns it.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>

#include "system/model/output_file.hpp"

namespace quillon::system::model {

template <class T>
using record_fields_t = std::remove_cvref_t<decltype(std::declval<const T&>().fields())>;

// A record names its fields in `kFieldNames` and hands out as many values from `fields()`.
template <class T>
concept CsvRecord = (std::tuple_size_v<record_fields_t<T>> == std::size(T::kFieldNames));

class CsvWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  static constexpr char kDelimiter = ',';
  static constexpr char kQuote = '"';
  static constexpr char kTerminator = '\n';

  explicit CsvWriter(OutputFile& file) : file_(file) {}
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // Writes one record, preceded by the header row if it is the first.
  template <CsvRecord T>
  std::error_code serialize(const T& record) {
    if (!header_written_) {
      header_written_ = true;
      bool first = true;
      for (std::string_view name : T::kFieldNames) {
        if (!first) put(kDelimiter);
        first = false;
        write_field(name);
      }
      put(kTerminator);
    }
    std::apply(
        [this](const auto&... values) {
          bool first = true;
          ((first ? void(first = false) : put(kDelimiter), write_field(values)), ...);
        },
        record.fields());
    put(kTerminator);
    return error_;
  }

  // Passes what the buffer holds on to the file.
  std::error_code flush() {
    if (!error_ && used_ > 0) error_ = file_.write({buffer_.data(), used_});
    used_ = 0;
    return error_;
  }

 private:
  template <std::integral I>
  void write_field(I value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    append({text, static_cast<std::size_t>(end - text)});
  }

  void write_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
      append(text);
      return;
    }
    put(kQuote);
    for (char c : text) {
      if (c == kQuote) put(kQuote);
      put(c);
    }
    put(kQuote);
  }

  void put(char c) { append({&c, 1}); }

  void append(std::string_view text) {
    while (!text.empty() && !error_) {
      const std::size_t n = std::min(text.size(), kBufferSize - used_);
      std::copy_n(text.data(), n, buffer_.data() + used_);
      used_ += n;
      text.remove_prefix(n);
      if (used_ == kBufferSize) flush();
    }
  }

  OutputFile& file_;
  std::array<char, kBufferSize> buffer_;
  std::size_t used_ = 0;
  bool header_written_ = false;
  std::error_code error_;
};

}  // namespace quillon::system::model
