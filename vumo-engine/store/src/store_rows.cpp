#include "vumo/engine/store/store_rows.hpp"

namespace vumo::engine::store::row_detail {

using nlohmann::json;

std::string describe(const json* v) {
  if (v == nullptr) return "no value";
  switch (v->type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a text";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "an integer";
    case json::value_t::number_float:
      return "a float";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

namespace {
base::Error mismatch(const char* expected, const json* v) {
  return base::Err("expected {}, got {}", expected, describe(v));
}
bool is_int64(const json* v) {
  if (v == nullptr) return false;
  if (v->is_number_integer() && !v->is_number_unsigned()) return true;
  return v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX);
}
}  // namespace

base::Result<void> read_member(const json* v, std::string* out) {
  if (v == nullptr || !v->is_string()) return mismatch("a text", v);
  *out = v->get<std::string>();
  return base::Ok();
}

base::Result<void> read_member(const json* v, int64_t* out) {
  if (!is_int64(v)) return mismatch("an integer", v);
  *out = v->get<int64_t>();
  return base::Ok();
}

base::Result<void> read_member(const json* v, double* out) {
  if (v == nullptr || !v->is_number_float()) return mismatch("a float", v);
  *out = v->get<double>();
  return base::Ok();
}

base::Result<void> read_member(const json* v, std::optional<std::string>* out) {
  if (v == nullptr) {
    out->reset();
    return base::Ok();
  }
  if (!v->is_string()) return mismatch("an optional text", v);
  *out = v->get<std::string>();
  return base::Ok();
}

base::Result<void> read_member(const json* v, std::optional<int64_t>* out) {
  if (v == nullptr) {
    out->reset();
    return base::Ok();
  }
  if (!is_int64(v)) return mismatch("an optional integer", v);
  *out = v->get<int64_t>();
  return base::Ok();
}

}  // namespace vumo::engine::store::row_detail

namespace vumo::engine::store {

using nlohmann::json;

base::Result<void> PrincipalKindWord::read_row(const json* v, runtime::principals::PrincipalKind& out) {
  std::string word;
  VUMO_TRY(row_detail::read_member(v, &word));
  auto kind = runtime::principals::principal_kind_from_word(word);
  if (!kind) return base::Err("unknown principal kind '{}'", word);
  out = *kind;
  return base::Ok();
}

std::optional<json> PrincipalKindWord::write_row(runtime::principals::PrincipalKind k) {
  return runtime::principals::principal_kind_word(k);
}

base::Result<void> RoleWord::read_row(const json* v, std::optional<runtime::principals::Role>& out) {
  std::optional<std::string> word;
  VUMO_TRY(row_detail::read_member(v, &word));
  out = word ? std::optional<runtime::principals::Role>(runtime::principals::role_from_word(*word)) : std::nullopt;
  return base::Ok();
}

std::optional<json> RoleWord::write_row(const std::optional<runtime::principals::Role>& r) {
  if (!r) return std::nullopt;
  return runtime::principals::role_word(*r);
}

base::Result<void> U64AsI64::read_row(const json* v, uint64_t& out) {
  int64_t stored = 0;
  VUMO_TRY(row_detail::read_member(v, &stored));
  out = stored < 0 ? 0 : static_cast<uint64_t>(stored);
  return base::Ok();
}

std::optional<json> U64AsI64::write_row(uint64_t v) {
  return static_cast<int64_t>(std::min<uint64_t>(v, static_cast<uint64_t>(INT64_MAX)));
}

}  // namespace vumo::engine::store
