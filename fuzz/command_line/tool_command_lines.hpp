// The command lines of lattice-render and lattice-analyze, checked by the command_line target
// when the first argument names one of them.
#pragma once

#include <string>
#include <vector>

namespace dla_fuzz {

// Whether `program` (the first argument) is a tool whose command line check_tool_command_line
// knows.
bool is_tool(const std::string& program);

// Reads `args` as the tool does and checks what it gives: help on standard output alone with
// status 0; a usage error on standard error alone with status 2; an accepted command only with
// values in their documented ranges (a size of 1 ... kMaxPictureSize, a margin of 0 ... 1 and
// never NaN, no empty path, fit ranges above 0 that run upwards), and a picture drawn with the
// accepted options.
void check_tool_command_line(const std::vector<std::string>& args);

}  // namespace dla_fuzz
