#pragma once
// Grant scopes: what a grant wire lets its holder do with a data node, and
// the permission strings that spell it.
//
//   auto g = parse_perms("data:*, secret:list");   // Only {data:list, data:read, data:write, secret:list}
//   if (!g) answer(422, "bad perms: " + g.error().text());
//   scope_grant_text(*g);                          // "data:list,data:read,data:write,secret:list"
//
// Promises: parse_perms reads every text scope_grant_text writes back to the
// same grant; a grant holding secret:read always holds secret:write (reading
// a credential is higher trust than providing one); merging and coverage
// never widen an `Only` grant beyond the union of what was given.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::runtime::principals {

// The code order is the order of sets and of the text form.
enum class Scope : uint8_t {
  kDataList = 0,
  kDataRead = 1,
  kDataWrite = 2,
  kSecretList = 3,
  kSecretWrite = 4,
  kSecretRead = 5,
};
inline constexpr int kScopeCount = 6;

// "data:list" ... "secret:read".
std::string_view scope_word(Scope s);
// Exact, case-sensitive match of the six words.
std::optional<Scope> parse_scope(std::string_view word);

// Every scope (`all`), or the set in `only` (one bit per scope code). An
// empty `Only` grant allows nothing.
class ScopeGrant {
 public:
  static ScopeGrant All() { return ScopeGrant(true, 0); }
  static ScopeGrant Only(std::initializer_list<Scope> scopes = {});

  bool is_all() const { return all_; }
  bool allows(Scope s) const { return all_ || (bits_ & bit(s)) != 0; }
  // The set of an `Only` grant in code order; every scope for `All`.
  std::vector<Scope> scopes() const;
  ScopeGrant with(Scope s) const;

  friend bool operator==(const ScopeGrant&, const ScopeGrant&) = default;

 private:
  ScopeGrant(bool all, uint8_t bits) : all_(all), bits_(all ? 0 : bits) {}
  static uint8_t bit(Scope s) { return static_cast<uint8_t>(1u << static_cast<uint8_t>(s)); }
  friend ScopeGrant merge_grant_scopes(const ScopeGrant&, const ScopeGrant&);
  friend bool grant_covers(const ScopeGrant&, const ScopeGrant&);

  bool all_ = false;
  uint8_t bits_ = 0;
};

struct PermsError {
  enum class Kind : uint8_t { kUnknownScope, kSecretReadWithoutWrite };
  Kind kind = Kind::kUnknownScope;
  std::string word;  // the offending piece (kUnknownScope only)

  // The answer text the grant routes show after "bad perms: ".
  std::string text() const;
  friend bool operator==(const PermsError&, const PermsError&) = default;
};

// Blank or "*" is everything; "none" is nothing; otherwise a comma list of
// scope words and the wildcards "data:*" and "secret:*".
base::Result<ScopeGrant, PermsError> parse_perms(std::string_view text);

// "*", "none", or the scope words in code order joined by ",".
std::string scope_grant_text(const ScopeGrant& g);

// Two grant wires on one pair allow what either allows.
ScopeGrant merge_grant_scopes(const ScopeGrant& a, const ScopeGrant& b);

// Whether a holder of `held` may pass `requested` on: `All` covers anything,
// an `Only` set covers its subsets and never `All`.
bool grant_covers(const ScopeGrant& held, const ScopeGrant& requested);

}  // namespace vumo::runtime::principals
