#pragma once
// Percent-decoding of path parameters and query strings.
//
//   auto name = percent_decode("a%2Fb");                 // "a/b"
//   auto q = parse_query("prefix=notes%2F&x=a+b");       // {{"prefix","notes/"},{"x","a b"}}
//
// Promises: decoding is strict. A "%" not followed by two hexadecimal digits,
// or a result that is not well-formed UTF-8, is an error, never passed on
// half-decoded; the error text names what was wrong and where.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::http {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Decodes %XX escapes; with `plus_as_space` (query strings) "+" reads as a
// space, otherwise "+" stays as it is (paths).
base::Result<std::string> percent_decode(std::string_view text, bool plus_as_space = false);

// Splits a raw query string (without the "?") on "&" into name-value pairs
// in their order, each piece at its first "="; a piece without "=" has an
// empty value and empty pieces are skipped. Names and values are decoded as
// form text ("+" is a space).
base::Result<QueryPairs> parse_query(std::string_view raw);

}  // namespace vumo::http
