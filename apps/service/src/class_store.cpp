// The store's Class platform side: Class accounts, their businesses and funds,
// users' Class connections, grants, business context and OAuth consent requests.
#include <sqlite3.h>

#include "sql.hpp"
#include "store.hpp"

namespace orvane::service {

using sql::Lock;
using sql::Stmt;

namespace {

// A business row: its code, name, can_read_funds and can_update_funds, selected first and
// in this order.
Business business_row(Stmt& s) { return {s.text(0), s.text(1), s.boolean(2), s.boolean(3)}; }

// Steps the statement to its end, so the caller must have bound its parameters and must hold the
// lock. No rows gives an empty vector.
std::vector<Business> business_rows(Stmt& s) {
  std::vector<Business> out;
  while (s.row()) out.push_back(business_row(s));
  return out;
}

}  // namespace

// --- Class accounts ---

Result<void> Store::upsert_class_account(const std::string& username,
                                         const std::string& password_hash) {
  // add_grant calls set_business_context while it holds this lock, so mu_ must let the same thread
  // lock it again.
  Lock lock(mu_);
  // For a username already present only the hash changes. INSERT OR REPLACE would instead delete
  // the old row and insert a new one.
  Stmt s(db_, "INSERT INTO class_accounts (username, password_hash) VALUES (?, ?) "
              "ON CONFLICT(username) DO UPDATE SET password_hash = excluded.password_hash");
  s.bind(1, username).bind(2, password_hash);
  return s.run();
}

std::optional<std::string> Store::class_account_password_hash(const std::string& username) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT password_hash FROM class_accounts WHERE username = ?");
  s.bind(1, username);
  if (s.row()) return s.text(0);
  return std::nullopt;
}

// Adds links or renumbers them; a link that is not in business_codes keeps its row and its old
// sort_order. Positions start at 0 on each call, so the list order becomes the order
// account_businesses returns.
Result<void> Store::link_account_businesses(const std::string& username,
                                            const std::vector<std::string>& business_codes) {
  Lock lock(mu_);
  Stmt s(db_, "INSERT OR REPLACE INTO class_account_businesses (username, business_code, "
              "sort_order) VALUES (?, ?, ?)");
  int order = 0;
  for (const auto& code : business_codes) {
    // One prepared statement serves all the codes, and SQLite refuses new bindings on a statement
    // that has been stepped and not reset.
    s.reset();
    s.bind(1, username).bind(2, code).bind(3, order++);
    if (auto r = s.run(); !r) return r;
  }
  return {};
}

// The inner join leaves out a link whose code has no row in businesses. Equal sort_order values,
// possible after several link calls, fall back to the code, which keeps the order stable.
std::vector<Business> Store::account_businesses(const std::string& username) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT b.code, b.name, b.can_read_funds, b.can_update_funds "
              "FROM class_account_businesses a JOIN businesses b ON b.code = a.business_code "
              "WHERE a.username = ? ORDER BY a.sort_order, b.code");
  s.bind(1, username);
  return business_rows(s);
}

// Gives nullopt both for a code that does not exist and for one not linked to this username, so a
// result also shows that the account has the business.
std::optional<Business> Store::account_business(const std::string& username,
                                                const std::string& code) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT b.code, b.name, b.can_read_funds, b.can_update_funds "
              "FROM class_account_businesses a JOIN businesses b ON b.code = a.business_code "
              "WHERE a.username = ? AND a.business_code = ?");
  s.bind(1, username).bind(2, code);
  if (s.row()) return business_row(s);
  return std::nullopt;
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

// Stores the funds with seq counting from 0, which funds() sorts by. The count restarts on each
// call: lists of three and two funds get 0, 1, 2 and 0, 1, so the order is settled only among
// funds of the same call.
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

std::optional<Business> Store::business(const std::string& code) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT code, name, can_read_funds, can_update_funds FROM businesses WHERE code = ?");
  s.bind(1, code);
  if (s.row()) return business_row(s);
  return std::nullopt;
}

// An unknown business and one without funds both give an empty vector; callers that must tell them
// apart need business() as well.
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

// Changes only the name and the details. Neither can_update nor the business's can_update_funds is
// looked at here, and an UPDATE that matches no row is no error in SQLite, so the caller checks
// permission and existence first.
Result<void> Store::update_fund(const std::string& business_code, const std::string& fund_id,
                                const std::string& fund_name, const std::string& details_json) {
  Lock lock(mu_);
  Stmt s(db_, "UPDATE funds SET fund_name = ?, details = ? WHERE business_code = ? AND fund_id = ?");
  s.bind(1, fund_name).bind(2, details_json).bind(3, business_code).bind(4, fund_id);
  return s.run();
}

// --- Class connection ---

std::optional<ClassConnectionRow> Store::connection(std::int64_t user_id) {
  // The row comes back as stored, without a look at the clock. A connection can be past
  // expires_at_ms while expired is still 0, so a reader has to consider both fields.
  Lock lock(mu_);
  Stmt s(db_, "SELECT kind, class_username, connected_at_ms, expires_at_ms, expired "
              "FROM class_connections WHERE user_id = ?");
  s.bind(1, user_id);
  if (!s.row()) return std::nullopt;
  return ClassConnectionRow{s.text(0), s.opt_text(1), s.i64(2), s.i64(3), s.boolean(4)};
}

// Replaces whatever connection the user had, of either kind and whether or not it had expired, and
// clears the expired flag. Rows in oauth_grants are left as they are.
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

// Writes the connection, the grant and the business context in one transaction, and each step
// returns its error at once so that the later ones do not run. The business granted last becomes
// the user's current one.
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
    // ?2 serves both as the connection time and as "now" in the WHERE. With now 1000, an unexpired
    // password row lasting until 5000 fails the WHERE and stays untouched, which is not an error,
    // so the grant below is still written. One lasting until 900 becomes an OAuth row connected at
    // 1000. The CASE sees the kind from before the update, though the same statement sets kind.
    c.bind(1, user_id).bind(2, now_ms).bind(3, connection_expires_at_ms);
    if (auto r = c.run(); !r) return r;
    // Granting the same business again starts its row afresh: the last refresh goes back to NULL
    // and a pending reconnect mark is cleared.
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

// Removes the connection together with the grants and the business context that go with it, in one
// transaction, so that no grant outlives its connection. A user without such rows is no error,
// since a DELETE may match nothing.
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

// Oldest grant first, with the business's sort_order deciding between equal times. A NULL
// last_refreshed_at_ms means no refresh since the latest grant, because add_grant resets it.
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

// Lists by the businesses' own sort_order, unlike grants(), which goes by time. Grants marked
// reconnect_required are included.
std::vector<Business> Store::granted_businesses(std::int64_t user_id) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT b.code, b.name, b.can_read_funds, b.can_update_funds FROM oauth_grants g "
              "JOIN businesses b ON b.code = g.business_code WHERE g.user_id = ? "
              "ORDER BY b.sort_order, b.code");
  s.bind(1, user_id);
  return business_rows(s);
}

// Without an email every connection is marked; an email no user has marks none and returns 0. The
// count is of rows matched, so connections that were already expired are counted too.
Result<int> Store::expire_connections(const std::optional<std::string>& email) {
  Lock lock(mu_);
  Stmt s(db_, "UPDATE class_connections SET expired = 1 WHERE ?1 IS NULL OR user_id IN "
              "(SELECT id FROM users WHERE email = ?1)");
  s.bind(1, email);
  if (auto r = s.run(); !r) return fail(r.error());
  // sqlite3_changes reports on the latest write of the whole database connection, so it must be
  // read before the lock is released.
  return sqlite3_changes(db_);
}

// An empty list means every business, done in one pass with a NULL code; otherwise each code gets
// its own UPDATE and the counts are added. Codes matching 2 and 3 grants return 5, and a code
// listed twice is counted twice.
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

// Keeps one context per user, the newest replacing the old. It does not check that the user has a
// grant for the business.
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

// Finds a request that is unused and not yet expired, without using it up. The limit is strict: a
// request expiring at 1000 is found at 999 and no longer at 1000.
std::optional<OauthRequest> Store::oauth_request(const std::string& hash, std::int64_t now_ms) {
  Lock lock(mu_);
  Stmt s(db_, "SELECT user_id, return_to, expires_at_ms FROM oauth_requests "
              "WHERE request_hash = ? AND used = 0 AND expires_at_ms > ?");
  s.bind(1, hash).bind(2, now_ms);
  if (s.row()) return OauthRequest{s.i64(0), s.text(1), s.i64(2)};
  return std::nullopt;
}

// Testing and setting used in one UPDATE lets just one of several calls with the same hash get
// true. Expiry is not tested here, so oauth_request has to be asked first.
bool Store::consume_oauth_request(const std::string& hash) {
  Lock lock(mu_);
  Stmt s(db_, "UPDATE oauth_requests SET used = 1 WHERE request_hash = ? AND used = 0");
  s.bind(1, hash);
  return s.run() && sqlite3_changes(db_) == 1;
}

}  // namespace orvane::service
