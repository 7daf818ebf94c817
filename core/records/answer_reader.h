// Reading one of the service's answers field by field. A field that is
// missing or of another type is an error naming it, never a blank: a
// drifting answer must not show as an empty bill or a zero amount.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kovo {

class AnswerReader {
 public:
  // `what` names the answer in the error: "The server's {what} could not be
  // read ({field})."
  explicit AnswerReader(std::string what) : what_{std::move(what)} {}

  // The same answer, its field names under `prefix` ("items.2.").
  AnswerReader inside(std::string_view prefix) const;

  [[noreturn]] void fail(std::string_view field) const;

  // `j` itself must be an object; `field` names it in the error.
  const nlohmann::json& object(const nlohmann::json& j, std::string_view field) const;

  std::string text(const nlohmann::json& j, const char* field) const;
  // Text, not empty.
  std::string id(const nlohmann::json& j, const char* field) const;
  // Absent and null are both none.
  std::optional<std::string> textOrNone(const nlohmann::json& j, const char* field) const;
  // A finite number.
  double number(const nlohmann::json& j, const char* field) const;
  std::optional<double> numberOrNone(const nlohmann::json& j, const char* field) const;
  bool flag(const nlohmann::json& j, const char* field) const;
  std::optional<bool> flagOrNone(const nlohmann::json& j, const char* field) const;
  // The object under `field`, or nullptr when it is absent or null.
  const nlohmann::json* objectOrNone(const nlohmann::json& j, const char* field) const;
  // The list under `field`; absent or null gives the empty list when
  // `absentIsEmpty`, else it is an error.
  const nlohmann::json& list(const nlohmann::json& j, const char* field, bool absentIsEmpty = false) const;

 private:
  AnswerReader(std::string what, std::string prefix) : what_{std::move(what)}, prefix_{std::move(prefix)} {}
  const nlohmann::json* present(const nlohmann::json& j, const char* field) const;

  std::string what_;
  std::string prefix_;
};

}  // namespace kovo
