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

// The service answered with something the till cannot read: a body past its
// kind's bound, or a success of the wrong shape. It is the service's fault,
// like a 5xx, and never counts against queued work.
class UnreadableAnswerError : public ApiError {
 public:
  explicit UnreadableAnswerError(const std::string& message) : ApiError{502, message} {}
};

// A transport-level failure, before any answer (turned into OfflineError by the client).
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The answer declared or brought more bytes than the request allowed; the
// transfer was dropped. The line is fine: the client turns it into
// UnreadableAnswerError, never OfflineError.
class AnswerTooLargeError : public TransportError {
 public:
  AnswerTooLargeError() : TransportError{"the answer is larger than its bound"} {}
};

// A gated request whose gate closed before it was sent: it never left the
// machine, so it says nothing about the line.
class NotSentError : public TransportError {
 public:
  NotSentError() : TransportError{"the request was not needed and was not sent"} {}
};

}  // namespace kovo
