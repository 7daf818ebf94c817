// ValidationError: what a person typed cannot be taken as it is. It carries
// the sentence to show and the field of the form it belongs to, so a form
// can put the words beside the box.
#pragma once

#include <stdexcept>
#include <string>

namespace kovo {

class ValidationError : public std::invalid_argument {
 public:
  // `field` names the input's field ("customerName", "lines.2.quantity").
  ValidationError(std::string field, const std::string& message)
      : std::invalid_argument{message}, field_{std::move(field)} {}
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

}  // namespace kovo
