// The service's web side as the till's window meets it: the /native hand-over
// that turns a token into a session cookie, plain pages for the web modules
// (no navigation when framed), the full app, the download page, the release
// manifest, a stand-in checkout and a test page that asks the till to open it.
#include <regex>

#include "core/app/json_bounds.h"
#include "service/standin.h"

namespace kovo::standin {

namespace {

constexpr const char* COOKIE = "kovo_session";
constexpr const char* RELEASE_KEY = "release.windows";

std::string escapeHtml(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The caller's name and company from the session cookie, when it holds one.
std::optional<std::pair<std::string, std::string>> whoIsSignedIn(Store& store, const httplib::Request& req) {
  try {
    const Caller caller = authenticate(store, req);
    auto company = store.run([&](SqliteConnection& db) {
      return db.getFirst("SELECT name FROM companies WHERE id = ?;", {caller.companyId});
    });
    return std::pair{caller.name, company ? company->text("name").value_or("") : ""};
  } catch (const ApiError&) {
    return std::nullopt;
  }
}

const char* STYLE = R"(<style>
body{font:15px/1.5 system-ui,sans-serif;margin:0;color:#1d2330;background:#f6f7f9}
nav{background:#1d2330;color:#fff;padding:10px 18px}nav a{color:#cfe1ff;margin-right:14px}
main{padding:24px}.framed nav{display:none}.who{color:#556}
</style>
<script>if (window.top !== window.self) document.documentElement.classList.add('framed');</script>)";

std::string page(const std::string& title, const std::string& body, const std::optional<std::pair<std::string, std::string>>& who) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
                     " \xE2\x80\x94 Kovo</title>" + STYLE + "</head><body>";
  html += "<nav><a href=\"/dashboard\">Dashboard</a><a href=\"/reports\">Reports</a><a href=\"/setup\">Setup</a></nav><main>";
  html += body;
  html += "<p class=\"who\" id=\"who\">";
  html += who ? "Signed in as " + escapeHtml(who->first) + " (" + escapeHtml(who->second) + ")" : std::string{"Not signed in"};
  html += "</p></main></body></html>";
  return html;
}

void sendHtml(httplib::Response& res, const std::string& html) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, "text/html; charset=utf-8");
}

// The hand-over page: reads the token from the fragment (never sent to the
// server), strips it from the address, trades it for the session cookie and
// moves on to the page asked for — only ever a path on this origin.
const char* NATIVE_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>Opening…</title></head>
<body><p>Opening…</p><script>
(async () => {
  const fragment = new URLSearchParams(location.hash.slice(1));
  const token = fragment.get('nt');
  history.replaceState(null, '', location.pathname + location.search);
  const asked = new URLSearchParams(location.search).get('next') || '/dashboard';
  const next = /^\/(?![\/\\])/.test(asked) ? asked : '/dashboard';
  if (token) {
    await fetch('/native/session', {method: 'POST', credentials: 'same-origin',
      headers: {'Content-Type': 'application/json'}, body: JSON.stringify({token})}).catch(() => {});
  }
  location.replace(next);
})();
</script></body></html>)";

// Asks the window that frames it for the stand-in checkout, as the web app's
// billing page does, and shows the till's reply.
const char* CHECKOUT_REQUEST_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>Upgrade — Kovo</title></head>
<body><main><h1>Upgrade</h1><button id="pay">Pay now</button><p id="reply">No reply yet</p></main><script>
const url = new URLSearchParams(location.search).get('url') || (location.origin + '/checkout/demo');
window.addEventListener('message', (e) => {
  if (e.data && e.data.type === 'kovo:open-window:ok') document.getElementById('reply').textContent = 'Checkout opened';
});
document.getElementById('pay').addEventListener('click', () => {
  window.parent.postMessage({type: 'kovo:open-window', url}, '*');
});
</script></body></html>)";

std::string titleFromPath(const std::string& path) {
  std::string last = path.substr(path.find_last_of('/') + 1);
  if (last.empty()) last = "home";
  for (char& c : last)
    if (c == '-' || c == '_') c = ' ';
  last[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(last[0])));
  return last;
}

}  // namespace

void registerPages(httplib::Server& server, Api& api, const std::string& version) {
  Store& store = api.ctx().store;

  server.Get("/native", [](const httplib::Request&, httplib::Response& res) { sendHtml(res, NATIVE_PAGE); });
  server.Post("/native/session", [&store](const httplib::Request& req, httplib::Response& res) {
    // JSON only: a form post from another site cannot send this without a preflight.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
      return sendError(res, 415, "Send the token as JSON.");
    const json body = parseBounded(req.body);
    const std::string token = body.is_object() && body.contains("token") && body["token"].is_string()
                                  ? body["token"].get<std::string>()
                                  : "";
    httplib::Request asBearer;
    asBearer.set_header("Authorization", "Bearer " + token);
    try {
      authenticate(store, asBearer);
    } catch (const ApiError& e) {
      return sendError(res, e.status(), e.what());
    }
    res.set_header("Set-Cookie", std::string{COOKIE} + "=" + token + "; Path=/; HttpOnly; SameSite=Lax");
    sendJson(res, 200, json{{"ok", true}});
  });

  // The version the manifest offers; the admin control moves it for tests.
  api.publicGet("/app-releases", [&store, version](const httplib::Request& req, httplib::Response& res, const json&) {
    const std::string current =
        store.run([](SqliteConnection& db) { return getMeta(db, RELEASE_KEY); }).value_or(version);
    // Read by the till's document with its own request, from its own origin.
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Cache-Control", "no-store");
    const std::string host = req.get_header_value("Host");
    return json{{"windows", {{"version", current}, {"url", "http://" + host + "/get/windows"}}}};
  });

  server.Get("/get/windows", [&store, version](const httplib::Request& req, httplib::Response& res) {
    const std::string current =
        store.run([](SqliteConnection& db) { return getMeta(db, RELEASE_KEY); }).value_or(version);
    sendHtml(res, page("Download Kovo", "<h1>Kovo for Windows " + escapeHtml(current) +
                                            "</h1><p>The installer keeps your data and your queue.</p>",
                       whoIsSignedIn(store, req)));
  });
  server.Get("/checkout/.*", [](const httplib::Request& req, httplib::Response& res) {
    sendHtml(res, page("Pay", "<h1>Pay \xE2\x80\x94 Velmar Central</h1><p>" + escapeHtml(req.path) + "</p>", std::nullopt));
  });
  server.Get("/test/checkout-request", [](const httplib::Request&, httplib::Response& res) {
    sendHtml(res, CHECKOUT_REQUEST_PAGE);
  });
  // Every other page of the web app: a plain page named after its path.
  server.Get(R"(/(?!api/|__admin/).*)", [&store](const httplib::Request& req, httplib::Response& res) {
    const std::string title = req.path == "/dashboard" ? "Dashboard" : titleFromPath(req.path);
    std::string query;
    if (const auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q);
    sendHtml(res, page(title,
                       "<h1>" + escapeHtml(title) + "</h1><p>Page <code id=\"path\">" + escapeHtml(req.path + query) +
                           "</code> of the web app.</p>",
                       whoIsSignedIn(store, req)));
  });
}

void setReleaseVersion(Store& store, const std::string& version) {
  store.run([&](SqliteConnection& db) {
    setMeta(db, RELEASE_KEY, version);
    return 0;
  });
}

}  // namespace kovo::standin
