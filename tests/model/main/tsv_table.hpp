// Reading the tab-separated reference tables of tests/testdata: rows of fields, "#" lines skipped.
#pragma once

#include <cstdint>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace frontend_test {

struct TsvRow {
  int line = 0;  // for messages
  std::vector<std::string> fields;
};

// gtest prints a row by its line and fields, and names each case after its line.
inline void PrintTo(const TsvRow& row, std::ostream* out) {
  *out << "line " << row.line << ":";
  for (const std::string& field : row.fields) *out << " [" << field << "]";
}
struct RowName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return "line" + std::to_string(info.param.line);
  }
};

inline std::vector<TsvRow> readTsv(const std::string& name) {
  std::ifstream in(std::string(DLA_TESTDATA_DIR) + "/" + name);
  if (!in) throw std::runtime_error("cannot read " + name);
  std::vector<TsvRow> rows;
  int line = 0;
  for (std::string text; std::getline(in, text);) {
    ++line;
    if (text.empty() || text.front() == '#') continue;
    TsvRow row{line, {}};
    std::size_t start = 0;
    for (std::size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1) {
      row.fields.push_back(text.substr(start, tab - start));
    }
    row.fields.push_back(text.substr(start));
    rows.push_back(std::move(row));
  }
  return rows;
}

inline std::string bytesFromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace frontend_test
