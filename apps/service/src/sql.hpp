/*
 * Wraps one SQLite statement so that callers bind, step and read in a few chained calls. Errors
 * are deferred: a failed prepare is kept as a null statement, which row() answers with false and
 * run() turns into an error. Parameters count from 1 and columns from 0, and the column readers
 * need a current row, so row() must have returned true first.
 */
#pragma once
// The store's prepared statements: positional binding, finalised on scope exit.
// Used only by the store's own files.
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <orvane/result.hpp>

namespace orvane::service::sql {

// A prepared statement with positional binding; finalised on scope exit.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) st_ = nullptr;
  }
  ~Stmt() { sqlite3_finalize(st_); }
  // A copy would finalise the same statement twice.
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return st_ != nullptr; }
  Stmt& bind(int i, std::int64_t v) { sqlite3_bind_int64(st_, i, v); return *this; }
  Stmt& bind(int i, int v) { sqlite3_bind_int64(st_, i, v); return *this; }
  // A string literal would pick this overload, as pointer to bool ranks before a conversion to
  // std::string; pass text as std::string.
  Stmt& bind(int i, bool v) { sqlite3_bind_int(st_, i, v ? 1 : 0); return *this; }
  Stmt& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may bind temporaries.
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
    // A returned row counts as success too; run() steps once and does not read it.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
      return fail(std::string("SQL step failed: ") + sqlite3_errmsg(db_));
    return {};
  }
  // sqlite3_reset keeps the bound values, so they are cleared separately.
  void reset() { sqlite3_reset(st_); sqlite3_clear_bindings(st_); }
  std::int64_t i64(int c) { return sqlite3_column_int64(st_, c); }
  bool boolean(int c) { return sqlite3_column_int64(st_, c) != 0; }
  bool null(int c) { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
  // NULL becomes an empty string here; opt_text keeps the two apart. The byte count is asked for
  // after the text, so it is the length of the UTF-8 form, embedded zero bytes included.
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
  // Borrowed: the connection must stay open for as long as the statement exists.
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace orvane::service::sql
