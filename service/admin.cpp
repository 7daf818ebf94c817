// Fault controls for tests, on /__admin/…: loopback callers holding the admin
// key only. The faults act on /api/v1 requests before they are routed.
#include <fnmatch.h>

#include <algorithm>
#include <thread>

#include "core/app/json_bounds.h"
#include "service/standin.h"

namespace kovo::standin {

namespace {
// Keeps a set of switchable faults and applies them to API requests, so tests can provoke slow,
// broken or refused answers. Admin routes change the state in Faults; the server hooks read it on
// request threads, which is why every Faults method shown here that touches the rules takes
// mutex_. A request passes through latency, hang, drop and status rule in that order before it is
// routed, while a stall acts on the finished answer. Held requests wait on released_ until clear
// or shutdown moves generation_ on.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Rows of a pull page, over and over, as fast as the socket takes them: a
// write that fails (the caller has gone) or a clear ends the stream.
void streamWithoutEnd(httplib::Response& res, Faults& faults, const std::string& path, Faults::Endless how) {
  static const std::string chunk = [] {
    std::string rows;
    while (rows.size() < 64 * 1024) rows += R"({"id":"p-endless","name":"An answer that never ends","mrp":1},)";
    return rows;
  }();
  faults.endlessBegan();
  const auto more = [&faults, path](httplib::DataSink& sink) {
    if (!faults.endlessFor(path)) return false;
    return sink.write(chunk.data(), chunk.size());
  };
  const auto ended = [&faults](bool) { faults.endlessEnded(); };
  res.status = how.status;
  res.set_header("X-Standin-Fault", "endless");
  if (how.declareLength) {
    // A length no answer of the till's could have: a client may refuse at the head.
    res.set_content_provider(
        std::size_t{1} << 40, "application/json",
        [more](std::size_t, std::size_t, httplib::DataSink& sink) { return more(sink); }, ended);
  } else {
    res.set_chunked_content_provider(
        "application/json", [more](std::size_t, httplib::DataSink& sink) { return more(sink); }, ended);
  }
}

// The path with its query as sent, so a status rule can single out one query of a path.
std::string pathAndQuery(const httplib::Request& req) {
  // Only the query comes from the raw target. For the target /api/v1/items?page=2 the result is
  // /api/v1/items?page=2, so a rule for /api/v1/items?page=2 matches it and one for ?page=3 does
  // not.
  const auto query = req.target.find('?');
  return query == std::string::npos ? req.path : req.path + req.target.substr(query);
}
}  // namespace

void Faults::setLatency(const std::string& prefix, int ms) {
  std::lock_guard lock{mutex_};
  // One entry per prefix: the old value goes first, so a delay of zero or less simply removes the
  // rule.
  std::erase_if(latency_, [&](const auto& r) { return r.first == prefix; });
  if (ms > 0) latency_.emplace_back(prefix, ms);
}

void Faults::setHealth(bool up) {
  std::lock_guard lock{mutex_};
  healthUp_ = up;
}

bool Faults::healthUp() {
  std::lock_guard lock{mutex_};
  return healthUp_;
}

// Setting a rule for a known prefix replaces it and moves it to the end of the list. Order matters
// because statusFor returns the first match.
void Faults::setStatus(StatusRule rule) {
  std::lock_guard lock{mutex_};
  std::erase_if(statuses_, [&](const auto& r) { return r.prefix == rule.prefix; });
  statuses_.push_back(std::move(rule));
}

void Faults::setRefusal(const std::string& opGlob, const std::string& error) {
  std::lock_guard lock{mutex_};
  std::erase_if(refusals_, [&](const auto& r) { return r.first == opGlob; });
  refusals_.emplace_back(opGlob, error);
}

void Faults::addHang(const std::string& prefix) {
  std::lock_guard lock{mutex_};
  hangs_.push_back(prefix);
}

void Faults::addDrop(const std::string& prefix) {
  std::lock_guard lock{mutex_};
  drops_.push_back(prefix);
}

void Faults::addStall(const std::string& prefix) {
  std::lock_guard lock{mutex_};
  stalls_.push_back(prefix);
}

void Faults::addEndless(const std::string& prefix, Endless how) {
  std::lock_guard lock{mutex_};
  endless_.emplace_back(prefix, how);
}

std::optional<Faults::Endless> Faults::endlessFor(const std::string& path) {
  std::lock_guard lock{mutex_};
  for (const auto& [prefix, how] : endless_)
    if (startsWith(path, prefix)) return how;
  return std::nullopt;
}

void Faults::resetDevice(const std::string& deviceId) {
  std::lock_guard lock{mutex_};
  resetDevices_.push_back(deviceId);
}

// Answers true once per request for a reset: taking it removes every entry for the device, so
// queuing the same id twice still gives a single reset.
bool Faults::takeDeviceReset(const std::string& deviceId) {
  std::lock_guard lock{mutex_};
  return std::erase(resetDevices_, deviceId) > 0;
}

void Faults::clear() {
  {
    std::lock_guard lock{mutex_};
    healthUp_ = true;
    latency_.clear();
    statuses_.clear();
    refusals_.clear();
    hangs_.clear();
    drops_.clear();
    stalls_.clear();
    endless_.clear();
    resetDevices_.clear();
    ++generation_;
  }
  released_.notify_all();
}

// Releases held requests but keeps the rules, which is how a hanging request tells a stop from a
// clear. Nothing here resets stopping_, so later waits return at once.
void Faults::shutdown() {
  {
    std::lock_guard lock{mutex_};
    stopping_ = true;
    ++generation_;
  }
  released_.notify_all();
}

// The largest matching delay wins; delays are not added up. With 100 ms on /api/v1 and 300 ms on
// /api/v1/sync, a path under the latter waits 300 ms.
int Faults::latencyFor(const std::string& path) {
  std::lock_guard lock{mutex_};
  int ms = 0;
  for (const auto& [prefix, value] : latency_)
    if (startsWith(path, prefix)) ms = std::max(ms, value);
  return ms;
}

std::optional<StatusRule> Faults::statusFor(const std::string& path) {
  std::lock_guard lock{mutex_};
  // The earliest rule wins, not the longest prefix: a rule for /api/v1 set first hides a later one
  // for /api/v1/items.
  for (const auto& rule : statuses_)
    if (startsWith(path, rule.prefix)) return rule;
  return std::nullopt;
}

// With no fnmatch flags, * also matches slashes. The first matching glob supplies the error text.
std::optional<std::string> Faults::refusalFor(const std::string& op) {
  std::lock_guard lock{mutex_};
  for (const auto& [glob, error] : refusals_)
    if (fnmatch(glob.c_str(), op.c_str(), 0) == 0) return error;
  return std::nullopt;
}

bool Faults::matches(const std::vector<std::string>& prefixes, const std::string& path) {
  std::lock_guard lock{mutex_};
  // Matching is by characters, not path segments, so /api/v1/item also covers /api/v1/items.
  // Callers pass the list by reference, so it is first read here, under the lock.
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const auto& prefix) { return startsWith(path, prefix); });
}

bool Faults::hangs(const std::string& path) { return matches(hangs_, path); }
bool Faults::drops(const std::string& path) { return matches(drops_, path); }
bool Faults::stalls(const std::string& path) { return matches(stalls_, path); }

void Faults::holdUntilReleased() {
  std::unique_lock lock{mutex_};
  // Remembering the generation ties the wait to the next release: an earlier clear does not let
  // this request through, and one that wakes late still sees that the number has changed.
  const std::uint64_t start = generation_;
  released_.wait(lock, [&] { return stopping_ || generation_ != start; });
}

void Faults::countApplied(const std::string& requestId) {
  std::lock_guard lock{mutex_};
  // A new id starts from zero, so a value of 2 means that the same request id was counted twice.
  ++applied_[requestId];
}

json Faults::counters() {
  std::lock_guard lock{mutex_};
  json applied = json::object();
  for (const auto& [id, n] : applied_) applied[id] = n;
  return json{{"applied", applied},
              {"pushRequests", pushRequests_.load()},
              {"pullRequests", pullRequests_.load()},
              {"stalledAnswers", stalledAnswers_.load()},
              {"endlessStreaming", endlessStreaming_.load()}};
}

void installFaultHooks(httplib::Server& server, Faults& faults) {
  server.set_pre_routing_handler([&faults](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!startsWith(req.path, API)) return R::Unhandled;
    // Waits happen here, on the request's own thread, never on the store's.
    if (const int ms = faults.latencyFor(req.path); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds{ms});
    if (faults.hangs(req.path)) {
      faults.holdUntilReleased();
      // Released by a stop: answer nothing useful; released by a clear: carry on.
      if (faults.hangs(req.path)) {
        sendError(res, 503, "The service is stopping.");
        return R::Handled;
      }
    }
    if (faults.drops(req.path)) {
      // Promise a long body, send the start of it, then fail the write so the connection closes.
      res.set_content_provider(
          4096, "application/json",
          [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("{\"partial\": ", 12);
            return false;
          });
      return R::Handled;
    }
    if (const auto how = faults.endlessFor(req.path)) {
      streamWithoutEnd(res, faults, req.path, *how);
      return R::Handled;
    }
    if (auto rule = faults.statusFor(pathAndQuery(req))) {
      res.status = rule->status;
      res.set_header("X-Standin-Fault", "status");
      if (rule->status != 204 && rule->status != 304)
        res.set_content(rule->body, rule->contentType.empty() ? "application/json" : rule->contentType);
      return R::Handled;
    }
    return R::Unhandled;
  });
  // A stall lets the route run (a push is applied), then sends the headers
  // and the first half of its answer and holds the rest until a clear, when
  // the connection is closed.
  server.set_post_routing_handler([&faults](const httplib::Request& req, httplib::Response& res) {
    if (!startsWith(req.path, API) || !faults.stalls(req.path)) return;
    auto body = std::make_shared<std::string>(std::move(res.body));
    std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    res.headers.erase("Content-Type");
    res.set_content_provider(body->size(), type.empty() ? "application/json" : type,
                             [body, &faults](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0 && body->size() > 1) return sink.write(body->data(), body->size() / 2);
                               faults.countStall();
                               faults.holdUntilReleased();
                               return false;
                             });
  });
}

void registerAdmin(httplib::Server& server, Ctx ctx, const std::string& adminKey) {
  auto guard = [adminKey](const httplib::Request& req, httplib::Response& res) {
    const bool loopback = req.remote_addr == "127.0.0.1" || req.remote_addr == "::1" ||
                          req.remote_addr == "::ffff:127.0.0.1";
    if (!loopback) {
      sendError(res, 403, "Admin controls answer only on loopback.");
      return false;
    }
    if (!req.has_header("X-Admin-Key") || !secretEquals(req.get_header_value("X-Admin-Key"), adminKey)) {
      sendError(res, 401, "A valid X-Admin-Key is required.");
      return false;
    }
    return true;
  };
  using Body = std::function<json(const json&)>;
  auto route = [&server, guard](const std::string& method, const std::string& path, Body body) {
    httplib::Server::Handler handler = [guard, body](const httplib::Request& req, httplib::Response& res) {
      if (!guard(req, res)) return;
      try {
        json in = req.body.empty() ? json::object() : parseBounded(req.body);
        if (!in.is_object()) throw ApiError{400, "The request body must be a JSON object."};
        sendJson(res, 200, body(in));
      } catch (const ApiError& e) {
        sendError(res, e.status(), e.what());
      } catch (const std::exception& e) {
        sendError(res, 400, e.what());
      }
    };
    if (method == "GET")
      server.Get(path, handler);
    else
      server.Post(path, handler);
  };
  Faults& f = ctx.faults;
  const json ok = {{"ok", true}};
  route("POST", "/__admin/latency", [&f, ok](const json& in) {
    f.setLatency(requireText(in, "path"), static_cast<int>(requireNumber(in, "ms")));
    return ok;
  });
  route("POST", "/__admin/health", [&f, ok](const json& in) {
    if (!in.contains("up") || !in["up"].is_boolean()) throw ApiError{400, "The field up must be true or false."};
    f.setHealth(in["up"].get<bool>());
    return ok;
  });
  route("POST", "/__admin/status", [&f, ok](const json& in) {
    const int status = static_cast<int>(requireNumber(in, "status"));
    if (status < 100 || status > 599) throw ApiError{400, "The status must be an HTTP status."};
    f.setStatus(StatusRule{requireText(in, "path"), status, optText(in, "body").value_or(""),
                           optText(in, "contentType").value_or("application/json")});
    return ok;
  });
  route("POST", "/__admin/refuse-ops", [&f, ok](const json& in) {
    f.setRefusal(requireText(in, "op"), optText(in, "error").value_or("Refused by the stand-in."));
    return ok;
  });
  route("POST", "/__admin/hang", [&f, ok](const json& in) {
    f.addHang(requireText(in, "path"));
    return ok;
  });
  route("POST", "/__admin/drop", [&f, ok](const json& in) {
    f.addDrop(requireText(in, "path"));
    return ok;
  });
  route("POST", "/__admin/stall", [&f, ok](const json& in) {
    f.addStall(requireText(in, "path"));
    return ok;
  });
  route("POST", "/__admin/endless", [&f, ok](const json& in) {
    Faults::Endless how;
    if (in.contains("status")) how.status = static_cast<int>(requireNumber(in, "status"));
    if (how.status < 200 || how.status > 599 || how.status == 204 || how.status == 304)
      throw ApiError{400, "The status must be an HTTP status that carries a body."};
    const auto declare = in.find("declareLength");
    if (declare != in.end() && !declare->is_boolean())
      throw ApiError{400, "The field declareLength must be true or false."};
    how.declareLength = declare != in.end() && declare->get<bool>();
    f.addEndless(requireText(in, "path"), how);
    return ok;
  });
  route("POST", "/__admin/reset-device", [&f, ok](const json& in) {
    f.resetDevice(requireText(in, "deviceId"));
    return ok;
  });
  Store& store = ctx.store;
  route("GET", "/__admin/counters", [&f, &store](const json&) {
    json out = f.counters();
    // Bills and challans kept despite a stock shortfall or an unknown serial, for a person to sort out.
    out["syncConflicts"] = store.run([](SqliteConnection& db) {
      return db.getFirst("SELECT count(*) AS n FROM sync_conflicts;")->integer("n").value_or(0);
    });
    return out;
  });
  // The mail the service was asked to send, oldest first.
  route("GET", "/__admin/emails", [&store](const json&) {
    return store.run([](SqliteConnection& db) {
      json out = json::array();
      for (const Row& r :
           db.getAll("SELECT company_id, type, doc_id, to_address, sent_at FROM sent_emails ORDER BY id;"))
        out.push_back({{"companyId", *r.text("company_id")},
                       {"type", *r.text("type")},
                       {"id", *r.text("doc_id")},
                       {"to", *r.text("to_address")},
                       {"at", *r.text("sent_at")}});
      return out;
    });
  });
  route("POST", "/__admin/release", [&store, ok](const json& in) {
    setReleaseVersion(store, requireText(in, "version"));
    return ok;
  });
  route("POST", "/__admin/clear", [&f, ok](const json&) {
    f.clear();
    return ok;
  });
}

}  // namespace kovo::standin
