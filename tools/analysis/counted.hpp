// A count with its noun in the right number, for the tools' messages: "1 task", "3 tasks".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dla_tools {

inline std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace dla_tools
