#pragma once
// Small identifier helpers shared by every program.

#include <string>
#include <string_view>

namespace vumo::core {

// 8 lowercase hex digits from 4 random bytes (kernel CSPRNG): the default id
// of node records read without one.
std::string random_short_id();

// Trims white space; keeps ASCII letters, digits, "-", ".", ":" and "_"; every
// run of other characters becomes one "_". Never empty ("_").
std::string sanitize_identifier(std::string_view text);

// Lower-case ASCII letters and digits with single "_" separators, at most 64
// characters, prefixed with "c" when it starts with a digit; "col" when
// nothing is left.
std::string make_slug(std::string_view text);

}  // namespace vumo::core
