// ApiClient: the one client through which the till talks to the service's
// API. It tells "not delivered" (OfflineError) from "refused" (ApiError),
// bounds every wait for an answer, and carries the session token.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/app/clock.h"
#include "core/net/answer_bounds.h"
#include "core/net/errors.h"
#include "core/net/secret_box.h"
#include "core/net/transport.h"
#include "core/store/database.h"

namespace kovo {

// The service origin of this build, and the API base under it.
inline constexpr const char* SERVICE_ORIGIN = KOVO_SERVICE_ORIGIN;
inline std::string apiBaseOf(const std::string& origin) { return origin + "/api/v1"; }

inline constexpr Millis TIMEOUT_MS{20000};
inline constexpr Millis FILE_TIMEOUT_MS{TIMEOUT_MS * 3};
inline constexpr Millis UPLOAD_TIMEOUT_MS{TIMEOUT_MS * 6};
inline constexpr Millis PROBE_TIMEOUT_MS{6000};
// A body that brings no byte for this long has stalled: the call ends as
// OfflineError and the exchange is dropped.
inline constexpr Millis BODY_STALL_MS{30000};

struct FileBytes {
  std::string bytes;
  std::string contentType;
};

class ApiClient {
 public:
  // `builtInBase` is the service origin followed by /api/v1. The token is
  // sealed by `tokenBox` before it reaches the database.
  ApiClient(Database& database, Clock& clock, std::string builtInBase, std::unique_ptr<SecretBox> tokenBox);

  void configureHttp(std::shared_ptr<HttpTransport> transport) { transport_ = std::move(transport); }
  // Called whenever the service answers 401, after the token is cleared.
  void setAuthFailureHandler(std::function<void()> handler) { onAuthFailure_ = std::move(handler); }
  // Called whenever a request that left the machine ends as OfflineError (no
  // connection, a connection lost mid-answer, a time-out), before the error
  // is thrown: the session probes at once instead of at its next tick. Not
  // called for the probe's own failures or for an address refused before
  // sending, which say nothing about the line.
  void setConnectionLostHandler(std::function<void()> handler) { onConnectionLost_ = std::move(handler); }

  // Sets the cached token and stores it sealed; null clears both.
  void setToken(const std::optional<std::string>& token);
  // The cached token, else the stored one (null when absent or no longer readable).
  std::optional<std::string> getToken();
  // `api.baseUrl` when set and not empty, else the built-in base.
  std::string getBaseUrl();

  // JSON calls: the parsed answer (null for an empty or non-JSON body, or a 204).
  asio::awaitable<nlohmann::json> get(std::string path);
  asio::awaitable<nlohmann::json> post(std::string path, std::optional<nlohmann::json> body = std::nullopt);
  asio::awaitable<nlohmann::json> put(std::string path, std::optional<nlohmann::json> body = std::nullopt);
  asio::awaitable<nlohmann::json> patch(std::string path, std::optional<nlohmann::json> body = std::nullopt);
  asio::awaitable<nlohmann::json> del(std::string path);
  // Coroutines take their parameters by value: they run after the call's
  // temporaries are gone. A success body past `bound` (or not read whole)
  // fails as UnreadableAnswerError with the bound's sentence; a refusal's
  // body past it gives the plain "Request failed" words.
  asio::awaitable<nlohmann::json> request(std::string method, std::string path, std::optional<nlohmann::json> body,
                                          AnswerBound bound = JSON_ANSWER);

  // A call outside the session (sign-in): no token goes, and a 401 is this
  // call's answer alone; the session held stays as it was.
  asio::awaitable<nlohmann::json> postWithoutSession(std::string path, nlohmann::json body);

  // A GET whose answer the caller parses itself (large pages read as a stream);
  // the same rules as a JSON call, the body given as text ("" for a 204).
  // `onBodyIn` goes with the request (see HttpRequest): the caller may start
  // reading the body there, off the loop, before this call completes. With a
  // `gate`, `path` is the start of the address and the request waits for the
  // rest (see HttpGate); one whose gate closes ends as OfflineError without
  // telling the connection-lost handler. The body is bounded as a pull page.
  asio::awaitable<std::string> getText(std::string path, std::function<void(int, const std::string&)> onBodyIn = {},
                                       std::shared_ptr<HttpGate> gate = nullptr);

  // A file (the invoice PDF): its bytes and content type, bounded as a file.
  asio::awaitable<FileBytes> fetchBytes(std::string path);
  // A multipart upload; the parsed answer.
  asio::awaitable<nlohmann::json> uploadForm(std::string path, std::vector<FormPart> form);

  // True when the service answers its health check with a 2xx in time.
  asio::awaitable<bool> probeServer(std::string base, Millis timeout = PROBE_TIMEOUT_MS);

 private:
  HttpTransport& transport();
  std::vector<std::pair<std::string, std::string>> authHeaders();
  // Sends, bounded by `bound`, and waits for status and headers within
  // `timeout`; `reportLoss` tells the connection-lost handler when it ends as
  // OfflineError.
  asio::awaitable<std::unique_ptr<HttpExchange>> start(HttpRequest request, Millis timeout, AnswerBound bound,
                                                       bool reportLoss = true);
  // The whole body; a connection lost meanwhile, or BODY_STALL_MS without a
  // byte, is OfflineError; more than `bound` allows is UnreadableAnswerError
  // (checked here too, whatever the transport did).
  asio::awaitable<std::string> readBody(HttpExchange& exchange, AnswerBound bound);
  // readBody, where a refusal's body past the bound reads as empty.
  asio::awaitable<std::string> readAnswer(HttpExchange& exchange, AnswerBound bound);
  asio::awaitable<std::string> requestText(std::string method, std::string path, std::optional<nlohmann::json> body,
                                           AnswerBound bound, bool withSession = true,
                                           std::function<void(int, const std::string&)> onBodyIn = {},
                                           std::shared_ptr<HttpGate> gate = nullptr);
  void unauthorised();
  void connectionLost();

  Database& database_;
  Clock& clock_;
  std::string builtInBase_;
  std::unique_ptr<SecretBox> tokenBox_;
  std::shared_ptr<HttpTransport> transport_;
  std::optional<std::string> token_;
  std::function<void()> onAuthFailure_;
  std::function<void()> onConnectionLost_;
};

}  // namespace kovo
