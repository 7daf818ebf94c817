// Sign-in, sessions and the caller's own records: /auth/login, /auth/me, /company.
#include <sodium.h>

#include <algorithm>

#include "service/standin.h"

namespace kovo::standin {

namespace {

// Signs users in and ties later requests to them. Login checks the password, creates a random
// token and stores only its hash with an expiry; authenticate hashes the token a request presents
// and looks up that row to build the Caller. The login route is public, while /auth/me and
// /company receive a Caller and read the records it points to. Database work goes through
// store.run, with password hashing kept outside it.
constexpr int SESSION_DAYS = 30;
constexpr const char* COOKIE = "kovo_session";

// Interactive-strength Argon2id with a small memory cost: sign-in stays fast
// in tests while the stored form is still a salted, slow hash.
constexpr unsigned long long OPS_LIMIT = crypto_pwhash_OPSLIMIT_INTERACTIVE;
// Eight MiB, in bytes, needed for each hash in progress. Stored hashes carry their own limits, so
// changing this affects new hashes and leaves existing ones verifiable.
constexpr std::size_t MEM_LIMIT = 8u * 1024u * 1024u;

// The salt and cost limits are read from the hash string itself, so none are passed in.
bool verifyPassword(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Checked against when no user matches, so a wrong address costs the same time as a wrong password.
const std::string& decoyHash() {
  // Built on first use and then kept. Going through hashPassword gives it the same limits as new
  // password hashes, which keeps the two checks equally slow.
  static const std::string hash = hashPassword(randomId(""));
  return hash;
}

// Text made only of whitespace becomes empty, which lets callers test for a missing value with
// empty().
std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Walks the Cookie header pair by pair. In "a=1; kovo_session=xyz" the first pair ends at 3, the
// separators are skipped to 5, and the 13-character key matches there, leaving the three
// characters xyz.
std::optional<std::string> cookieToken(const httplib::Request& req) {
  const std::string cookies = req.get_header_value("Cookie");
  const std::string key = std::string{COOKIE} + "=";
  std::size_t pos = 0;
  while (pos < cookies.size()) {
    while (pos < cookies.size() && (cookies[pos] == ' ' || cookies[pos] == ';')) ++pos;
    // The last pair has no semicolon; find then returns npos, and min cuts that back to the end of
    // the header.
    const std::size_t end = std::min(cookies.find(';', pos), cookies.size());
    if (cookies.compare(pos, key.size(), key) == 0) return cookies.substr(pos + key.size(), end - pos - key.size());
    pos = end;
  }
  return std::nullopt;
}

}  // namespace

// The result is a printable string holding the algorithm, salt, limits and hash, so it can be
// stored in one column. Equal passwords give different strings because each call draws a new salt.
std::string hashPassword(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), OPS_LIMIT, MEM_LIMIT) != 0)
    throw std::runtime_error{"password hashing ran out of memory"};
  return out;
}

// A Bearer header takes precedence over the cookie, even when its token is blank; the cookie is
// read only if there is no such header. Throws a 401 ApiError when the token is missing, unknown
// or expired.
Caller authenticate(Store& store, const httplib::Request& req) {
  std::string token;
  const std::string header = req.get_header_value("Authorization");
  if (header.rfind("Bearer ", 0) == 0)
    token = trim(header.substr(7));
  else if (auto cookie = cookieToken(req))
    token = *cookie;
  if (token.empty()) throw ApiError{401, "Sign in to continue."};
  // Sessions are keyed by the token's hash, so this must be the same function that login uses when
  // it inserts the row.
  const std::string tokenHash = hashHex(token);
  auto row = store.run([&](SqliteConnection& db) {
    return db.getFirst(
        "SELECT s.expires_at, u.id, u.company_id, u.name, u.role FROM sessions s JOIN users u ON u.id = s.user_id "
        "WHERE s.token_hash = ?;",
        {tokenHash});
  });
  if (!row) throw ApiError{401, "Your session is not valid. Sign in again."};
  // The times are compared as text, which works only while both use the same ISO format and zone.
  // A missing expiry reads as empty, sorts before any time and so counts as expired.
  if (row->text("expires_at").value_or("") <= nowIso()) throw ApiError{401, "Your session has expired. Sign in again."};
  return Caller{*row->text("id"), *row->text("company_id"), *row->text("name"), *row->text("role")};
}

void registerAuth(Api& api) {
  Store& store = api.ctx().store;

  api.publicPost("/auth/login", [&store](const httplib::Request& req, httplib::Response& res, const json& body) {
    // Only the identifier is trimmed; spaces in a password are part of it.
    std::string identifier = trim(optText(body, "email").value_or(""));
    const std::string password = optText(body, "password").value_or("");
    if (identifier.empty() || password.empty()) throw ApiError{400, "Enter your e-mail or phone and your password."};
    const bool isEmail = identifier.find('@') != std::string::npos;
    // An @ selects the e-mail lookup, in lower case. Anything else is matched as a phone number
    // exactly as typed, apart from the trimming.
    if (isEmail) std::transform(identifier.begin(), identifier.end(), identifier.begin(), ::tolower);
    auto user = store.run([&](SqliteConnection& db) {
      return db.getFirst(
          std::string{"SELECT u.id, u.name, u.role, u.email, u.company_id, u.password_hash, c.name AS company_name "
                      "FROM users u JOIN companies c ON c.id = u.company_id WHERE "} +
              (isEmail ? "u.email = ?;" : "u.phone = ?;"),
          {identifier});
    });
    // The slow hash runs on this request's thread, not the store's.
    const bool ok = verifyPassword(user ? *user->text("password_hash") : decoyHash(), password) && user;
    // An unknown user and a wrong password get the same message. The hash check stands before the
    // user test in the condition above, so it runs in both cases; past this line user is known to
    // hold a row.
    if (!ok) throw ApiError{401, "The e-mail, phone or password is not right."};

    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    // 32 random bytes become 64 hex digits, plus one place for the terminating zero.
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    const std::string token = hex;
    const std::string expires = isoDaysFromNow(SESSION_DAYS);
    store.run([&](SqliteConnection& db) {
      // Expired sessions are swept at each successful login, so no separate clean-up is needed for
      // rows to go away.
      db.run("DELETE FROM sessions WHERE expires_at <= ?;", {nowIso()});
      db.run("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?);",
             {hashHex(token), *user->text("id"), nowIso(), expires});
    });
    json userJson = {{"id", *user->text("id")},
                     {"name", *user->text("name")},
                     {"email", user->text("email").value_or("")},
                     {"companyId", *user->text("company_id")},
                     {"companyName", *user->text("company_name")},
                     {"role", *user->text("role")}};
    // Only the native client may read the token; a browser gets it as an HttpOnly cookie.
    if (req.get_header_value("X-Client") == "native") return json{{"token", token}, {"user", userJson}, {"expiresAt", expires}};
    // Max-Age is 30 × 86400 = 2592000 seconds, the same span as the stored expiry, so cookie and
    // session run out together.
    res.set_header("Set-Cookie", std::string{COOKIE} + "=" + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" +
                                     std::to_string(SESSION_DAYS * 86400));
    return json{{"user", userJson}};
  });

  api.get("/auth/me", [&store](const httplib::Request&, httplib::Response&, const Caller& caller, const json&) {
    // Reads the user again because Caller lacks the e-mail, phone and company details returned
    // here.
    auto row = store.run([&](SqliteConnection& db) {
      return db.getFirst(
          "SELECT u.id, u.name, u.email, u.phone, u.role, c.id AS company_id, c.name AS company_name, c.state_code "
          "FROM users u JOIN companies c ON c.id = u.company_id WHERE u.id = ?;",
          {caller.userId});
    });
    if (!row) throw ApiError{401, "Your session is not valid. Sign in again."};
    json user = {{"id", *row->text("id")},         {"name", *row->text("name")},
                 {"email", row->text("email").value_or("")}, {"phone", row->text("phone").value_or("")},
                 {"role", *row->text("role")},     {"companyId", *row->text("company_id")}};
    // The user's fields appear both at the top level and under user. The company name and state
    // code are added to the copy, so they stay out of the nested object.
    json out = user;
    out["companyName"] = *row->text("company_name");
    out["companyStateCode"] = *row->text("state_code");
    out["user"] = user;
    return out;
  });

  api.get("/company", [&store](const httplib::Request&, httplib::Response&, const Caller& caller, const json&) {
    // The id comes from the session, not the request, so callers can reach only their own company.
    auto row = store.run([&](SqliteConnection& db) {
      return db.getFirst("SELECT id, name, gstin, state_code, state, address, city, phone, email FROM companies WHERE id = ?;",
                         {caller.companyId});
    });
    if (!row) throw ApiError{404, "The company was not found."};
    return json{{"id", *row->text("id")},
                {"name", *row->text("name")},
                {"gstin", row->text("gstin").value_or("")},
                {"stateCode", *row->text("state_code")},
                {"state", row->text("state").value_or("")},
                {"address", row->text("address").value_or("")},
                {"city", row->text("city").value_or("")},
                {"phone", row->text("phone").value_or("")},
                {"email", row->text("email").value_or("")}};
  });
}

}  // namespace kovo::standin
