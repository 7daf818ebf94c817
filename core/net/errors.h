// The two ways a service call fails: not delivered, or answered with a refusal.
// Only a refusal counts against queued work; the line being down never does.
#pragma once

#include <stdexcept>
#include <string>

namespace kovo {

// The request did not get an answer: no connection, a time-out, a refused URL.
class OfflineError : public std::runtime_error {
 public:
  explicit OfflineError(const std::string& message = "No connection.") : std::runtime_error{message} {}
};

// The service answered with a status outside 200–299.
class ApiError : public std::runtime_error {
 public:
  ApiError(int status, const std::string& message) : std::runtime_error{message}, status_{status} {}
  int status() const { return status_; }

 private:
  int status_;
};

// A transport-level failure, before any answer (turned into OfflineError by the client).
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A gated request whose gate closed before it was sent: it never left the
// machine, so it says nothing about the line.
class NotSentError : public TransportError {
 public:
  NotSentError() : TransportError{"the request was not needed and was not sent"} {}
};

}  // namespace kovo
