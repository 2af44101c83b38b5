// JSON text for the tools' outputs: nlohmann's JSON values, written on one line without spaces.
//
// Numbers with a fraction or exponent are written in the shortest form that reads back as the same
// double ("0.5", "1", "1e-05", "1.23e+08"), as every output of the toolkit always has, where
// nlohmann's own text would give "1.0" or "123000000.0"; NaN and infinities, which JSON lacks,
// as null. Everything else is nlohmann's own text. Strings must be valid UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace dla_tools {

using Json = nlohmann::ordered_json;  // objects keep the order their fields were added in

// The shortest text that reads back as `value`, or "null" when it is not finite.
std::string json_number(double value);

// Throws nlohmann::json::type_error for a string that is not valid UTF-8.
std::string json_text(const Json& value);

}  // namespace dla_tools
