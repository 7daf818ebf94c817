// Form-encoding of a query string (application/x-www-form-urlencoded), and
// percent-encoding of one path segment.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovo {

// "a=1&b=x+y", in the order given.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

// `text` safe as one segment of a path: everything but letters, digits, '-',
// '_' and '~' is percent-encoded, so an id can neither add a segment ("/")
// nor climb out of one (".."), nor start a query ("?").
std::string pathSegment(std::string_view text);

// `text` as a browser's encodeURIComponent writes it: everything but letters,
// digits and - _ . ! ~ * ' ( ) is percent-encoded ("/" becomes %2F, "?" %3F).
std::string uriComponent(std::string_view text);

}  // namespace kovo
