// JSON from outside the till (a bridge request, a service answer, a stored
// payload) is refused past a sane depth: no record the till reads nests
// deeper, and copying or printing a value recurses once per level, so a
// request nested 100 000 deep would end the process.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kovo {

inline constexpr int MAX_JSON_DEPTH = 64;

// Whether arrays and objects in `text` nest at most `maxDepth` deep. Strings
// are skipped with their escapes; the text need not be valid JSON.
bool jsonDepthWithin(std::string_view text, int maxDepth = MAX_JSON_DEPTH);

// The parsed value; discarded when the text is not JSON or nests too deep.
nlohmann::json parseBounded(std::string_view text);

// A JSON number as a whole number of type T; nullopt when it is no number,
// has a fraction or lies outside T. The JSON library's own conversion is
// undefined for a double past T and wraps an integer past it.
template <class T>
std::optional<T> wholeNumber(const nlohmann::json& v) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return std::in_range<T>(u) ? std::optional<T>{static_cast<T>(u)} : std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    return std::in_range<T>(i) ? std::optional<T>{static_cast<T>(i)} : std::nullopt;
  }
  if (!v.is_number_float()) return std::nullopt;
  const double d = v.get<double>();
  // T's largest value plus one is a power of two, so exact as a double.
  const double above = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  if (!std::isfinite(d) || d != std::trunc(d) || d < static_cast<double>(std::numeric_limits<T>::min()) || d >= above)
    return std::nullopt;
  return static_cast<T>(d);
}

}  // namespace kovo
