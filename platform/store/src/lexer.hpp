#pragma once
// Tokens of the query language. Keywords are plain identifiers compared
// without regard to case by the parser.

#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/db/value.hpp"

namespace vumo::db {

enum class Tok {
  kEnd,
  kIdent,     // text = the name (backtick- or ⟨⟩-quoted names are plain idents)
  kInt,       // int_value
  kFloat,     // float_value
  kString,    // text = the unescaped text
  kParam,     // text = the name without "$"
  kRecord,    // text = table, record_key = the key
  kDuration,  // text = the literal as written ("3d", "1h30m")
  kSymbol,    // text = the symbol ("->", "<=", ";", ...)
};

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;
  int64_t int_value = 0;
  double float_value = 0;
  RecordKey record_key;
  size_t begin = 0;  // byte offsets into the query text
  size_t end = 0;
  bool quoted = false;  // an ident written in backticks or ⟨⟩ is never a keyword
};

base::Result<std::vector<Token>> tokenize(std::string_view text);

// "line L column C" of a byte offset, for error texts.
std::string describe_position(std::string_view text, size_t offset);

}  // namespace vumo::db
