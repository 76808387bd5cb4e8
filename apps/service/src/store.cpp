/*
 * Opens the SQLite database, creates its tables and runs the queries for settings, users, sign-in
 * codes, access tokens and browser sessions. Each public operation takes the store's mutex,
 * prepares a statement for that call, binds, steps and copies the result out. The mutex is
 * recursive, so operations can call one another and can run inside transaction(), which holds it
 * throughout. Lookups answer nullopt when no row comes back, while writes return a Result.
 */
#include "store.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>

#include "clock.hpp"
#include "crypto.hpp"
#include "sql.hpp"

namespace orvane::service {

using sql::Lock;
using sql::Stmt;

// Formats milliseconds since 1970 as UTC: 1700000000123 gives 2023-11-14T22:13:20.123Z. gmtime_r
// fills a local struct, so threads can format at the same time, which gmtime's shared buffer would
// not allow.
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

// Run at each open. IF NOT EXISTS leaves a table that is already there as it is, so a column added
// here does not reach an existing database. SQLite applies foreign keys per connection, hence the
// first line; without it the cascades and references below would have no effect. Funds are keyed
// by business and id together, so two businesses may use the same fund id.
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
CREATE TABLE IF NOT EXISTS class_accounts (
  username TEXT PRIMARY KEY,
  password_hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS class_account_businesses (
  username TEXT NOT NULL REFERENCES class_accounts(username) ON DELETE CASCADE,
  business_code TEXT NOT NULL REFERENCES businesses(code) ON DELETE CASCADE,
  sort_order INTEGER NOT NULL,
  PRIMARY KEY (username, business_code));
CREATE INDEX IF NOT EXISTS account_businesses_in_order
  ON class_account_businesses (username, sort_order);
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

// read_user reads these by position, so a change to the order or the number of columns has to be
// made in both places.
constexpr const char* kUserColumns =
    "id, public_id, email, display_name, avatar_url, created_at_ms, last_login_at_ms, "
    "login_count, approved";

// Needs a statement that selected kUserColumns and stands on a row. Display name and avatar may be
// NULL and stay optional.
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

Result<std::unique_ptr<Store>> Store::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  // SQLite usually hands back a connection even when opening fails. The message is read from it
  // before it is closed; a null pointer means there was no memory for one, and closing null does
  // nothing.
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return fail("Could not open database " + path + ": " + msg);
  }
  // Waits up to five seconds for a lock held by another connection before a statement fails as
  // busy.
  sqlite3_busy_timeout(db, 5000);
  // From here the Store owns the connection, so a failed migrate closes it through the destructor.
  std::unique_ptr<Store> store(new Store(db));
  if (auto r = store->migrate(); !r) return fail(r.error());
  return store;
}

// Statements are local to the methods and finalised by then, as sqlite3_close refuses a connection
// with open ones.
Store::~Store() { sqlite3_close(db_); }

Result<void> Store::migrate() {
  Lock lock(mu_);
  char* err = nullptr;
  // With WAL, readers go on while a write is under way. The result is ignored on purpose of
  // continuing: a database that keeps another journal mode, such as one in memory, still opens.
  sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr,
               nullptr);
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied before sqlite3_free releases it.
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    return fail("Could not create the database schema: " + msg);
  }
  return {};
}

// Runs fn between BEGIN and COMMIT and rolls back when it returns an error. Holding the mutex
// throughout keeps other threads' statements out of the transaction, as they share this
// connection. fn must not call transaction again, because SQLite refuses a BEGIN inside a
// transaction.
Result<void> Store::transaction(const std::function<Result<void>()>& fn) {
  Lock lock(mu_);
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens before fn
  // has done any work.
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

// Inserts or overwrites in one statement, so callers need not know whether the key exists.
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
  // The match is exact, so addresses that differ in letter case are different users. The lock
  // spans lookup and insert, so two threads cannot both find the address missing.
  if (auto u = user_by_email(email)) return *u;
  Stmt s(db_, "INSERT INTO users (public_id, email, created_at_ms) VALUES (?, ?, ?)");
  s.bind(1, "usr_" + random_token(12)).bind(2, email).bind(3, now_ms);
  if (auto r = s.run(); !r) return fail(r.error());
  // Read back rather than built by hand, to pick up the id and the column defaults, such as
  // approved = 1 and a login count of 0.
  if (auto u = user_by_email(email)) return *u;
  return fail("user was not created");
}

std::optional<User> Store::user_by_id(std::int64_t id) {
  Lock lock(mu_);
  // The joined SQL text is a temporary that lives until the end of this statement, long enough
  // because SQLite keeps its own copy.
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

// Both columns are written each time, so nullopt clears the stored value instead of keeping it. An
// unknown id changes no row and still counts as success.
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
  // The count is raised inside the statement, so no earlier reading of it can overwrite a newer
  // one.
  Stmt s(db_, "UPDATE users SET last_login_at_ms = ?, login_count = login_count + 1 WHERE id = ?");
  s.bind(1, now_ms).bind(2, id);
  return s.run();
}

// The user's codes, tokens, sessions, connection, grants, context and requests go too, through ON
// DELETE CASCADE.
Result<void> Store::delete_user(std::int64_t id) {
  Lock lock(mu_);
  Stmt s(db_, "DELETE FROM users WHERE id = ?");
  s.bind(1, id);
  return s.run();
}

Result<int> Store::set_approved(const std::optional<std::string>& email, bool approved) {
  Lock lock(mu_);
  // ?2 is used twice: without an email it is NULL, the first test holds for every row and all
  // users are changed.
  Stmt s(db_, "UPDATE users SET approved = ? WHERE ?2 IS NULL OR email = ?2");
  s.bind(1, approved).bind(2, email);
  if (auto r = s.run(); !r) return fail(r.error());
  // Counts the rows matched, including those that already had this value. It is read under the
  // lock, before another statement can replace the count.
  return sqlite3_changes(db_);
}

// --- codes, tokens, browser sessions ---

Result<void> Store::insert_code(const std::string& code_hash, std::int64_t user_id,
                                const std::string& code_challenge, std::int64_t expires_at_ms) {
  // The caller passes a hash, which is the primary key, so storing the same one twice fails. used
  // starts at 0 by default.
  Lock lock(mu_);
  Stmt s(db_, "INSERT INTO sign_in_codes (code_hash, user_id, code_challenge, expires_at_ms) "
              "VALUES (?, ?, ?, ?)");
  s.bind(1, code_hash).bind(2, user_id).bind(3, code_challenge).bind(4, expires_at_ms);
  return s.run();
}

// Redeems a code at most once: the update matches unused rows only, so of two callers with the
// same code just one sees a changed row. Expiry is not tested here; the caller gets expires_at_ms
// to compare, and an expired code is spent by the attempt as well.
std::optional<SignInCode> Store::consume_code(const std::string& code_hash) {
  Lock lock(mu_);
  Stmt mark(db_, "UPDATE sign_in_codes SET used = 1 WHERE code_hash = ? AND used = 0");
  mark.bind(1, code_hash);
  // run() is tested first, because after a failed update sqlite3_changes still holds the count of
  // an earlier statement.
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
  // The end time is exclusive: a token that expires at 1000 is accepted at 999 and refused at
  // 1000. Expired rows stay in the table and simply stop matching.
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
  // The same exclusive limit as for access tokens; unknown and expired sessions both give nullopt.
  Stmt s(db_, "SELECT user_id FROM web_sessions WHERE session_hash = ? AND expires_at_ms > ?");
  s.bind(1, hash).bind(2, now_ms);
  if (s.row()) return s.i64(0);
  return std::nullopt;
}

// Deleting a session that does not exist succeeds, so signing out twice is no error.
Result<void> Store::delete_web_session(const std::string& hash) {
  Lock lock(mu_);
  Stmt s(db_, "DELETE FROM web_sessions WHERE session_hash = ?");
  s.bind(1, hash);
  return s.run();
}

}  // namespace orvane::service
