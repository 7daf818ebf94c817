// JSON from outside the till (a bridge request, a service answer, a stored
// payload) is refused past a sane depth: no record the till reads nests
// deeper, and copying or printing a value recurses once per level, so a
// request nested 100 000 deep would end the process.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace kovo {

inline constexpr int MAX_JSON_DEPTH = 64;

// Whether arrays and objects in `text` nest at most `maxDepth` deep. Strings
// are skipped with their escapes; the text need not be valid JSON.
bool jsonDepthWithin(std::string_view text, int maxDepth = MAX_JSON_DEPTH);

// The parsed value; discarded when the text is not JSON or nests too deep.
nlohmann::json parseBounded(std::string_view text);

}  // namespace kovo
