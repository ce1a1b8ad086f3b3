#pragma once
// What a program showed on its terminal with the time each line starts with
// ("01:02:03.456Z ") taken out, for tests that compare whole lines.

#include <regex>
#include <string>
#include <string_view>

namespace vumo::testing {

inline std::string without_times(std::string_view text) {
  static const std::regex kTime(R"((^|\n)\d\d:\d\d:\d\d\.\d{3}Z )");
  return std::regex_replace(std::string(text), kTime, "$1");
}

}  // namespace vumo::testing
