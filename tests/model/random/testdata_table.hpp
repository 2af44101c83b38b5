// Reads a tab-separated reference table of tests/testdata: one vector of fields per row, with the
// lines that begin with '#' (the column descriptions) left out.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

using TableRow = std::vector<std::string>;

inline std::vector<TableRow> readTable(const std::string& name) {
  std::ifstream in(std::string(DLA_TESTDATA_DIR) + "/" + name);
  if (!in) throw std::runtime_error("cannot open test data " + name);
  std::vector<TableRow> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    TableRow row;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

inline std::uint64_t fromHex(const std::string& text) {
  return std::stoull(text, nullptr, 16);
}

}  // namespace testing_support
