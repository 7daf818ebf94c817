#include "core/net/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <charconv>
#include <map>

#include "core/app/signal.h"
#include "core/net/errors.h"

namespace kovo {

// One transfer. The network thread owns the curl handles and writes the
// answer; the app thread reads a part only after the event that publishes it
// (head, then done) has been posted to the loop.
struct CurlTransport::Transfer : std::enable_shared_from_this<CurlTransport::Transfer> {
  explicit Transfer(asio::io_context& io)
      : app{io}, sentSignal{io.get_executor()}, headSignal{io.get_executor()}, doneSignal{io.get_executor()} {}

  asio::io_context& app;
  // Network thread.
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_mime* mime = nullptr;
  std::string requestBody;
  std::function<void(int, const std::string&)> onBodyIn;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  bool headPosted = false;
  bool cancelled = false;  // dropped before it ended; a gate that opens later sends nothing
  std::uint64_t maxBody = 0;
  // Written on the network thread, read on the app thread after the done event.
  bool tooLarge = false;  // the answer passed maxBody, declared or as it came
  // Written on the network thread, read on the app thread after the head event.
  int status = 0;
  std::map<std::string, std::string> headers;
  // Written on the network thread, read on the app thread after the done event.
  std::string body;
  // Written on the network thread as the body arrives; read anywhere.
  std::atomic<std::uint64_t> bodyBytes{0};
  // App thread.
  Signal sentSignal;
  Signal headSignal;
  Signal doneSignal;
  bool headReady = false;
  bool finished = false;
  bool ok = false;
  bool unsent = false;  // its gate closed: it never left the machine
  std::string error;

  // The easy handle goes first because it still refers to the header list and the form. With the
  // pointers null, a cancel that comes late looks up null in the active table and finds nothing.
  void cleanup() {
    curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
    curl_mime_free(mime);
    easy = nullptr;
    headerList = nullptr;
    mime = nullptr;
  }
};

namespace {

using Transfer = CurlTransport::Transfer;

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A Content-Length past the request's bound (one that does not parse is left
// to the body's own count).
bool declaresTooMuch(const Transfer& t) {
  const auto it = t.headers.find("content-length");
  if (it == t.headers.end()) return false;
  const char* first = it->second.data();
  std::uint64_t declared = 0;
  const auto [end, ec] = std::from_chars(first, first + it->second.size(), declared);
  if (ec == std::errc::result_out_of_range) return true;
  return ec == std::errc{} && end == first + it->second.size() && declared > t.maxBody;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers.clear();  // a new header block (after a 1xx)
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && code <= 299 && !t->headPosted && declaresTooMuch(*t)) {
      // Refused before a byte of the body: a short count ends the transfer. A
      // refusal's status is kept, its body cut at the bound as it comes.
      t->tooLarge = true;
      return 0;
    }
    if (code >= 200 && !t->headPosted) {
      t->headPosted = true;
      t->status = static_cast<int>(code);
      asio::post(t->app, [keep = t->shared_from_this()] {
        keep->headReady = true;
        keep->headSignal.fire();
      });
    }
  } else if (const auto colon = line.find(':'); colon != std::string::npos && !t->headPosted) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    t->headers[name] = trim(line.substr(colon + 1));
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->body.size() + size * count > t->maxBody) {
    // Never held past the bound: a short count makes curl drop the transfer.
    t->tooLarge = true;
    return 0;
  }
  // Grown by doubling as usual, but never past the bound: a body near it
  // would otherwise hold twice its size.
  if (const std::size_t needed = t->body.size() + size * count; needed > t->body.capacity())
    t->body.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max(needed, 2 * t->body.capacity()), t->maxBody)));
  t->body.append(data, size * count);
  t->bodyBytes.fetch_add(size * count, std::memory_order_relaxed);
  return size * count;
}

class CurlExchange final : public HttpExchange {
 public:
  CurlExchange(std::shared_ptr<Transfer> t, std::function<void(std::shared_ptr<Transfer>)> cancel)
      : t_{std::move(t)}, cancel_{std::move(cancel)} {}
  ~CurlExchange() override {
    if (!t_->finished) cancel_(t_);
  }

  asio::awaitable<void> sent() override { co_await t_->sentSignal.wait(); }
  asio::awaitable<void> head() override {
    co_await t_->headSignal.wait();
    if (t_->unsent) throw NotSentError{};
    if (!t_->headReady) {
      // Only the done event leaves the head unready, so the network thread is through with the transfer.
      if (t_->tooLarge) throw AnswerTooLargeError{};
      throw TransportError{t_->error};
    }
  }
  int status() const override { return t_->status; }
  std::optional<std::string> header(const std::string& lowerName) const override {
    const auto it = t_->headers.find(lowerName);
    if (it == t_->headers.end()) return std::nullopt;
    return it->second;
  }
  asio::awaitable<std::string> body() override {
    co_await t_->doneSignal.wait();
    if (t_->unsent) throw NotSentError{};
    if (!t_->ok) {
      if (t_->tooLarge) throw AnswerTooLargeError{};
      throw TransportError{t_->error};
    }
    co_return std::move(t_->body);
  }
  std::uint64_t bodyBytesSoFar() const override { return t_->bodyBytes.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<Transfer> t_;
  std::function<void(std::shared_ptr<Transfer>)> cancel_;
};

}  // namespace

CurlTransport::CurlTransport(asio::io_context& app, HttpScope scope)
    : app_{app}, scope_{std::move(scope)}, queue_{std::make_shared<Queue>()} {
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!initialised) throw std::runtime_error{"libcurl could not be initialised"};
  queue_->multi = curl_multi_init();
  thread_ = std::thread{[this] { runNetThread(); }};
}

CurlTransport::~CurlTransport() {
  {
    std::lock_guard lock{queue_->mutex};
    queue_->stopping = true;
  }
  // Ends the poll so the loop sees the flag at once; the multi handle is freed after the join,
  // when the loop no longer uses it.
  curl_multi_wakeup(static_cast<CURLM*>(queue_->multi));
  thread_.join();
  curl_multi_cleanup(static_cast<CURLM*>(queue_->multi));
}

// Commands run in the order given, so a cancel cannot overtake the start of its own transfer.
void CurlTransport::submit(Queue& queue, std::function<void()> command) {
  {
    std::lock_guard lock{queue.mutex};
    queue.commands.push_back(std::move(command));
  }
  curl_multi_wakeup(static_cast<CURLM*>(queue.multi));
}

void CurlTransport::runNetThread() {
  auto* multi = static_cast<CURLM*>(queue_->multi);
  for (;;) {
    std::deque<std::function<void()>> commands;
    {
      std::lock_guard lock{queue_->mutex};
      if (queue_->stopping) break;
      commands.swap(queue_->commands);
    }
    for (auto& command : commands) command();
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      const auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      std::shared_ptr<Transfer> t = std::move(it->second);
      active_.erase(it);
      // Read before the handle is removed, as removal invalidates msg.
      const CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi, t->easy);
      std::string error = t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(result);
      t->cleanup();
      // Runs on the network thread before the done event, so the body cannot be moved out
      // meanwhile; a slow callback holds up the other transfers.
      if (result == CURLE_OK && t->headPosted && t->onBodyIn) t->onBodyIn(t->status, t->body);
      // Moved, so the last reference is dropped on the app thread, where the transfer's timers live.
      asio::post(app_, [t = std::move(t), ok = result == CURLE_OK, error = std::move(error)] {
        t->finished = true;
        t->ok = ok;
        t->error = error;
        t->headSignal.fire();
        t->doneSignal.fire();
      });
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (auto& [easy, t] : active_) {
    curl_multi_remove_handle(multi, static_cast<CURL*>(easy));
    t->cleanup();
  }
}

std::unique_ptr<HttpExchange> CurlTransport::send(HttpRequest request) {
  if (!scope_.allows(request.url)) throw TransportError{"the address is outside the service's scope"};
  auto t = std::make_shared<Transfer>(app_);
  CURL* e = t->easy = curl_easy_init();
  if (!e) throw TransportError{"libcurl could not start a request"};
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  t->onBodyIn = std::move(request.onBodyIn);
  t->maxBody = request.maxBodyBytes;

  if (request.form) {
    t->mime = curl_mime_init(e);
    for (const FormPart& p : *request.form) {
      curl_mimepart* part = curl_mime_addpart(t->mime);
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (p.fileName) curl_mime_filename(part, p.fileName->c_str());
      if (p.contentType) curl_mime_type(part, p.contentType->c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
  } else if (request.body || request.method == "POST") {
    // A POST without a body still goes as a POST, with an empty body.
    t->requestBody = request.body.value_or("");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->requestBody.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->requestBody.c_str());
  }
  if (request.method != "GET" && request.method != "POST")
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  else if (request.method == "GET" && !request.body && !request.form)
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);

  t->headerList = curl_slist_append(t->headerList, "Expect:");
  for (const auto& [name, value] : request.headers)
    t->headerList = curl_slist_append(t->headerList, (name + ": " + value).c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

  auto exchange = std::make_unique<CurlExchange>(t, [this, queue = std::weak_ptr<Queue>{queue_}](
                                                        std::shared_ptr<Transfer> gone) {
    const auto alive = queue.lock();
    if (!alive) return;  // the transport has stopped and cleaned up every transfer
    submit(*alive, [this, gone = std::move(gone)]() mutable {
      gone->cancelled = true;
      const auto it = active_.find(gone->easy);
      if (it != active_.end()) {
        curl_multi_remove_handle(static_cast<CURLM*>(queue_->multi), gone->easy);
        active_.erase(it);
      }
      gone->cleanup();  // nothing when it finished meanwhile; a gated one never sent has its handle still
      asio::post(app_, [last = std::move(gone)] {});
    });
  });
  if (!request.gate) {
    t->sentSignal.fire();
    submit(*queue_, [this, t = std::move(t)]() mutable { begin(std::move(t)); });
    return exchange;
  }
  request.gate->whenSettled([this, queue = std::weak_ptr<Queue>{queue_}, t = std::move(t),
                             url = std::move(request.url)](std::optional<std::string> rest) mutable {
    const auto alive = queue.lock();
    if (!alive) return;
    const bool allowed = rest && scope_.allows(url + *rest);
    submit(*alive, [this, t = std::move(t), url = allowed ? url + *rest : std::string{}]() mutable {
      if (t->cancelled) return;
      if (!url.empty()) {
        curl_easy_setopt(t->easy, CURLOPT_URL, url.c_str());
        asio::post(app_, [t] { t->sentSignal.fire(); });
        begin(std::move(t));
        return;
      }
      t->cleanup();
      asio::post(app_, [t = std::move(t)] {
        t->finished = true;
        t->unsent = true;
        t->sentSignal.fire();
        t->headSignal.fire();
        t->doneSignal.fire();
      });
    });
  });
  return exchange;
}

void CurlTransport::begin(std::shared_ptr<Transfer> t) {
  CURL* easy = t->easy;
  active_[easy] = std::move(t);
  curl_multi_add_handle(static_cast<CURLM*>(queue_->multi), easy);
}

}  // namespace kovo
