#pragma once
// The local case store: one SQLite connection to "kavlor.db" behind one lock, shared by
// reference count between the case commands and the sync worker.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "clock.hpp"
#include "webview/result.hpp"

namespace kavlor_desktop_lib::db {

// The table `cases`, executed as a batch when the store is opened.
inline constexpr std::string_view cases_schema = "CREATE TABLE IF NOT EXISTS cases (\n"
                                                 "            id TEXT PRIMARY KEY,\n"
                                                 "            patient_name TEXT,\n"
                                                 "            photos TEXT,\n"
                                                 "            videos TEXT,\n"
                                                 "            notes TEXT,\n"
                                                 "            updated_at INTEGER,\n"
                                                 "            synced BOOLEAN DEFAULT 0\n"
                                                 "        )";

inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

struct ConnectionCloser {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

using webview::result;

class CaseDatabase {
public:
  CaseDatabase(Connection connection, clock::WallClock wall_clock)
      : connection_(std::move(connection)), wall_clock_(std::move(wall_clock)) {}

  // Runs `use(sqlite3*)`, which answers a result<T>, while holding the lock. A holder that
  // throws leaves the lock poisoned: that call and every later one answer poisoned_lock_text.
  template <class F> auto with_connection(F&& use) -> std::invoke_result_t<F, sqlite3*> {
    using answer = std::invoke_result_t<F, sqlite3*>;
    std::scoped_lock lock(mutex_);
    if (poisoned_) return answer(tl::unexpect, std::string(poisoned_lock_text));
    try {
      return use(connection_.get());
    } catch (...) {
      poisoned_ = true;
      return answer(tl::unexpect, std::string(poisoned_lock_text));
    }
  }

  // The current time in whole milliseconds since the Unix epoch, from the store's clock.
  [[nodiscard]] std::int64_t now_millis() const { return clock::epoch_millis(wall_clock_()); }

private:
  std::mutex mutex_;
  bool poisoned_ = false;
  Connection connection_;
  clock::WallClock wall_clock_;
};

// Opens or creates "kavlor.db" in `directory` (made first when missing) and ensures the table.
result<std::shared_ptr<CaseDatabase>> init_db(const std::string& directory,
                                              clock::WallClock wall_clock = clock::system_wall_clock());

// Statement helpers over a connection the caller holds the lock for.
result<Statement> prepare(sqlite3* connection, std::string_view sql);
void bind_text(sqlite3_stmt* statement, int index, std::string_view value);
void bind_optional_text(sqlite3_stmt* statement, int index, const std::optional<std::string>& value);
void bind_int64(sqlite3_stmt* statement, int index, std::int64_t value);
// Steps once expecting no row, then resets; the database's text on any other outcome.
result<void> execute(sqlite3* connection, sqlite3_stmt* statement);

// Column readers: a NULL where a value is required, another storage class, or text that is not
// UTF-8 is a read error of the row.
result<std::string> column_text(sqlite3_stmt* statement, int index);
result<std::optional<std::string>> column_optional_text(sqlite3_stmt* statement, int index);
result<std::int64_t> column_int64(sqlite3_stmt* statement, int index);

struct CaseSummary {
  std::string id;
  std::optional<std::string> patient_name;
  std::int64_t updated_at = 0;
};

struct CaseDetail {
  std::string id;
  std::optional<std::string> patient_name;
  std::optional<std::string> photos;
  std::int64_t updated_at = 0;
};

// Columns: id, patient_name, updated_at.
result<CaseSummary> case_summary_from_row(sqlite3_stmt* statement);
// Columns: id, patient_name, photos, updated_at.
result<CaseDetail> case_detail_from_row(sqlite3_stmt* statement);

nlohmann::json to_json(const CaseSummary& row);
nlohmann::json to_json(const CaseDetail& row);

} // namespace kavlor_desktop_lib::db
