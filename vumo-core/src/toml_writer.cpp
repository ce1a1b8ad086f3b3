#include "vumo/core/toml_writer.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace vumo::core {
namespace {

bool is_array_of_tables(const TomlValue& v) {
  const TomlArray* a = v.array();
  if (a == nullptr || a->empty()) return false;
  for (const TomlValue& e : *a) {
    if (!e.is_table()) return false;
  }
  return true;
}

void append_inline(std::string& out, const TomlValue& v);

void append_inline_table(std::string& out, const TomlTable& t) {
  if (t.entries.empty()) {
    out += "{}";
    return;
  }
  out += "{ ";
  bool first = true;
  for (const TomlEntry& e : t.entries) {
    if (!first) out += ", ";
    first = false;
    out += toml_key(e.key);
    out += " = ";
    append_inline(out, e.value);
  }
  out += " }";
}

void append_inline(std::string& out, const TomlValue& v) {
  struct Visitor {
    std::string& out;
    void operator()(const std::string& s) const { out += toml_quote(s); }
    void operator()(int64_t i) const { out += fmt::to_string(i); }
    void operator()(double d) const { out += toml_float_text(d); }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(const TomlArray& a) const {
      out += '[';
      bool first = true;
      for (const TomlValue& e : a) {
        if (!first) out += ", ";
        first = false;
        append_inline(out, e);
      }
      out += ']';
    }
    void operator()(const TomlTable& t) const { append_inline_table(out, t); }
  };
  std::visit(Visitor{out}, v.get());
}

std::string join_path(const std::string& prefix, std::string_view key) {
  std::string k = toml_key(key);
  return prefix.empty() ? k : prefix + "." + k;
}

// Writes the body of a table whose header (if any) has been written already.
void append_table_body(std::string& out, const std::string& prefix, const TomlTable& t) {
  for (const TomlEntry& e : t.entries) {
    if (e.value.is_table() || is_array_of_tables(e.value)) continue;
    out += toml_key(e.key);
    out += " = ";
    append_inline(out, e.value);
    out += '\n';
  }
  for (const TomlEntry& e : t.entries) {
    if (const TomlTable* sub = e.value.table()) {
      std::string path = join_path(prefix, e.key);
      if (!out.empty()) out += '\n';
      out += '[' + path + "]\n";
      append_table_body(out, path, *sub);
    } else if (is_array_of_tables(e.value)) {
      std::string path = join_path(prefix, e.key);
      for (const TomlValue& elem : *e.value.array()) {
        if (!out.empty()) out += '\n';
        out += "[[" + path + "]]\n";
        append_table_body(out, path, *elem.table());
      }
    }
  }
}

}  // namespace

std::string render_toml_document(const TomlTable& root) {
  std::string out;
  append_table_body(out, "", root);
  return out;
}

std::string render_toml_inline(const TomlValue& value) {
  std::string out;
  append_inline(out, value);
  return out;
}

std::string toml_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += fmt::format("\\u{:04X}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string toml_key(std::string_view key) {
  if (key.empty()) return "\"\"";
  for (char c : key) {
    bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-';
    if (!bare) return toml_quote(key);
  }
  return std::string(key);
}

std::string toml_float_text(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace vumo::core
