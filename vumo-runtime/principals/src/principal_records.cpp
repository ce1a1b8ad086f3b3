#include "vumo/runtime/principals/principal_records.hpp"

namespace vumo::runtime::principals {

const char* principal_kind_word(PrincipalKind k) {
  switch (k) {
    case PrincipalKind::kUser:
      return "user";
    case PrincipalKind::kAgent:
      return "agent";
    case PrincipalKind::kService:
      return "service";
  }
  return "user";
}

const char* role_word(Role r) {
  switch (r) {
    case Role::kOwner:
      return "owner";
    case Role::kAdmin:
      return "admin";
    case Role::kMember:
      return "member";
    case Role::kGuest:
      return "guest";
  }
  return "guest";
}

std::optional<PrincipalKind> principal_kind_from_word(const std::string& w) {
  if (w == "user") return PrincipalKind::kUser;
  if (w == "agent") return PrincipalKind::kAgent;
  if (w == "service") return PrincipalKind::kService;
  return std::nullopt;
}

Role role_from_word(const std::string& w) {
  if (w == "owner") return Role::kOwner;
  if (w == "admin") return Role::kAdmin;
  if (w == "member") return Role::kMember;
  return Role::kGuest;
}

Role account_role(const UserDbRecord& user) { return user.role.value_or(Role::kOwner); }

}  // namespace vumo::runtime::principals
