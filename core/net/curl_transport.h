// CurlTransport: HttpTransport over a libcurl multi handle driven by its own
// network thread. Results are posted back to the app loop. TLS is always
// verified, redirects are never followed, and a URL outside the scope is
// refused before anything leaves the machine.
#pragma once

#include <asio/io_context.hpp>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/net/scope.h"
#include "core/net/transport.h"

namespace kovo {

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport(asio::io_context& app, HttpScope scope);
  ~CurlTransport() override;

  std::unique_ptr<HttpExchange> send(HttpRequest request) override;

  struct Transfer;

 private:
  // Work handed to the network thread. Exchanges hold it weakly, so one that
  // outlives the transport (a coroutine frame torn down late) finds it gone.
  struct Queue {
    void* multi = nullptr;  // CURLM*
    std::mutex mutex;
    std::deque<std::function<void()>> commands;
    bool stopping = false;
  };
  static void submit(Queue& queue, std::function<void()> command);
  // Network thread: hands the transfer to curl.
  void begin(std::shared_ptr<Transfer> t);
  void runNetThread();

  asio::io_context& app_;
  HttpScope scope_;
  std::shared_ptr<Queue> queue_;
  std::map<void*, std::shared_ptr<Transfer>> active_;  // network thread only, by easy handle
  std::thread thread_;
};

}  // namespace kovo
