// What a signed-in role may do with documents: the role name as stored at
// sign-in (auth.userRole), compared exactly; none stored may create but
// never delete or cancel.
#pragma once

#include <optional>
#include <string>

namespace kovo {

inline bool canWriteRole(const std::optional<std::string>& role) {
  return !role || role->empty() || (*role != "VIEWER" && *role != "DELIVERY_PERSON");
}

inline bool canDeleteRole(const std::optional<std::string>& role) {
  return role && (*role == "OWNER" || *role == "ADMIN" || *role == "SUPER_ADMIN");
}

}  // namespace kovo
