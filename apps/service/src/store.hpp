#pragma once
// The service's data in one SQLite database. Every statement binds its inputs;
// one connection is shared and guarded by a mutex.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <orvane/result.hpp>

struct sqlite3;

namespace orvane::service {

struct User {
  std::int64_t id = 0;
  std::string public_id;
  std::string email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::int64_t created_at_ms = 0;
  std::int64_t last_login_at_ms = 0;  // 0 until the first token exchange
  std::int64_t login_count = 0;
  bool approved = true;
};

struct SignInCode {
  std::int64_t user_id = 0;
  std::string code_challenge;
  std::int64_t expires_at_ms = 0;
};

struct Business {
  std::string code;
  std::string name;
  bool can_read_funds = false;
  bool can_update_funds = false;
};

struct ClassConnectionRow {
  std::string kind;  // "password" or "oauth"
  std::optional<std::string> class_username;
  std::int64_t connected_at_ms = 0;
  std::int64_t expires_at_ms = 0;
  bool expired = false;
};

struct Grant {
  std::string business_code;
  std::string business_name;
  std::int64_t granted_at_ms = 0;
  std::optional<std::int64_t> last_refreshed_at_ms;
  std::optional<std::int64_t> next_refresh_at_ms;
  bool reconnect_required = false;
};

struct OauthRequest {
  std::int64_t user_id = 0;
  std::string return_to;
  std::int64_t expires_at_ms = 0;
};

struct FundSummary {
  std::string fund_id;
  std::string fund_name;
  std::string entity_type;
  std::string status;
};

struct Fund {
  FundSummary summary;
  std::string details_json;
  bool can_update = true;
};

struct FundSeed {
  std::string business_code;
  Fund fund;
};

class Store {
 public:
  static Result<std::unique_ptr<Store>> open(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Settings (built-in values such as token lifetime and the demo Class account).
  std::optional<std::string> setting(const std::string& key);
  Result<void> set_setting(const std::string& key, const std::string& value);

  // Users.
  Result<User> find_or_create_user(const std::string& email, std::int64_t now_ms);
  std::optional<User> user_by_id(std::int64_t id);
  std::optional<User> user_by_email(const std::string& email);
  std::optional<User> user_by_public_id(const std::string& public_id);
  Result<void> update_user_profile(std::int64_t id, const std::optional<std::string>& display_name,
                                   const std::optional<std::string>& avatar_url);
  Result<void> record_login(std::int64_t id, std::int64_t now_ms);
  Result<void> delete_user(std::int64_t id);
  // Sets approval for one user (by e-mail) or, with no e-mail, for all; answers the rows changed.
  Result<int> set_approved(const std::optional<std::string>& email, bool approved);

  // Single-use sign-in codes, kept by hash.
  Result<void> insert_code(const std::string& code_hash, std::int64_t user_id,
                           const std::string& code_challenge, std::int64_t expires_at_ms);
  // Marks the code used and answers it; nothing when unknown or already used.
  std::optional<SignInCode> consume_code(const std::string& code_hash);

  // Access tokens and browser sessions, kept by hash.
  Result<void> insert_token(const std::string& token_hash, std::int64_t user_id,
                            std::int64_t expires_at_ms);
  std::optional<std::int64_t> user_for_token(const std::string& token_hash, std::int64_t now_ms);
  Result<void> insert_web_session(const std::string& hash, std::int64_t user_id,
                                  std::int64_t expires_at_ms);
  std::optional<std::int64_t> user_for_web_session(const std::string& hash, std::int64_t now_ms);
  Result<void> delete_web_session(const std::string& hash);

  // The Class platform's accounts, businesses and funds. A Class account sees its own
  // businesses, in its own order.
  Result<void> upsert_class_account(const std::string& username, const std::string& password_hash);
  std::optional<std::string> class_account_password_hash(const std::string& username);
  Result<void> link_account_businesses(const std::string& username,
                                       const std::vector<std::string>& business_codes);
  std::vector<Business> account_businesses(const std::string& username);
  std::optional<Business> account_business(const std::string& username, const std::string& code);
  Result<void> insert_business(const Business& b, int sort_order);
  Result<void> insert_funds(const std::vector<FundSeed>& funds);
  std::optional<Business> business(const std::string& code);
  std::vector<FundSummary> funds(const std::string& business_code);
  std::optional<Fund> fund(const std::string& business_code, const std::string& fund_id);
  Result<void> update_fund(const std::string& business_code, const std::string& fund_id,
                           const std::string& fund_name, const std::string& details_json);

  // A user's Class connection, grants and business context.
  std::optional<ClassConnectionRow> connection(std::int64_t user_id);
  Result<void> set_password_connection(std::int64_t user_id, const std::string& username,
                                       std::int64_t now_ms, std::int64_t expires_at_ms);
  // Adds or renews a single-business grant, creating an OAuth connection when none exists,
  // and makes that business the current one.
  Result<void> add_grant(std::int64_t user_id, const std::string& business_code,
                         std::int64_t now_ms, std::int64_t connection_expires_at_ms,
                         std::int64_t next_refresh_at_ms);
  Result<void> delete_connection(std::int64_t user_id);
  std::vector<Grant> grants(std::int64_t user_id);
  // The businesses of a user's grants, in the platform's order.
  std::vector<Business> granted_businesses(std::int64_t user_id);
  Result<int> expire_connections(const std::optional<std::string>& email);
  Result<int> mark_grants_reconnect(const std::optional<std::string>& email,
                                    const std::vector<std::string>& business_codes);
  std::optional<std::string> business_context(std::int64_t user_id);
  Result<void> set_business_context(std::int64_t user_id, const std::string& business_code);

  // Pending OAuth consent requests, kept by hash.
  Result<void> insert_oauth_request(const std::string& hash, std::int64_t user_id,
                                    const std::string& return_to, std::int64_t expires_at_ms);
  std::optional<OauthRequest> oauth_request(const std::string& hash, std::int64_t now_ms);
  bool consume_oauth_request(const std::string& hash);

  // Runs fn inside one transaction (used by the seed).
  Result<void> transaction(const std::function<Result<void>()>& fn);

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  Result<void> migrate();
  sqlite3* db_;
  std::recursive_mutex mu_;
};

}  // namespace orvane::service
