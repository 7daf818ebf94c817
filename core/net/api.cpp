#include "core/net/api.h"
#include "core/app/json_bounds.h"

#include <asio/experimental/awaitable_operators.hpp>

namespace kovo {

using namespace asio::experimental::awaitable_operators;

namespace {

// An `error`, else a `message`, when the parsed body carries one that is not empty.
std::optional<std::string> member(const nlohmann::json& body, const char* name) {
  if (body.is_object() && body.contains(name) && body[name].is_string() && !body[name].get<std::string>().empty())
    return body[name].get<std::string>();
  return std::nullopt;
}

nlohmann::json parseLenient(const std::string& text) {
  if (text.empty()) return nullptr;
  auto parsed = parseBounded(text);
  return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

bool ok(int status) { return status >= 200 && status <= 299; }

// The rest of a request (its body, form, reader or gate) is set by name after.
HttpRequest requestTo(std::string method, std::string url, std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.headers = std::move(headers);
  return req;
}

}  // namespace

ApiClient::ApiClient(Database& database, Clock& clock, std::string builtInBase, std::unique_ptr<SecretBox> tokenBox)
    : database_{database}, clock_{clock}, builtInBase_{std::move(builtInBase)}, tokenBox_{std::move(tokenBox)} {}

void ApiClient::setToken(const std::optional<std::string>& token) {
  token_ = token;
  database_.setMeta(META.token, token ? std::optional{tokenBox_->protect(*token)} : std::nullopt);
}

std::optional<std::string> ApiClient::getToken() {
  if (token_ && !token_->empty()) return token_;
  const auto stored = database_.getMeta(META.token);
  // A value sealed under another key (or not sealed at all) reads as signed out.
  token_ = stored ? tokenBox_->unprotect(*stored) : std::nullopt;
  if (token_ && token_->empty()) token_.reset();
  return token_;
}

std::string ApiClient::getBaseUrl() {
  const auto override = database_.getMeta(META.baseUrl);
  return override && !override->empty() ? *override : builtInBase_;
}

HttpTransport& ApiClient::transport() {
  if (!transport_) throw std::logic_error{"configureHttp() was not called \u2014 no HTTP implementation is installed."};
  return *transport_;
}

std::vector<std::pair<std::string, std::string>> ApiClient::authHeaders() {
  std::vector<std::pair<std::string, std::string>> headers{{"X-Client", "native"}};
  if (const auto token = getToken()) headers.emplace_back("Authorization", "Bearer " + *token);
  return headers;
}

void ApiClient::unauthorised() {
  setToken(std::nullopt);
  if (onAuthFailure_) onAuthFailure_();
}

void ApiClient::connectionLost() {
  if (onConnectionLost_) onConnectionLost_();
}

asio::awaitable<std::unique_ptr<HttpExchange>> ApiClient::start(HttpRequest request, Millis timeout, AnswerBound bound,
                                                                bool reportLoss) {
  request.maxBodyBytes = bound.maxBytes;
  std::unique_ptr<HttpExchange> exchange;
  try {
    exchange = transport().send(std::move(request));
  } catch (const TransportError&) {
    throw OfflineError{};
  }
  // A gated request is timed from when it leaves, not from when it was
  // made ready: the answer before it may take long on a slow line.
  co_await exchange->sent();
  // `||` waits for the first success, so a failed request must end as a
  // success here or it would sit out the whole time-out.
  bool failed = false, unsent = false, tooLarge = false;
  const auto headOrFailure = [](HttpExchange& ex, bool& failed, bool& unsent, bool& tooLarge) -> asio::awaitable<void> {
    try {
      co_await ex.head();
    } catch (const NotSentError&) {
      unsent = true;
    } catch (const AnswerTooLargeError&) {
      tooLarge = true;
    } catch (const TransportError&) {
      failed = true;
    }
  };
  const auto first = co_await (headOrFailure(*exchange, failed, unsent, tooLarge) || clock_.sleepFor(timeout));
  // A request its caller called off never left: nothing is known of the line.
  if (unsent) throw OfflineError{"The request was not needed and was not sent."};
  // The line carried an answer; the answer is at fault.
  if (tooLarge) throw UnreadableAnswerError{bound.unreadable};
  if ((failed || first.index() == 1) && reportLoss) connectionLost();
  if (failed) throw OfflineError{};
  // The timer won: dropping the exchange cancels the request.
  if (first.index() == 1) throw OfflineError{"The server took too long to respond."};
  co_return exchange;
}

asio::awaitable<std::string> ApiClient::readBody(HttpExchange& exchange, AnswerBound bound) {
  // The wait for the head is bounded by the call's time-out; the body may
  // take longer (a large page on a slow line) but never stands still: a
  // captive portal or a dying link that stops half-way would otherwise hold
  // the sync, and every save waiting on it, until the process ends.
  const auto bodyOrFailure = [](HttpExchange& ex, std::string& text, bool& failed,
                                bool& tooLarge) -> asio::awaitable<void> {
    try {
      text = co_await ex.body();
    } catch (const AnswerTooLargeError&) {
      tooLarge = true;
    } catch (const TransportError&) {
      failed = true;
    }
  };
  // Looked at six times per limit, so it ends between 30 and 35 s after the last byte.
  const Millis look = BODY_STALL_MS / 6;
  std::uint64_t seen = exchange.bodyBytesSoFar();
  Millis quiet{0};
  for (;;) {
    std::string text;
    bool failed = false, tooLarge = false;
    const auto first = co_await (bodyOrFailure(exchange, text, failed, tooLarge) || clock_.sleepFor(look));
    if (first.index() == 0) {
      // The transport is asked to hold no more than the bound; whether it
      // did or not, no more is taken here.
      if (tooLarge || (!failed && text.size() > bound.maxBytes)) throw UnreadableAnswerError{bound.unreadable};
      if (!failed) co_return text;
      connectionLost();
      throw OfflineError{};
    }
    const std::uint64_t now = exchange.bodyBytesSoFar();
    if (now > bound.maxBytes) throw UnreadableAnswerError{bound.unreadable};
    quiet = now == seen ? quiet + look : Millis{0};
    seen = now;
    if (quiet >= BODY_STALL_MS) {
      connectionLost();
      throw OfflineError{"The server took too long to respond."};
    }
  }
}

asio::awaitable<std::string> ApiClient::readAnswer(HttpExchange& exchange, AnswerBound bound) {
  std::string text;
  try {
    text = co_await readBody(exchange, bound);
  } catch (const UnreadableAnswerError&) {
    // A refusal too large to read still refuses: its status stands, in plain words.
    if (ok(exchange.status())) throw;
  }
  co_return text;
}

asio::awaitable<std::string> ApiClient::requestText(std::string method, std::string path,
                                                    std::optional<nlohmann::json> body, AnswerBound bound,
                                                    bool withSession,
                                                    std::function<void(int, const std::string&)> onBodyIn,
                                                    std::shared_ptr<HttpGate> gate) {
  std::vector<std::pair<std::string, std::string>> headers{{"X-Client", "native"}};
  if (withSession) headers = authHeaders();
  HttpRequest req = requestTo(method, getBaseUrl() + path, std::move(headers));
  req.headers.insert(req.headers.begin(), {"Content-Type", "application/json"});
  if (body) req.body = body->dump();
  req.onBodyIn = std::move(onBodyIn);
  req.gate = std::move(gate);
  auto exchange = co_await start(std::move(req), TIMEOUT_MS, bound);
  const int status = exchange->status();
  if (status == 204) co_return std::string{};
  std::string text = co_await readAnswer(*exchange, bound);
  if (!ok(status)) {
    const nlohmann::json parsed = parseLenient(text);
    const std::string message =
        member(parsed, "error").value_or(member(parsed, "message").value_or("Request failed (" + std::to_string(status) + ")"));
    // Without the session the refusal is this call's alone (a wrong
    // password), never the end of the session held.
    if (status == 401 && withSession) unauthorised();
    throw ApiError{status, message};
  }
  co_return text;
}

asio::awaitable<nlohmann::json> ApiClient::postWithoutSession(std::string path, nlohmann::json body) {
  co_return parseLenient(co_await requestText("POST", std::move(path), std::move(body), JSON_ANSWER, false));
}

asio::awaitable<nlohmann::json> ApiClient::request(std::string method, std::string path,
                                                   std::optional<nlohmann::json> body, AnswerBound bound) {
  co_return parseLenient(co_await requestText(std::move(method), std::move(path), std::move(body), bound));
}

asio::awaitable<std::string> ApiClient::getText(std::string path, std::function<void(int, const std::string&)> onBodyIn,
                                                std::shared_ptr<HttpGate> gate) {
  return requestText("GET", std::move(path), std::nullopt, PULL_PAGE, true, std::move(onBodyIn), std::move(gate));
}

asio::awaitable<nlohmann::json> ApiClient::get(std::string path) { return request("GET", std::move(path), std::nullopt); }
asio::awaitable<nlohmann::json> ApiClient::post(std::string path, std::optional<nlohmann::json> body) {
  return request("POST", std::move(path), std::move(body));
}
asio::awaitable<nlohmann::json> ApiClient::put(std::string path, std::optional<nlohmann::json> body) {
  return request("PUT", std::move(path), std::move(body));
}
asio::awaitable<nlohmann::json> ApiClient::patch(std::string path, std::optional<nlohmann::json> body) {
  return request("PATCH", std::move(path), std::move(body));
}
asio::awaitable<nlohmann::json> ApiClient::del(std::string path) { return request("DELETE", std::move(path), std::nullopt); }

asio::awaitable<FileBytes> ApiClient::fetchBytes(std::string path) {
  HttpRequest req = requestTo("GET", getBaseUrl() + path, authHeaders());
  auto exchange = co_await start(std::move(req), FILE_TIMEOUT_MS, FILE_ANSWER);
  const int status = exchange->status();
  if (!ok(status)) {
    if (status == 401) unauthorised();
    throw ApiError{status, "Request failed (" + std::to_string(status) + ")"};
  }
  FileBytes file;
  file.contentType = exchange->header("content-type").value_or("application/octet-stream");
  file.bytes = co_await readBody(*exchange, FILE_ANSWER);
  co_return file;
}

asio::awaitable<nlohmann::json> ApiClient::uploadForm(std::string path, std::vector<FormPart> form) {
  HttpRequest req = requestTo("POST", getBaseUrl() + path, authHeaders());
  req.form = std::move(form);
  auto exchange = co_await start(std::move(req), UPLOAD_TIMEOUT_MS, JSON_ANSWER);
  const int status = exchange->status();
  const nlohmann::json parsed = parseLenient(co_await readAnswer(*exchange, JSON_ANSWER));
  if (!ok(status)) {
    if (status == 401) unauthorised();
    throw ApiError{status, member(parsed, "error").value_or("Upload failed (" + std::to_string(status) + ")")};
  }
  co_return parsed;
}

asio::awaitable<bool> ApiClient::probeServer(std::string base, Millis timeout) {
  try {
    // No headers of the client's: the health check needs no session.
    HttpRequest req = requestTo("GET", base + "/health", {});
    // Its own failure is its answer, never a reason to probe again.
    auto exchange = co_await start(std::move(req), timeout, JSON_ANSWER, false);
    co_return ok(exchange->status());
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace kovo
