#include "vumo/core/strict_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "vumo/base/utf8.hpp"

namespace vumo::core {

std::string at_position(std::string_view message, TextPos pos) {
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

namespace {

class Parser {
 public:
  Parser(std::string_view text, size_t max_depth) : s_(text), max_depth_(max_depth) {}

  base::Result<JNode> parse_document() {
    JNode root;
    if (!value(root, 0)) return base::Err(error_);
    skip_ws();
    if (i_ < s_.size()) {
      advance();
      return base::Err(at_position("trailing characters", pos_));
    }
    return root;
  }

 private:
  bool fail(std::string_view message) {
    error_ = at_position(message, pos_);
    return false;
  }
  // Consumes one byte and moves the position onto it.
  char advance() {
    char c = s_[i_++];
    if (c == '\n') {
      ++pos_.line;
      pos_.column = 0;
    } else {
      ++pos_.column;
    }
    return c;
  }
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  bool literal(std::string_view word, JNode& out, JNode::Kind kind, bool b) {
    for (char expected : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (advance() != expected) return fail("expected ident");
    }
    out.kind = kind;
    out.boolean = b;
    return true;
  }

  bool value(JNode& out, size_t depth) {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    char c = peek();
    bool ok;
    switch (c) {
      case 'n':
        ok = literal("null", out, JNode::Kind::Null, false);
        break;
      case 't':
        ok = literal("true", out, JNode::Kind::Bool, true);
        break;
      case 'f':
        ok = literal("false", out, JNode::Kind::Bool, false);
        break;
      case '"':
        advance();
        out.kind = JNode::Kind::String;
        ok = string(out.text);
        break;
      case '[':
      case '{':
        advance();
        if (depth + 1 > max_depth_) return fail("recursion limit exceeded");
        ok = c == '[' ? array(out, depth + 1) : object(out, depth + 1);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          ok = number(out);
        } else {
          advance();
          return fail("expected value");
        }
    }
    out.end = pos_;
    return ok;
  }

  bool array(JNode& out, size_t depth) {
    out.kind = JNode::Kind::Array;
    skip_ws();
    if (!at_end() && peek() == ']') {
      advance();
      return true;
    }
    while (true) {
      JNode item;
      if (!value(item, depth)) return false;
      out.items.push_back(std::move(item));
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      char c = advance();
      if (c == ']') return true;
      if (c != ',') return fail("expected `,` or `]`");
      skip_ws();
      if (!at_end() && peek() == ']') {
        advance();
        return fail("trailing comma");
      }
    }
  }

  bool object(JNode& out, size_t depth) {
    out.kind = JNode::Kind::Object;
    skip_ws();
    if (!at_end() && peek() == '}') {
      advance();
      return true;
    }
    while (true) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (advance() != '"') return fail("key must be a string");
      std::string key;
      if (!string(key)) return false;
      const TextPos key_end = pos_;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (advance() != ':') return fail("expected `:`");
      JNode v;
      if (!value(v, depth)) return false;
      out.members.push_back(JMember{std::move(key), std::move(v), key_end});
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      char c = advance();
      if (c == '}') return true;
      if (c != ',') return fail("expected `,` or `}`");
      skip_ws();
      if (!at_end() && peek() == '}') {
        advance();
        return fail("trailing comma");
      }
    }
  }

  bool hex4(uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = advance();
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return fail("invalid escape");
      out = out << 4 | static_cast<uint32_t>(d);
    }
    return true;
  }

  bool string(std::string& out) {
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = advance();
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20)
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) return fail("EOF while parsing a string");
      char e = advance();
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              return fail("unexpected end of hex escape");
            }
            advance();
            advance();
            uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
    if (!base::utf8_valid(out)) return fail("invalid unicode code point");
    return true;
  }

  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool number(JNode& out) {
    size_t start = i_;
    bool negative = peek() == '-';
    if (negative) advance();
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      advance();
      if (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        return fail("invalid number");
      }
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      return fail("invalid number");
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      advance();
      if (at_end() || peek() < '0' || peek() > '9') {
        if (!at_end()) advance();
        return fail("invalid number");
      }
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end() || peek() < '0' || peek() > '9') {
        if (!at_end()) advance();
        return fail("invalid number");
      }
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    std::string lexeme(s_.substr(start, i_ - start));
    if (!is_float) {
      errno = 0;
      if (negative) {
        long long v = std::strtoll(lexeme.c_str(), nullptr, 10);
        if (errno == 0) {
          out.kind = JNode::Kind::Signed;
          out.signed_value = v;
          return true;
        }
      } else {
        unsigned long long v = std::strtoull(lexeme.c_str(), nullptr, 10);
        if (errno == 0) {
          out.kind = JNode::Kind::Unsigned;
          out.unsigned_value = v;
          return true;
        }
      }
    }
    double d = std::strtod(lexeme.c_str(), nullptr);
    if (std::isinf(d)) return fail("number out of range");
    out.kind = JNode::Kind::Float;
    out.float_value = d;
    return true;
  }

  std::string_view s_;
  size_t max_depth_;
  size_t i_ = 0;
  TextPos pos_;
  std::string error_;
};

}  // namespace

base::Result<JNode> parse_json_text(std::string_view text, size_t max_depth) {
  return Parser(text, std::min(max_depth, kMaxJsonDepth)).parse_document();
}

base::Result<nlohmann::json> parse_json_bounded(std::string_view text) {
  using Json = nlohmann::json;
  bool too_deep = false;
  // `depth` is the number of arrays and objects around the one that opens.
  auto cap = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::array_start || event == Json::parse_event_t::object_start;
    if (opens && static_cast<size_t>(depth) >= kMaxJsonDepth) {
      too_deep = true;
      return false;  // drops the value; the parse goes on without recursing
    }
    return true;
  };
  Json j = Json::parse(text, cap, /*allow_exceptions=*/false);
  if (too_deep) return base::Err("recursion limit exceeded");
  if (j.is_discarded()) return base::Err("invalid JSON");
  return j;
}

nlohmann::json generic_json(const JNode& n) {
  using Json = nlohmann::json;
  switch (n.kind) {
    case JNode::Kind::Null:
      return Json(nullptr);
    case JNode::Kind::Bool:
      return Json(n.boolean);
    case JNode::Kind::Signed:
      return Json(n.signed_value);
    case JNode::Kind::Unsigned:
      return Json(n.unsigned_value);
    case JNode::Kind::Float:
      return Json(n.float_value);
    case JNode::Kind::String:
      return Json(n.text);
    case JNode::Kind::Array: {
      Json arr = Json::array();
      for (const auto& item : n.items) arr.push_back(generic_json(item));
      return arr;
    }
    case JNode::Kind::Object: {
      Json obj = Json::object();
      for (const auto& m : n.members) obj[m.key] = generic_json(m.value);  // the last repeat wins
      return obj;
    }
  }
  return Json();
}

namespace {

// Shortest round-trip digits in positional notation, with a decimal point
// always shown ("1.0", "0.1", "100000000000000000000.0").
std::string positional_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", d);
  auto e = s.find('e');
  if (e != std::string::npos) {
    int exp = std::stoi(s.substr(e + 1));
    std::string mant = s.substr(0, e);
    bool neg = !mant.empty() && mant[0] == '-';
    if (neg) mant.erase(0, 1);
    auto dot = mant.find('.');
    std::string digits = mant;
    int point = static_cast<int>(mant.size());  // position of the decimal point within digits
    if (dot != std::string::npos) {
      digits = mant.substr(0, dot) + mant.substr(dot + 1);
      point = static_cast<int>(dot);
    }
    point += exp;
    std::string out;
    if (point <= 0) {
      out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
      out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
      out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    s = (neg ? "-" : "") + out;
  }
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_json(const nlohmann::json& v) {
  using Json = nlohmann::json;
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", positional_float(v.get<double>()));
    case Json::value_t::string:
      return "string " + base::debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "value";
}

std::string describe_json(const JNode& v) {
  switch (v.kind) {
    case JNode::Kind::Null:
      return "null";
    case JNode::Kind::Bool:
      return fmt::format("boolean `{}`", v.boolean);
    case JNode::Kind::Signed:
      return fmt::format("integer `{}`", v.signed_value);
    case JNode::Kind::Unsigned:
      return fmt::format("integer `{}`", v.unsigned_value);
    case JNode::Kind::Float:
      return fmt::format("floating point `{}`", positional_float(v.float_value));
    case JNode::Kind::String:
      return "string " + base::debug_quoted(v.text);
    case JNode::Kind::Array:
      return "sequence";
    case JNode::Kind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string list;
  if (expected.empty()) {
    list = "there are no variants";
  } else if (expected.size() == 1) {
    list = fmt::format("`{}`", expected[0]);
  } else if (expected.size() == 2) {
    list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    list = "one of ";
    for (size_t i = 0; i < expected.size(); ++i) list += fmt::format("{}`{}`", i ? ", " : "", expected[i]);
  }
  return fmt::format("unknown variant `{}`, expected {}", name, list);
}

}  // namespace vumo::core
