#include "vumo/runtime/principals/scopes.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vumo/base/utf8.hpp"

namespace vumo::runtime::principals {
namespace {

constexpr std::array<std::string_view, kScopeCount> kScopeWords = {
    "data:list", "data:read", "data:write", "secret:list", "secret:write", "secret:read",
};

}  // namespace

std::string_view scope_word(Scope s) { return kScopeWords.at(static_cast<size_t>(s)); }

std::optional<Scope> parse_scope(std::string_view word) {
  for (size_t i = 0; i < kScopeWords.size(); ++i) {
    if (kScopeWords[i] == word) return static_cast<Scope>(i);
  }
  return std::nullopt;
}

ScopeGrant ScopeGrant::Only(std::initializer_list<Scope> scopes) {
  uint8_t bits = 0;
  for (Scope s : scopes) bits |= bit(s);
  return ScopeGrant(false, bits);
}

std::vector<Scope> ScopeGrant::scopes() const {
  std::vector<Scope> out;
  for (int i = 0; i < kScopeCount; ++i) {
    if (allows(static_cast<Scope>(i))) out.push_back(static_cast<Scope>(i));
  }
  return out;
}

ScopeGrant ScopeGrant::with(Scope s) const { return all_ ? *this : ScopeGrant(false, bits_ | bit(s)); }

std::string PermsError::text() const {
  if (kind == Kind::kSecretReadWithoutWrite) {
    return "'secret:read' requires 'secret:write' \u2014 extracting a credential is higher-trust than providing one; "
           "grant both or neither";
  }
  return fmt::format("unknown permission '{}' \u2014 use '*', 'kind:*', or one of: {}", word,
                     fmt::join(kScopeWords, ", "));
}

base::Result<ScopeGrant, PermsError> parse_perms(std::string_view text) {
  std::string_view t = base::utf8_trim(text);
  if (t.empty() || t == "*") return ScopeGrant::All();
  if (t == "none") return ScopeGrant::Only();
  ScopeGrant set = ScopeGrant::Only();
  size_t start = 0;
  while (start <= t.size()) {
    size_t comma = t.find(',', start);
    if (comma == std::string_view::npos) comma = t.size();
    std::string_view piece = base::utf8_trim(t.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    if (piece == "*") return ScopeGrant::All();
    if (piece == "data:*") {
      set = set.with(Scope::kDataList).with(Scope::kDataRead).with(Scope::kDataWrite);
    } else if (piece == "secret:*") {
      set = set.with(Scope::kSecretList).with(Scope::kSecretWrite).with(Scope::kSecretRead);
    } else if (auto scope = parse_scope(piece)) {  // no scope word ends in ":*"
      set = set.with(*scope);
    } else {
      return PermsError{PermsError::Kind::kUnknownScope, std::string(piece)};
    }
  }
  if (set.allows(Scope::kSecretRead) && !set.allows(Scope::kSecretWrite)) {
    return PermsError{PermsError::Kind::kSecretReadWithoutWrite, {}};
  }
  return set;
}

std::string scope_grant_text(const ScopeGrant& g) {
  if (g.is_all()) return "*";
  std::vector<Scope> scopes = g.scopes();
  if (scopes.empty()) return "none";
  std::string out;
  for (Scope s : scopes) {
    if (!out.empty()) out += ',';
    out += scope_word(s);
  }
  return out;
}

ScopeGrant merge_grant_scopes(const ScopeGrant& a, const ScopeGrant& b) {
  if (a.all_ || b.all_) return ScopeGrant::All();
  return ScopeGrant(false, a.bits_ | b.bits_);
}

bool grant_covers(const ScopeGrant& held, const ScopeGrant& requested) {
  if (held.all_) return true;
  if (requested.all_) return false;
  return (requested.bits_ & ~held.bits_) == 0;
}

}  // namespace vumo::runtime::principals
