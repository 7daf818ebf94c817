/*
 * Reads single fields out of a parsed JSON answer and throws a runtime_error naming the field when
 * it is missing or of the wrong type. Readers of a named field fetch it through present(), which
 * turns both a missing key and a null into nullptr, and then decide whether that is an error or
 * simply none. id() builds on text(), and number() and flag() on their OrNone forms, so each type
 * rule stands in one place.
 */
#include "core/records/answer_reader.h"

#include <cmath>
#include <stdexcept>

namespace kovo {

using nlohmann::json;

// Prefixes add up and the caller supplies the dots: inside("items.2.") followed by id(j,
// "productId") reports "items.2.productId".
AnswerReader AnswerReader::inside(std::string_view prefix) const {
  return AnswerReader{what_, prefix_ + std::string{prefix}};
}

void AnswerReader::fail(std::string_view field) const {
  throw std::runtime_error{"The server's " + what_ + " could not be read (" + prefix_ + std::string{field} + ")."};
}

// The pointer leads into `j`, so it is good only while `j` lives unchanged.
const json* AnswerReader::present(const json& j, const char* field) const {
  if (!j.is_object()) fail(field);
  const auto it = j.find(field);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

const json& AnswerReader::object(const json& j, std::string_view field) const {
  if (!j.is_object()) fail(field);
  return j;
}

std::string AnswerReader::text(const json& j, const char* field) const {
  const json* v = present(j, field);
  // fail() does not return, so `v` is not null below this line.
  if (v == nullptr || !v->is_string()) fail(field);
  return v->get<std::string>();
}

std::string AnswerReader::id(const json& j, const char* field) const {
  std::string out = text(j, field);
  if (out.empty()) fail(field);
  return out;
}

std::optional<std::string> AnswerReader::textOrNone(const json& j, const char* field) const {
  const json* v = present(j, field);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) fail(field);
  return v->get<std::string>();
}

double AnswerReader::number(const json& j, const char* field) const {
  const auto v = numberOrNone(j, field);
  if (!v) fail(field);
  return *v;
}

std::optional<double> AnswerReader::numberOrNone(const json& j, const char* field) const {
  const json* v = present(j, field);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number() || !std::isfinite(v->get<double>())) fail(field);
  return v->get<double>();
}

bool AnswerReader::flag(const json& j, const char* field) const {
  const auto v = flagOrNone(j, field);
  if (!v) fail(field);
  return *v;
}

std::optional<bool> AnswerReader::flagOrNone(const json& j, const char* field) const {
  const json* v = present(j, field);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) fail(field);
  return v->get<bool>();
}

const json* AnswerReader::objectOrNone(const json& j, const char* field) const {
  const json* v = present(j, field);
  if (v != nullptr && !v->is_object()) fail(field);
  return v;
}

const json& AnswerReader::list(const json& j, const char* field, bool absentIsEmpty) const {
  // Static because a reference is returned; a local array would be gone by then.
  static const json empty = json::array();
  const json* v = present(j, field);
  // Leniency covers absence only: a string or object under `field` still fails.
  if (v == nullptr && absentIsEmpty) return empty;
  if (v == nullptr || !v->is_array()) fail(field);
  return *v;
}

}  // namespace kovo
