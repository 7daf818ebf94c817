// HttpTransport: how a request leaves the machine. The production transport
// drives libcurl on a network thread and hands results back to the app loop;
// it refuses, before anything is sent, every URL outside the service's scope.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/net/answer_bounds.h"

namespace kovo {

struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> fileName;
  std::optional<std::string> contentType;
};

// Holds a request back until its address is known: the transport sends it
// when `open` gives the rest of its url (checked against the scope like any
// address), and ends it unsent (NotSentError) when `close` comes first or
// the gate is dropped. A caller that learns the address on the transport's
// thread (from the answer before, in its onBodyIn) sends the request from
// there, without waiting for the app loop. Any thread; the first call counts.
class HttpGate {
 public:
  HttpGate() = default;
  HttpGate(const HttpGate&) = delete;
  HttpGate& operator=(const HttpGate&) = delete;
  ~HttpGate() { close(); }
  void open(std::string rest) { settle(std::move(rest)); }
  void close() { settle(std::nullopt); }
  // The transport's side: `then` gets the rest of the url, or nullopt when
  // the gate closed; at once when the gate has already settled.
  void whenSettled(std::function<void(std::optional<std::string>)> then);

 private:
  void settle(std::optional<std::string> rest);
  std::mutex mutex_;
  bool settled_ = false;
  std::optional<std::string> rest_;
  std::function<void(std::optional<std::string>)> then_;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;          // sent as is
  std::optional<std::vector<FormPart>> form;  // multipart/form-data; sets its own boundary
  // Given the final status and the whole body on the transport's own thread
  // once the body is in, before body() completes; never for a transfer that
  // failed or was cancelled. A caller with a large answer to read starts on
  // it here, while the app loop may still be busy. Other transfers wait while
  // it runs, so it does no more than read the body or hand it on. Must not throw.
  std::function<void(int status, const std::string& body)> onBodyIn;
  // When set, `url` is only the start of the address: see HttpGate.
  std::shared_ptr<HttpGate> gate;
  // The most body bytes the answer may bring. A transport refuses a declared
  // length past it at the head and drops the transfer the moment the body
  // passes it, so no more than this is ever held; head() or body() then
  // throws AnswerTooLargeError.
  std::uint64_t maxBodyBytes = JSON_ANSWER.maxBytes;
};

// One request in flight. Destroying it before the end cancels the transfer.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  // Completes once the request has left (a gated one: once its gate opened,
  // or closed); at once for any other. Not cancellable.
  virtual asio::awaitable<void> sent() { co_return; }
  // Completes when the final status and headers are in. Throws TransportError
  // when the request fails before an answer (NotSentError when its gate
  // closed, AnswerTooLargeError for a declared length past the bound), and is
  // cancellable.
  virtual asio::awaitable<void> head() = 0;
  virtual int status() const = 0;
  // Header value by lower-case name, or nullopt.
  virtual std::optional<std::string> header(const std::string& lowerName) const = 0;
  // The whole body. Throws TransportError when the connection fails mid-body
  // (AnswerTooLargeError past the bound); cancellable, and may be awaited
  // again after a cancelled wait.
  virtual asio::awaitable<std::string> body() = 0;
  // Bytes of the body received so far: a caller that times the body watches
  // it for progress. Any thread may read it.
  virtual std::uint64_t bodyBytesSoFar() const = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Starts the request. Throws TransportError at once for a URL outside scope.
  virtual std::unique_ptr<HttpExchange> send(HttpRequest request) = 0;
};

}  // namespace kovo
