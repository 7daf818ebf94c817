// JSON routes with one error shape, and the request readers every area uses.
#include <cstdio>

#include "core/app/json_bounds.h"
#include "core/net/query.h"
#include "service/standin.h"

namespace kovo::standin {

void sendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& message) {
  sendJson(res, status, json{{"error", message}});
}

// A request without a body counts as {}, so handlers can look up fields without a test of their
// own. A valid body of another kind, such as [] or 3, is refused, because the field readers below
// expect an object.
json parseBody(const httplib::Request& req) {
  if (req.body.empty()) return json::object();
  json body = parseBounded(req.body);
  if (body.is_discarded()) throw ApiError{400, "The request body is not valid JSON of a sane depth."};
  if (!body.is_object()) throw ApiError{400, "The request body must be a JSON object."};
  return body;
}

namespace {

template <class F>
void guarded(httplib::Response& res, F&& work) {
  // An ApiError carries a status and a text meant for the caller. Other exceptions are written to
  // stderr and answered with a fixed sentence, so internal details stay out of the response.
  try {
    work();
  } catch (const ApiError& e) {
    sendError(res, e.status(), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kovo-standin: internal error: %s\n", e.what());
    sendError(res, 500, "The service could not complete the request.");
  }
}

void addRoute(httplib::Server& server, const std::string& method, const std::string& path,
              httplib::Server::Handler handler) {
  // An unknown method throws while the routes are being registered, outside guarded, so the
  // mistake shows before any request is served.
  if (method == "GET")
    server.Get(path, std::move(handler));
  else if (method == "POST")
    server.Post(path, std::move(handler));
  else if (method == "PUT")
    server.Put(path, std::move(handler));
  else if (method == "PATCH")
    server.Patch(path, std::move(handler));
  else if (method == "DELETE")
    server.Delete(path, std::move(handler));
  else
    throw std::invalid_argument{"unsupported method " + method};
}

}  // namespace

void Api::add(const std::string& method, const std::string& path, JsonHandler handler) {
  addRoute(server_, method, std::string{API} + path,
           [ctx = ctx_, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
             guarded(res, [&] {
               // The caller is checked before the body is parsed, so a request that fails
               // authentication gets that error even when its JSON is broken.
               const Caller caller = authenticate(ctx.store, req);
               const json body = parseBody(req);
               json answer = handler(req, res, caller, body);
               // httplib starts a response at status -1, so -1 means the handler chose none. An
               // answer then gets 200 and a null gets 204; a status the handler did set, like the
               // upload's 201, is kept.
               if (!answer.is_null())
                 sendJson(res, res.status == -1 ? 200 : res.status, answer);
               else if (res.status == -1)
                 res.status = 204;
             });
           });
}

namespace {

// A name for Content-Disposition: the plain form keeps printable ASCII other
// than quotes and backslashes, and filename* carries the name as given.
std::string dispositionOf(const std::string& fileName) {
  std::string plain;
  // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative. Each
  // replaced byte gives one underscore, so "é.pdf" becomes "__.pdf", é being two bytes in UTF-8.
  for (const unsigned char c : fileName) plain += (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') ? '_' : char(c);
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + uriComponent(fileName);
}

}  // namespace

void Api::getBytes(const std::string& path, BytesHandler handler) {
  addRoute(server_, "GET", std::string{API} + path,
           [ctx = ctx_, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
             guarded(res, [&] {
               const Caller caller = authenticate(ctx.store, req);
               // The handler runs before any header is set, so an error it throws is sent as plain
               // JSON without a Content-Disposition.
               Bytes answer = handler(req, res, caller);
               if (answer.fileName) res.set_header("Content-Disposition", dispositionOf(*answer.fileName));
               res.status = 200;
               res.set_content(std::move(answer.content), answer.contentType);
             });
           });
}

void Api::addPublic(const std::string& method, const std::string& path, PublicHandler handler) {
  addRoute(server_, method, std::string{API} + path,
           [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
             // No authentication here, and the handler is given no Caller. A null answer adds
             // nothing, not even a 204: whatever the handler left in the response stands.
             guarded(res, [&] {
               const json body = parseBody(req);
               json answer = handler(req, res, body);
               if (!answer.is_null()) sendJson(res, res.status == -1 ? 200 : res.status, answer);
             });
           });
}

std::optional<std::string> optText(const json& body, const std::string& field) {
  auto it = body.find(field);
  // Absent and null both count as not given, while "" is returned as a value. Any other type is
  // refused, not converted.
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ApiError{400, "The field " + field + " must be text."};
  return it->get<std::string>();
}

std::string requireText(const json& body, const std::string& field) {
  auto value = optText(body, field);
  // Blank text is refused, but text that passes is returned with its outer spaces.
  if (!value || value->find_first_not_of(" \t\r\n") == std::string::npos)
    throw ApiError{400, "The field " + field + " is required."};
  return *value;
}

std::optional<double> optNumber(const json& body, const std::string& field) {
  auto it = body.find(field);
  if (it == body.end() || it->is_null()) return std::nullopt;
  // Whole and decimal numbers both pass; a number sent as text, like "5", does not.
  if (!it->is_number()) throw ApiError{400, "The field " + field + " must be a number."};
  return it->get<double>();
}

std::vector<std::string> segmentsAfter(const httplib::Request& req, const std::string& prefix) {
  // Split on the raw target and decoded afterwards, so an encoded slash stays inside its segment:
  // after the prefix "/invoices/", "INV%2F7/audit?x=1" gives "INV/7" and "audit".
  const std::string raw = req.target.substr(0, req.target.find('?'));
  std::vector<std::string> parts;
  // Another path gives no segments at all, but a path equal to the prefix gives one empty segment,
  // so callers have to test for both.
  if (raw.rfind(prefix, 0) != 0) return parts;
  std::size_t start = prefix.size();
  for (;;) {
    const auto slash = raw.find('/', start);
    // On the last segment slash is npos, and the huge length simply takes the rest. The false
    // keeps a plus sign as it is instead of turning it into a space.
    parts.push_back(httplib::detail::decode_url(raw.substr(start, slash - start), false));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

double requireNumber(const json& body, const std::string& field) {
  auto value = optNumber(body, field);
  // Only an absent or null field is refused; 0 is a valid number.
  if (!value) throw ApiError{400, "The field " + field + " is required."};
  return *value;
}

}  // namespace kovo::standin
