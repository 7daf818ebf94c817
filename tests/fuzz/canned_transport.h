// A transport that answers at once from a function of the request, so a
// target can hand the core any answer without a network or a server.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/net/errors.h"
#include "core/net/transport.h"
#include "tests/fuzz/fuzz_support.h"

namespace kovo::fuzz {

struct Canned {
  int status = 200;
  std::string body;
};

class CannedExchange final : public HttpExchange {
 public:
  explicit CannedExchange(Canned answer, bool unsent = false) : answer_{std::move(answer)}, unsent_{unsent} {}
  asio::awaitable<void> head() override {
    if (unsent_) throw NotSentError{};
    co_return;
  }
  int status() const override { return answer_.status; }
  std::optional<std::string> header(const std::string&) const override { return std::nullopt; }
  asio::awaitable<std::string> body() override { co_return answer_.body; }
  std::uint64_t bodyBytesSoFar() const override { return answer_.body.size(); }

 private:
  Canned answer_;
  bool unsent_;
};

class CannedTransport final : public HttpTransport {
 public:
  // No answer function: every request fails as a lost connection would.
  std::function<Canned(const HttpRequest&)> answer;
  std::vector<HttpRequest> sent;

  std::unique_ptr<HttpExchange> send(HttpRequest request) override {
    // A gated request goes only with the rest of its address, which the
    // answer before (given at once, in order) has settled by now, or not at all.
    if (request.gate) {
      const auto rest = std::make_shared<std::optional<std::string>>();
      request.gate->whenSettled([rest](std::optional<std::string> r) { *rest = std::move(r); });
      if (!*rest) return std::make_unique<CannedExchange>(Canned{}, true);
      request.url += **rest;
      request.gate.reset();
    }
    sent.push_back(request);
    if (!answer) throw TransportError{"no connection (canned)"};
    Canned canned = answer(request);
    if (request.onBodyIn) request.onBodyIn(canned.status, canned.body);
    return std::make_unique<CannedExchange>(std::move(canned));
  }
};

// Runs `work` on `io` from this thread to its end, a handler at a time, so an
// input costs what its work costs (a loop served in fixed slices waits out
// each slice while a timer of the virtual clock stays armed).
template <class T>
T runToEnd(asio::io_context& io, asio::awaitable<T> work) {
  std::future<T> result = asio::co_spawn(io, std::move(work), asio::use_future);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
  while (result.wait_for(std::chrono::seconds{0}) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) FUZZ_CHECK(!"the work did not end within 30 s");
    io.restart();
    io.run_one_for(std::chrono::milliseconds{1});
  }
  return result.get();
}

}  // namespace kovo::fuzz
