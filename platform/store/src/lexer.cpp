#include "lexer.hpp"

#include <charconv>
#include <cstdlib>

namespace vumo::db {
namespace {

constexpr std::string_view kOpenAngle = "\xE2\x9F\xA8";   // ⟨
constexpr std::string_view kCloseAngle = "\xE2\x9F\xA9";  // ⟩

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_alpha(c) || is_digit(c); }

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  base::Result<std::vector<Token>> run() {
    std::vector<Token> out;
    for (;;) {
      VUMO_TRY(skip_space());
      Token t;
      t.begin = i_;
      if (i_ >= s_.size()) {
        t.end = i_;
        out.push_back(std::move(t));
        return out;
      }
      VUMO_TRY(next(t));
      t.end = i_;
      out.push_back(std::move(t));
    }
  }

 private:
  base::Error fail(std::string_view what) const {
    return base::Err("Parse error: {} at {}", what, describe_position(s_, i_));
  }

  bool starts(std::string_view p) const { return s_.substr(i_).substr(0, p.size()) == p; }

  base::Result<void> skip_space() {
    for (;;) {
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
      if (starts("--") || starts("//") || starts("#")) {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        continue;
      }
      if (starts("/*")) {
        const auto close = s_.find("*/", i_ + 2);
        if (close == std::string_view::npos) return fail("unterminated comment");
        i_ = close + 2;
        continue;
      }
      return base::Ok();
    }
  }

  base::Result<std::string> quoted_until(std::string_view close) {
    const auto end = s_.find(close, i_);
    if (end == std::string_view::npos) return fail("unterminated quoted name");
    std::string out(s_.substr(i_, end - i_));
    i_ = end + close.size();
    return out;
  }

  base::Result<void> next(Token& t) {
    const char c = s_[i_];
    if (c == '\'' || c == '"') return string_literal(t);
    if (c == '$') {
      ++i_;
      const size_t b = i_;
      while (i_ < s_.size() && is_word(s_[i_])) ++i_;
      if (b == i_) return fail("expected a parameter name after '$'");
      t.kind = Tok::kParam;
      t.text = std::string(s_.substr(b, i_ - b));
      return base::Ok();
    }
    if (is_digit(c)) return number(t);
    if (c == '`') {
      ++i_;
      auto name = quoted_until("`");
      if (!name) return std::move(name).take_error();
      t.kind = Tok::kIdent;
      t.text = std::move(*name);
      t.quoted = true;
      return record_suffix(t);
    }
    if (starts(kOpenAngle)) {
      i_ += kOpenAngle.size();
      auto name = quoted_until(kCloseAngle);
      if (!name) return std::move(name).take_error();
      t.kind = Tok::kIdent;
      t.text = std::move(*name);
      t.quoted = true;
      return base::Ok();
    }
    if (is_alpha(c)) {
      const size_t b = i_;
      while (i_ < s_.size() && is_word(s_[i_])) ++i_;
      t.kind = Tok::kIdent;
      t.text = std::string(s_.substr(b, i_ - b));
      return record_suffix(t);
    }
    return symbol(t);
  }

  // `table:key` written without spaces is one record-id token; `a::b` is not.
  base::Result<void> record_suffix(Token& t) {
    if (i_ + 1 >= s_.size() || s_[i_] != ':' || s_[i_ + 1] == ':') return base::Ok();
    const size_t save = i_;
    ++i_;
    if (starts(kOpenAngle)) {
      i_ += kOpenAngle.size();
      auto key = quoted_until(kCloseAngle);
      if (!key) return std::move(key).take_error();
      t.record_key = std::move(*key);
    } else if (s_[i_] == '`') {
      ++i_;
      auto key = quoted_until("`");
      if (!key) return std::move(key).take_error();
      t.record_key = std::move(*key);
    } else if (is_word(s_[i_]) || (s_[i_] == '-' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1]))) {
      const size_t b = i_;
      ++i_;
      while (i_ < s_.size() && is_word(s_[i_])) ++i_;
      const std::string_view word = s_.substr(b, i_ - b);
      int64_t n = 0;
      auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
      if (ec == std::errc() && p == word.data() + word.size()) {
        t.record_key = n;
      } else if (word.front() == '-') {
        i_ = save;
        return base::Ok();
      } else {
        t.record_key = std::string(word);
      }
    } else {
      i_ = save;
      return base::Ok();
    }
    t.kind = Tok::kRecord;
    return base::Ok();
  }

  base::Result<void> string_literal(Token& t) {
    const char quote = s_[i_++];
    std::string out;
    while (i_ < s_.size() && s_[i_] != quote) {
      char c = s_[i_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) break;
      c = s_[i_++];
      switch (c) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case '0':
          out.push_back('\0');
          break;
        case 'u': {
          if (i_ + 4 > s_.size()) return fail("bad \\u escape");
          const auto hex = s_.substr(i_, 4);
          unsigned cp = 0;
          auto [p, ec] = std::from_chars(hex.data(), hex.data() + 4, cp, 16);
          if (ec != std::errc() || p != hex.data() + 4) return fail("bad \\u escape");
          i_ += 4;
          append_utf8(out, cp);
          break;
        }
        default:
          out.push_back(c);
      }
    }
    if (i_ >= s_.size()) return fail("unterminated string");
    ++i_;
    t.kind = Tok::kString;
    t.text = std::move(out);
    return base::Ok();
  }

  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  base::Result<void> number(Token& t) {
    const size_t b = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    bool is_float = false;
    if (i_ + 1 < s_.size() && s_[i_] == '.' && is_digit(s_[i_ + 1])) {
      is_float = true;
      ++i_;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < s_.size() && is_digit(s_[j])) {
        is_float = true;
        i_ = j;
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
      }
    }
    if (!is_float && i_ < s_.size() && is_alpha(s_[i_])) {
      // A number followed by letters is a duration such as 3d or 1h30m.
      while (i_ < s_.size() && is_word(s_[i_])) ++i_;
      t.kind = Tok::kDuration;
      t.text = std::string(s_.substr(b, i_ - b));
      return base::Ok();
    }
    if (i_ < s_.size() && s_[i_] == 'f' && !is_float) {
      ++i_;
      is_float = true;
    }
    const std::string digits(s_.substr(b, i_ - b));
    if (is_float) {
      t.kind = Tok::kFloat;
      t.float_value = std::strtod(digits.c_str(), nullptr);
      return base::Ok();
    }
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t.int_value);
    if (ec != std::errc()) {
      t.kind = Tok::kFloat;
      t.float_value = std::strtod(digits.c_str(), nullptr);
      return base::Ok();
    }
    t.kind = Tok::kInt;
    return base::Ok();
  }

  base::Result<void> symbol(Token& t) {
    static constexpr std::string_view kSymbols[] = {
        "<->", "->", "<=", ">=", "!=", "==", "&&", "||", "+=", "-=", "::", "?:", "??", ";", ",", "(", ")", "[",
        "]",   "{",  "}",  ".",  "*",  "=",  "<",  ">",  "+",  "-",  "/",  ":",  "!",  "?", "|", "~", "@"};
    if (starts("<-") && i_ + 2 < s_.size() && (is_alpha(s_[i_ + 2]) || s_[i_ + 2] == '?')) {
      t.kind = Tok::kSymbol;
      t.text = "<-";
      i_ += 2;
      return base::Ok();
    }
    for (auto sym : kSymbols) {
      if (starts(sym)) {
        t.kind = Tok::kSymbol;
        t.text = std::string(sym);
        i_ += sym.size();
        return base::Ok();
      }
    }
    return fail(std::string("unexpected character '") + s_[i_] + "'");
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

base::Result<std::vector<Token>> tokenize(std::string_view text) { return Lexer(text).run(); }

std::string describe_position(std::string_view text, size_t offset) {
  size_t line = 1, col = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(col);
}

}  // namespace vumo::db
