#include "vumo/base/json_text.hpp"

#include "vumo/base/utf8.hpp"

namespace vumo::base {

bool append_json_string(std::string& out, std::string_view utf8) {
  if (!utf8_valid(utf8)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + utf8.size() + 2);
  out += '"';
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(utf8.data() + plain, utf8.size() - plain);
  out += '"';
  return true;
}

bool JsonObjectText::member(std::string_view key) {
  if (!ok_) return false;
  if (out_.size() > 1) {
    if (key <= std::string_view(last_key_)) {
      ok_ = false;
      return false;
    }
    out_ += ',';
  }
  if (!append_json_string(out_, key)) {
    ok_ = false;
    return false;
  }
  out_ += ':';
  last_key_.assign(key);
  return true;
}

JsonObjectText& JsonObjectText::text(std::string_view key, std::string_view value) {
  if (member(key) && !append_json_string(out_, value)) ok_ = false;
  return *this;
}

std::optional<std::string> JsonObjectText::take() && {
  if (!ok_) return std::nullopt;
  out_ += '}';
  return std::move(out_);
}

}  // namespace vumo::base
