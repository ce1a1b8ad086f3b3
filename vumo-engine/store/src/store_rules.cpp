#include "vumo/engine/store/store_rules.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>

#include "vumo/base/setting_env.hpp"
#include "vumo/engine/common/setting_warning.hpp"

namespace vumo::engine::store {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_valid_table_identifier(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  if (!ascii_letter(name[0]) && name[0] != '_') return false;
  for (char c : name) {
    if (!ascii_letter(c) && !ascii_digit(c) && c != '_') return false;
  }
  return true;
}

bool is_valid_collection(std::string_view name) { return is_valid_table_identifier(name) && name[0] != '_'; }

bool is_valid_record_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    if (!ascii_letter(c) && !ascii_digit(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  }
  return true;
}

std::optional<size_t> parse_record_key(std::string_view key) {
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (!is_valid_table_identifier(key.substr(0, colon))) return std::nullopt;
  if (!is_valid_record_id(key.substr(colon + 1))) return std::nullopt;
  return colon;
}

bool is_valid_aggregate(std::string_view aggregate) {
  std::string_view s = aggregate;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  if (s.size() < 6) return false;
  static constexpr std::string_view kSelect = "select";
  for (size_t i = 0; i < kSelect.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSelect[i]) return false;
  }
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      return false;
    }
  }
  return true;
}

namespace {

std::optional<uint64_t> whole_days(std::string_view text) {
  std::string_view s = trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!ascii_digit(c)) return std::nullopt;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

uint64_t parse_retain_days(std::optional<std::string_view> text, const LogFn& log) {
  constexpr uint64_t kDefault = 14;
  if (!text) return kDefault;
  if (auto days = whole_days(*text)) return *days;
  warn_unusable_setting(log, "JAXO_STREAM_RETAIN_DAYS", *text, "a whole number of days", std::to_string(kDefault));
  return kDefault;
}

uint64_t stream_retain_days(const LogFn& log) {
  return parse_retain_days(base::env_raw("JAXO_STREAM_RETAIN_DAYS"), log);
}

bool stream_prune_now() {
  const auto v = base::env_raw("JAXO_STREAM_PRUNE_NOW");
  return v && trim(*v) == "1";
}

int64_t wall_clock_ms() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

}  // namespace vumo::engine::store
