// YAML to and from the JSON document model, over yaml-cpp's event parser
// and its emitter. The parser's events are turned into the document as they
// come, so an anchor, an alias, a repeated or non-string key and too deep a
// nesting stop the read where they stand instead of after a tree is built.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/anchor.h>
#include <yaml-cpp/emitter.h>
#include <yaml-cpp/emittermanip.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "vumo/core/format_conversion.hpp"

namespace vumo::core {
namespace {

using Json = nlohmann::json;
using ErrorKind = FormatConversionError::Kind;

// ---------------------------------------------------------------------------
// The YAML 1.2 core schema for plain scalars, with the sign also allowed on
// the 0x, 0o and 0b integer forms and 0b added.

struct Scalar {
  enum class Type : uint8_t { Null, Bool, Unsigned, Signed, Float, String };
  Type type = Type::String;
  bool boolean = false;
  uint64_t unsigned_value = 0;
  int64_t signed_value = 0;
  double float_value = 0;
};

bool one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s == w) return true;
  return false;
}

bool all_digits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    if (d >= base) return false;
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool float_form(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

Scalar float_scalar(double d) {
  Scalar out;
  out.type = Scalar::Type::Float;
  out.float_value = d;
  return out;
}

Scalar resolve_plain(std::string_view s) {
  Scalar out;
  if (one_of(s, {"", "~", "null", "Null", "NULL"})) {
    out.type = Scalar::Type::Null;
    return out;
  }
  if (one_of(s, {"true", "True", "TRUE", "false", "False", "FALSE"})) {
    out.type = Scalar::Type::Bool;
    out.boolean = s[0] == 't' || s[0] == 'T';
    return out;
  }
  std::string_view body = s;  // without its sign
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  std::string_view digits = body;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'o' || digits[1] == 'b')) {
    base = digits[1] == 'x' ? 16 : digits[1] == 'o' ? 8 : 2;
    digits.remove_prefix(2);
  }
  if (all_digits(digits, base)) {
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    const bool fits = ec == std::errc() && end == digits.data() + digits.size() &&
                      (!negative || magnitude <= static_cast<uint64_t>(INT64_MAX) + 1);
    if (fits && (!negative || magnitude == 0)) {
      out.type = Scalar::Type::Unsigned;
      out.unsigned_value = magnitude;
      return out;
    }
    if (fits) {
      out.type = Scalar::Type::Signed;
      out.signed_value = static_cast<int64_t>(0 - magnitude);
      return out;
    }
    // Too large for 64 bits: a decimal number still reads as a float.
    if (base != 10) return out;
  }
  if (float_form(s)) return float_scalar(std::strtod(std::string(s).c_str(), nullptr));
  if (one_of(body, {".inf", ".Inf", ".INF"})) return float_scalar(negative ? -HUGE_VAL : HUGE_VAL);
  if (one_of(s, {".nan", ".NaN", ".NAN"})) return float_scalar(std::nan(""));
  return out;
}

// How the emitter writes a float; the reader gives non-finite ones this text.
std::string float_text(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

Json scalar_json(const Scalar& v, const std::string& text) {
  switch (v.type) {
    case Scalar::Type::Null:
      return Json(nullptr);
    case Scalar::Type::Bool:
      return Json(v.boolean);
    case Scalar::Type::Unsigned:
      return Json(v.unsigned_value);
    case Scalar::Type::Signed:
      return Json(v.signed_value);
    case Scalar::Type::Float:
      return std::isfinite(v.float_value) ? Json(v.float_value) : Json(float_text(v.float_value));
    case Scalar::Type::String:
      break;
  }
  return Json(text);
}

// ---------------------------------------------------------------------------
// Reading.

// Ends a read from inside the event handler; caught in yaml_to_json_text.
struct Refusal {
  FormatConversionError error;
};

[[noreturn]] void refuse(ErrorKind kind, std::string detail) { throw Refusal{{kind, std::move(detail)}}; }

// yaml-cpp's tags for nodes without one: "?" plain, "!" quoted.
bool explicitly_tagged(const std::string& tag) { return tag != "?" && tag != "!" && !tag.empty(); }

class DocumentBuilder : public YAML::EventHandler {
 public:
  Json take() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    no_anchor(anchor);
    if (wants_key()) refuse(ErrorKind::NonStringYamlKey, "null");
    place(Json(nullptr));
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { refuse_anchors(); }
  void OnAnchor(const YAML::Mark&, const std::string&) override { refuse_anchors(); }

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string& value) override {
    no_anchor(anchor);
    const bool quoted = tag == "!" || tag == "tag:yaml.org,2002:str";
    const Scalar v = quoted ? Scalar{} : resolve_plain(value);
    if (wants_key()) {
      if (explicitly_tagged(tag)) refuse(ErrorKind::NonStringYamlKey, "a tagged value");
      if (v.type != Scalar::Type::String) refuse(ErrorKind::NonStringYamlKey, describe_key(v));
      if (stack_.back().value.contains(value)) refuse(ErrorKind::InvalidYaml, fmt::format("duplicate key `{}`", value));
      stack_.back().key = value;
      return;
    }
    place(scalar_json(v, value));
  }

  void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(tag, anchor, Json::array(), "a sequence");
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(tag, anchor, Json::object(), "a mapping");
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    Json value;
    std::optional<std::string> key;  // a mapping's key whose value comes next
  };

  static std::string describe_key(const Scalar& v) {
    switch (v.type) {
      case Scalar::Type::Null:
        return "null";
      case Scalar::Type::Bool:
        return fmt::format("bool `{}`", v.boolean);
      case Scalar::Type::Unsigned:
        return fmt::format("number `{}`", v.unsigned_value);
      case Scalar::Type::Signed:
        return fmt::format("number `{}`", v.signed_value);
      case Scalar::Type::Float:
        return fmt::format("number `{}`", float_text(v.float_value));
      case Scalar::Type::String:
        break;
    }
    return "a string";
  }

  [[noreturn]] static void refuse_anchors() { refuse(ErrorKind::InvalidYaml, "anchors and aliases are not supported"); }
  static void no_anchor(YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) refuse_anchors();
  }

  bool wants_key() const { return !stack_.empty() && stack_.back().value.is_object() && !stack_.back().key; }

  void open(const std::string& tag, YAML::anchor_t anchor, Json empty, const char* as_key) {
    no_anchor(anchor);
    if (wants_key()) refuse(ErrorKind::NonStringYamlKey, explicitly_tagged(tag) ? "a tagged value" : as_key);
    if (stack_.size() + 1 > kMaxDocumentDepth) {
      refuse(ErrorKind::InvalidYaml, fmt::format("nesting deeper than {} levels", kMaxDocumentDepth));
    }
    stack_.push_back(Frame{std::move(empty), std::nullopt});
  }

  void close() {
    Json done = std::move(stack_.back().value);
    stack_.pop_back();
    place(std::move(done));
  }

  void place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Frame& top = stack_.back();
    if (top.value.is_array()) {
      top.value.push_back(std::move(v));
      return;
    }
    top.value[*top.key] = std::move(v);
    top.key.reset();
  }

  Json root_;
  std::vector<Frame> stack_;
};

// Refuses the first event of a second document.
class SecondDocument : public DocumentBuilder {
 public:
  void OnDocumentStart(const YAML::Mark&) override { refuse(ErrorKind::InvalidYaml, "more than one document"); }
};

std::string parser_message(const YAML::Exception& e) {
  if (e.mark.is_null()) return e.msg;
  return fmt::format("{} at line {}, column {}", e.msg, e.mark.line + 1, e.mark.column + 1);
}

// ---------------------------------------------------------------------------
// Writing.

void emit_string(YAML::Emitter& out, const std::string& s) {
  if (resolve_plain(s).type != Scalar::Type::String) out << YAML::DoubleQuoted;
  out << s;
}

void emit(YAML::Emitter& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out << YAML::Null;
      break;
    case Json::value_t::boolean:
      out << v.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      out << v.get<uint64_t>();
      break;
    case Json::value_t::number_integer:
      out << v.get<int64_t>();
      break;
    case Json::value_t::number_float:
      out << float_text(v.get<double>());
      break;
    case Json::value_t::string:
      emit_string(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::array:
      if (v.empty()) out << YAML::Flow;
      out << YAML::BeginSeq;
      for (const auto& e : v) emit(out, e);
      out << YAML::EndSeq;
      break;
    case Json::value_t::object:
      if (v.empty()) out << YAML::Flow;
      out << YAML::BeginMap;
      for (auto it = v.begin(); it != v.end(); ++it) {
        out << YAML::Key;
        emit_string(out, it.key());
        out << YAML::Value;
        emit(out, it.value());
      }
      out << YAML::EndMap;
      break;
    default:
      out << YAML::Null;
      break;
  }
}

}  // namespace

ConversionResult<std::string> yaml_to_json_text(std::string_view yaml_text) {
  Json doc;
  try {
    std::istringstream in{std::string(yaml_text)};
    YAML::Parser parser(in);
    DocumentBuilder first;
    if (parser.HandleNextDocument(first)) {
      doc = first.take();
      SecondDocument second;
      if (parser.HandleNextDocument(second))
        return FormatConversionError{ErrorKind::InvalidYaml, "more than one document"};
    }
  } catch (const Refusal& r) {
    return r.error;
  } catch (const YAML::Exception& e) {
    return FormatConversionError{ErrorKind::InvalidYaml, parser_message(e)};
  }
  auto text = write_json_document(doc);
  if (!text) return FormatConversionError{ErrorKind::EmitJson, text.error()};
  return std::move(*text);
}

ConversionResult<std::string> json_to_yaml_text(std::string_view json_text) {
  auto doc = read_json_document(json_text);
  if (!doc) return FormatConversionError{ErrorKind::InvalidJson, doc.error()};
  YAML::Emitter out;
  out.SetNullFormat(YAML::LowerNull);
  emit(out, *doc);
  if (!out.good()) return FormatConversionError{ErrorKind::EmitYaml, out.GetLastError()};
  return std::string(out.c_str(), out.size());
}

}  // namespace vumo::core
