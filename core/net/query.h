// Form-encoding of a query string (application/x-www-form-urlencoded).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kovo {

// "a=1&b=x+y", in the order given.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace kovo
