#include "store.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>

#include "crypto.hpp"
#include "clock.hpp"

namespace orvane::service {

std::string iso8601(std::int64_t epoch_ms) {
  std::time_t secs = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(epoch_ms % 1000));
  return buf;
}

namespace {

const char* kSchema = R"SQL(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL UNIQUE,
  display_name TEXT,
  avatar_url TEXT,
  created_at_ms INTEGER NOT NULL,
  last_login_at_ms INTEGER NOT NULL DEFAULT 0,
  login_count INTEGER NOT NULL DEFAULT 0,
  approved INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS sign_in_codes (
  code_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  code_challenge TEXT NOT NULL,
  expires_at_ms INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS access_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS web_sessions (
  session_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS businesses (
  code TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  can_read_funds INTEGER NOT NULL,
  can_update_funds INTEGER NOT NULL,
  sort_order INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS funds (
  business_code TEXT NOT NULL REFERENCES businesses(code) ON DELETE CASCADE,
  fund_id TEXT NOT NULL,
  fund_name TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  status TEXT NOT NULL,
  details TEXT NOT NULL,
  can_update INTEGER NOT NULL DEFAULT 1,
  seq INTEGER NOT NULL,
  PRIMARY KEY (business_code, fund_id));
CREATE INDEX IF NOT EXISTS funds_by_business ON funds (business_code, seq);
CREATE TABLE IF NOT EXISTS class_connections (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  class_username TEXT,
  connected_at_ms INTEGER NOT NULL,
  expires_at_ms INTEGER NOT NULL,
  expired INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS oauth_grants (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  business_code TEXT NOT NULL REFERENCES businesses(code) ON DELETE CASCADE,
  granted_at_ms INTEGER NOT NULL,
  last_refreshed_at_ms INTEGER,
  next_refresh_at_ms INTEGER,
  reconnect_required INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, business_code));
CREATE TABLE IF NOT EXISTS business_context (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  business_code TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS oauth_requests (
  request_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  return_to TEXT NOT NULL,
  expires_at_ms INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
)SQL";

// A prepared statement with positional binding; finalised on scope exit.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) st_ = nullptr;
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return st_ != nullptr; }
  Stmt& bind(int i, std::int64_t v) { sqlite3_bind_int64(st_, i, v); return *this; }
  Stmt& bind(int i, int v) { sqlite3_bind_int64(st_, i, v); return *this; }
  Stmt& bind(int i, bool v) { sqlite3_bind_int(st_, i, v ? 1 : 0); return *this; }
  Stmt& bind(int i, const std::string& v) {
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, const std::optional<std::string>& v) {
    if (v) return bind(i, *v);
    sqlite3_bind_null(st_, i);
    return *this;
  }
  Stmt& bind(int i, const std::optional<std::int64_t>& v) {
    if (v) return bind(i, *v);
    sqlite3_bind_null(st_, i);
    return *this;
  }
  // Answers true while a row is available.
  bool row() { return st_ && sqlite3_step(st_) == SQLITE_ROW; }
  Result<void> run() {
    if (!st_) return fail(std::string("SQL prepare failed: ") + sqlite3_errmsg(db_));
    const int rc = sqlite3_step(st_);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
      return fail(std::string("SQL step failed: ") + sqlite3_errmsg(db_));
    return {};
  }
  void reset() { sqlite3_reset(st_); sqlite3_clear_bindings(st_); }
  std::int64_t i64(int c) { return sqlite3_column_int64(st_, c); }
  bool boolean(int c) { return sqlite3_column_int64(st_, c) != 0; }
  bool null(int c) { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
  std::string text(int c) {
    auto p = sqlite3_column_text(st_, c);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(st_, c)))
             : std::string();
  }
  std::optional<std::string> opt_text(int c) {
    if (null(c)) return std::nullopt;
    return text(c);
  }
  std::optional<std::int64_t> opt_i64(int c) {
    if (null(c)) return std::nullopt;
    return i64(c);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

constexpr const char* kUserColumns =
    "id, public_id, email, display_name, avatar_url, created_at_ms, last_login_at_ms, "
    "login_count, approved";

User read_user(Stmt& s) {
  User u;
  u.id = s.i64(0);
  u.public_id = s.text(1);
  u.email = s.text(2);
  u.display_name = s.opt_text(3);
  u.avatar_url = s.opt_text(4);
  u.created_at_ms = s.i64(5);
  u.last_login_at_ms = s.i64(6);
  u.login_count = s.i64(7);
  u.approved = s.boolean(8);
  return u;
}

}  // namespace

using Lock = std::lock_guard<std::recursive_mutex>;

Result<std::unique_ptr<Store>> Store::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return fail("Could not open database " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db, 5000);
  std::unique_ptr<Store> store(new Store(db));
  if (auto r = store->migrate(); !r) return fail(r.error());
  return store;
}

Store::~Store() { sqlite3_close(db_); }

Result<void> Store::migrate() {
  Lock lock(mu_);
  char* err = nullptr;
  sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr,
               nullptr);
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    return fail("Could not create the database schema: " + msg);
  }
  return {};
}

Result<void> Store::transaction(const std::function<Result<void>()>& fn) {
  Lock lock(mu_);
  if (auto r = Stmt(db_, "BEGIN IMMEDIATE").run(); !r) return r;
  auto r = fn();
  if (!r) {
    (void)Stmt(db_, "ROLLBACK").run();
    return r;
  }
  return Stmt(db_, "COMMIT").run();
}

// --- settings ---

std::optional<std::string> Store::setting(const std::string& key) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT value FROM settings WHERE key = ?");
  s.bind(1, key);
  if (s.row()) return s.text(0);
  return std::nullopt;
}

Result<void> Store::set_setting(const std::string& key, const std::string& value) {
  Lock lock(mu_);
  Stmt s(db_, "INSERT INTO settings (key, value) VALUES (?, ?) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  s.bind(1, key).bind(2, value);
  return s.run();
}

// --- users ---

Result<User> Store::find_or_create_user(const std::string& email, std::int64_t now_ms) {
  Lock lock(mu_);
  if (auto u = user_by_email(email)) return *u;
  Stmt s(db_, "INSERT INTO users (public_id, email, created_at_ms) VALUES (?, ?, ?)");
  s.bind(1, "usr_" + random_token(12)).bind(2, email).bind(3, now_ms);
  if (auto r = s.run(); !r) return fail(r.error());
  if (auto u = user_by_email(email)) return *u;
  return fail("user was not created");
}

std::optional<User> Store::user_by_id(std::int64_t id) {
  Lock lock(mu_);
  Stmt s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?").c_str());
  s.bind(1, id);
  if (s.row()) return read_user(s);
  return std::nullopt;
}

std::optional<User> Store::user_by_email(const std::string& email) {
  Lock lock(mu_);
  Stmt s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ?").c_str());
  s.bind(1, email);
  if (s.row()) return read_user(s);
  return std::nullopt;
}

std::optional<User> Store::user_by_public_id(const std::string& public_id) {
  Lock lock(mu_);
  Stmt s(db_,
         (std::string("SELECT ") + kUserColumns + " FROM users WHERE public_id = ?").c_str());
  s.bind(1, public_id);
  if (s.row()) return read_user(s);
  return std::nullopt;
}

Result<void> Store::update_user_profile(std::int64_t id,
                                        const std::optional<std::string>& display_name,
                                        const std::optional<std::string>& avatar_url) {
  Lock lock(mu_);
  Stmt s(db_, "UPDATE users SET display_name = ?, avatar_url = ? WHERE id = ?");
  s.bind(1, display_name).bind(2, avatar_url).bind(3, id);
  return s.run();
}

Result<void> Store::record_login(std::int64_t id, std::int64_t now_ms) {
  Lock lock(mu_);
  Stmt s(db_, "UPDATE users SET last_login_at_ms = ?, login_count = login_count + 1 WHERE id = ?");
  s.bind(1, now_ms).bind(2, id);
  return s.run();
}

Result<void> Store::delete_user(std::int64_t id) {
  Lock lock(mu_);
  Stmt s(db_, "DELETE FROM users WHERE id = ?");
  s.bind(1, id);
  return s.run();
}

Result<int> Store::set_approved(const std::optional<std::string>& email, bool approved) {
  Lock lock(mu_);
  Stmt s(db_, "UPDATE users SET approved = ? WHERE ?2 IS NULL OR email = ?2");
  s.bind(1, approved).bind(2, email);
  if (auto r = s.run(); !r) return fail(r.error());
  return sqlite3_changes(db_);
}

// --- codes, tokens, browser sessions ---

Result<void> Store::insert_code(const std::string& code_hash, std::int64_t user_id,
                                const std::string& code_challenge, std::int64_t expires_at_ms) {
  Lock lock(mu_);
  Stmt s(db_, "INSERT INTO sign_in_codes (code_hash, user_id, code_challenge, expires_at_ms) "
              "VALUES (?, ?, ?, ?)");
  s.bind(1, code_hash).bind(2, user_id).bind(3, code_challenge).bind(4, expires_at_ms);
  return s.run();
}

std::optional<SignInCode> Store::consume_code(const std::string& code_hash) {
  Lock lock(mu_);
  Stmt mark(db_, "UPDATE sign_in_codes SET used = 1 WHERE code_hash = ? AND used = 0");
  mark.bind(1, code_hash);
  if (!mark.run() || sqlite3_changes(db_) != 1) return std::nullopt;
  Stmt s(db_,
         "SELECT user_id, code_challenge, expires_at_ms FROM sign_in_codes WHERE code_hash = ?");
  s.bind(1, code_hash);
  if (!s.row()) return std::nullopt;
  return SignInCode{s.i64(0), s.text(1), s.i64(2)};
}

Result<void> Store::insert_token(const std::string& token_hash, std::int64_t user_id,
                                 std::int64_t expires_at_ms) {
  Lock lock(mu_);
  Stmt s(db_, "INSERT INTO access_tokens (token_hash, user_id, expires_at_ms) VALUES (?, ?, ?)");
  s.bind(1, token_hash).bind(2, user_id).bind(3, expires_at_ms);
  return s.run();
}

std::optional<std::int64_t> Store::user_for_token(const std::string& token_hash,
                                                  std::int64_t now_ms) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT user_id FROM access_tokens WHERE token_hash = ? AND expires_at_ms > ?");
  s.bind(1, token_hash).bind(2, now_ms);
  if (s.row()) return s.i64(0);
  return std::nullopt;
}

Result<void> Store::insert_web_session(const std::string& hash, std::int64_t user_id,
                                       std::int64_t expires_at_ms) {
  Lock lock(mu_);
  Stmt s(db_, "INSERT INTO web_sessions (session_hash, user_id, expires_at_ms) VALUES (?, ?, ?)");
  s.bind(1, hash).bind(2, user_id).bind(3, expires_at_ms);
  return s.run();
}

std::optional<std::int64_t> Store::user_for_web_session(const std::string& hash,
                                                        std::int64_t now_ms) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT user_id FROM web_sessions WHERE session_hash = ? AND expires_at_ms > ?");
  s.bind(1, hash).bind(2, now_ms);
  if (s.row()) return s.i64(0);
  return std::nullopt;
}

Result<void> Store::delete_web_session(const std::string& hash) {
  Lock lock(mu_);
  Stmt s(db_, "DELETE FROM web_sessions WHERE session_hash = ?");
  s.bind(1, hash);
  return s.run();
}

// --- businesses and funds ---

Result<void> Store::insert_business(const Business& b, int sort_order) {
  Lock lock(mu_);
  Stmt s(db_, "INSERT OR REPLACE INTO businesses (code, name, can_read_funds, can_update_funds, "
              "sort_order) VALUES (?, ?, ?, ?, ?)");
  s.bind(1, b.code).bind(2, b.name).bind(3, b.can_read_funds).bind(4, b.can_update_funds)
      .bind(5, sort_order);
  return s.run();
}

Result<void> Store::insert_funds(const std::vector<FundSeed>& funds) {
  Lock lock(mu_);
  Stmt s(db_, "INSERT OR REPLACE INTO funds (business_code, fund_id, fund_name, entity_type, "
              "status, details, can_update, seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  int seq = 0;
  for (const auto& f : funds) {
    s.reset();
    s.bind(1, f.business_code).bind(2, f.fund.summary.fund_id).bind(3, f.fund.summary.fund_name)
        .bind(4, f.fund.summary.entity_type).bind(5, f.fund.summary.status)
        .bind(6, f.fund.details_json).bind(7, f.fund.can_update).bind(8, seq++);
    if (auto r = s.run(); !r) return r;
  }
  return {};
}

std::vector<Business> Store::businesses() {
  Lock lock(mu_);
  Stmt s(db_, "SELECT code, name, can_read_funds, can_update_funds FROM businesses "
              "ORDER BY sort_order, code");
  std::vector<Business> out;
  while (s.row()) out.push_back({s.text(0), s.text(1), s.boolean(2), s.boolean(3)});
  return out;
}

std::optional<Business> Store::business(const std::string& code) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT code, name, can_read_funds, can_update_funds FROM businesses WHERE code = ?");
  s.bind(1, code);
  if (s.row()) return Business{s.text(0), s.text(1), s.boolean(2), s.boolean(3)};
  return std::nullopt;
}

std::vector<FundSummary> Store::funds(const std::string& business_code) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT fund_id, fund_name, entity_type, status FROM funds "
              "WHERE business_code = ? ORDER BY seq");
  s.bind(1, business_code);
  std::vector<FundSummary> out;
  while (s.row()) out.push_back({s.text(0), s.text(1), s.text(2), s.text(3)});
  return out;
}

std::optional<Fund> Store::fund(const std::string& business_code, const std::string& fund_id) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT fund_id, fund_name, entity_type, status, details, can_update FROM funds "
              "WHERE business_code = ? AND fund_id = ?");
  s.bind(1, business_code).bind(2, fund_id);
  if (!s.row()) return std::nullopt;
  return Fund{{s.text(0), s.text(1), s.text(2), s.text(3)}, s.text(4), s.boolean(5)};
}

Result<void> Store::update_fund(const std::string& business_code, const std::string& fund_id,
                                const std::string& fund_name, const std::string& details_json) {
  Lock lock(mu_);
  Stmt s(db_, "UPDATE funds SET fund_name = ?, details = ? WHERE business_code = ? AND fund_id = ?");
  s.bind(1, fund_name).bind(2, details_json).bind(3, business_code).bind(4, fund_id);
  return s.run();
}

// --- Class connection ---

std::optional<ClassConnectionRow> Store::connection(std::int64_t user_id) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT kind, class_username, connected_at_ms, expires_at_ms, expired "
              "FROM class_connections WHERE user_id = ?");
  s.bind(1, user_id);
  if (!s.row()) return std::nullopt;
  return ClassConnectionRow{s.text(0), s.opt_text(1), s.i64(2), s.i64(3), s.boolean(4)};
}

Result<void> Store::set_password_connection(std::int64_t user_id, const std::string& username,
                                            std::int64_t now_ms, std::int64_t expires_at_ms) {
  Lock lock(mu_);
  Stmt s(db_, "INSERT INTO class_connections (user_id, kind, class_username, connected_at_ms, "
              "expires_at_ms, expired) VALUES (?, 'password', ?, ?, ?, 0) "
              "ON CONFLICT(user_id) DO UPDATE SET kind = 'password', "
              "class_username = excluded.class_username, connected_at_ms = excluded.connected_at_ms, "
              "expires_at_ms = excluded.expires_at_ms, expired = 0");
  s.bind(1, user_id).bind(2, username).bind(3, now_ms).bind(4, expires_at_ms);
  return s.run();
}

Result<void> Store::add_grant(std::int64_t user_id, const std::string& business_code,
                              std::int64_t now_ms, std::int64_t connection_expires_at_ms,
                              std::int64_t next_refresh_at_ms) {
  Lock lock(mu_);
  return transaction([&]() -> Result<void> {
    // An OAuth connection is renewed by a new grant. A live password connection stays (it
    // already gives every business); an expired one is replaced by an OAuth connection.
    Stmt c(db_, "INSERT INTO class_connections (user_id, kind, class_username, connected_at_ms, "
                "expires_at_ms, expired) VALUES (?1, 'oauth', NULL, ?2, ?3, 0) "
                "ON CONFLICT(user_id) DO UPDATE SET "
                "connected_at_ms = CASE WHEN kind = 'oauth' THEN connected_at_ms "
                "ELSE excluded.connected_at_ms END, "
                "kind = 'oauth', class_username = NULL, "
                "expires_at_ms = excluded.expires_at_ms, expired = 0 "
                "WHERE kind = 'oauth' OR expired = 1 OR expires_at_ms <= ?2");
    c.bind(1, user_id).bind(2, now_ms).bind(3, connection_expires_at_ms);
    if (auto r = c.run(); !r) return r;
    Stmt g(db_, "INSERT INTO oauth_grants (user_id, business_code, granted_at_ms, "
                "last_refreshed_at_ms, next_refresh_at_ms, reconnect_required) "
                "VALUES (?, ?, ?, NULL, ?, 0) ON CONFLICT(user_id, business_code) DO UPDATE SET "
                "granted_at_ms = excluded.granted_at_ms, last_refreshed_at_ms = NULL, "
                "next_refresh_at_ms = excluded.next_refresh_at_ms, reconnect_required = 0");
    g.bind(1, user_id).bind(2, business_code).bind(3, now_ms).bind(4, next_refresh_at_ms);
    if (auto r = g.run(); !r) return r;
    return set_business_context(user_id, business_code);
  });
}

Result<void> Store::delete_connection(std::int64_t user_id) {
  Lock lock(mu_);
  return transaction([&]() -> Result<void> {
    for (const char* sql : {"DELETE FROM class_connections WHERE user_id = ?",
                            "DELETE FROM oauth_grants WHERE user_id = ?",
                            "DELETE FROM business_context WHERE user_id = ?"}) {
      Stmt s(db_, sql);
      s.bind(1, user_id);
      if (auto r = s.run(); !r) return r;
    }
    return {};
  });
}

std::vector<Grant> Store::grants(std::int64_t user_id) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT g.business_code, b.name, g.granted_at_ms, g.last_refreshed_at_ms, "
              "g.next_refresh_at_ms, g.reconnect_required FROM oauth_grants g "
              "JOIN businesses b ON b.code = g.business_code WHERE g.user_id = ? "
              "ORDER BY g.granted_at_ms, b.sort_order");
  s.bind(1, user_id);
  std::vector<Grant> out;
  while (s.row())
    out.push_back({s.text(0), s.text(1), s.i64(2), s.opt_i64(3), s.opt_i64(4), s.boolean(5)});
  return out;
}

Result<int> Store::expire_connections(const std::optional<std::string>& email) {
  Lock lock(mu_);
  Stmt s(db_, "UPDATE class_connections SET expired = 1 WHERE ?1 IS NULL OR user_id IN "
              "(SELECT id FROM users WHERE email = ?1)");
  s.bind(1, email);
  if (auto r = s.run(); !r) return fail(r.error());
  return sqlite3_changes(db_);
}

Result<int> Store::mark_grants_reconnect(const std::optional<std::string>& email,
                                         const std::vector<std::string>& business_codes) {
  Lock lock(mu_);
  int changed = 0;
  auto mark = [&](const std::optional<std::string>& code) -> Result<void> {
    Stmt s(db_, "UPDATE oauth_grants SET reconnect_required = 1 WHERE "
                "(?1 IS NULL OR user_id IN (SELECT id FROM users WHERE email = ?1)) AND "
                "(?2 IS NULL OR business_code = ?2)");
    s.bind(1, email).bind(2, code);
    if (auto r = s.run(); !r) return r;
    changed += sqlite3_changes(db_);
    return {};
  };
  if (business_codes.empty()) {
    if (auto r = mark(std::nullopt); !r) return fail(r.error());
  }
  for (const auto& code : business_codes)
    if (auto r = mark(code); !r) return fail(r.error());
  return changed;
}

std::optional<std::string> Store::business_context(std::int64_t user_id) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT business_code FROM business_context WHERE user_id = ?");
  s.bind(1, user_id);
  if (s.row()) return s.text(0);
  return std::nullopt;
}

Result<void> Store::set_business_context(std::int64_t user_id, const std::string& business_code) {
  Lock lock(mu_);
  Stmt s(db_, "INSERT INTO business_context (user_id, business_code) VALUES (?, ?) "
              "ON CONFLICT(user_id) DO UPDATE SET business_code = excluded.business_code");
  s.bind(1, user_id).bind(2, business_code);
  return s.run();
}

// --- OAuth consent requests ---

Result<void> Store::insert_oauth_request(const std::string& hash, std::int64_t user_id,
                                         const std::string& return_to,
                                         std::int64_t expires_at_ms) {
  Lock lock(mu_);
  Stmt s(db_, "INSERT INTO oauth_requests (request_hash, user_id, return_to, expires_at_ms) "
              "VALUES (?, ?, ?, ?)");
  s.bind(1, hash).bind(2, user_id).bind(3, return_to).bind(4, expires_at_ms);
  return s.run();
}

std::optional<OauthRequest> Store::oauth_request(const std::string& hash, std::int64_t now_ms) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT user_id, return_to, expires_at_ms FROM oauth_requests "
              "WHERE request_hash = ? AND used = 0 AND expires_at_ms > ?");
  s.bind(1, hash).bind(2, now_ms);
  if (s.row()) return OauthRequest{s.i64(0), s.text(1), s.i64(2)};
  return std::nullopt;
}

bool Store::consume_oauth_request(const std::string& hash) {
  Lock lock(mu_);
  Stmt s(db_, "UPDATE oauth_requests SET used = 1 WHERE request_hash = ? AND used = 0");
  s.bind(1, hash);
  return s.run() && sqlite3_changes(db_) == 1;
}

}  // namespace orvane::service
