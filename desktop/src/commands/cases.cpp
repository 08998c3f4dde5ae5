/*
 * Runs the case-store commands as SQL on the local SQLite database, each inside db.with_connection
 * with a prepared statement and bound parameters. Reads turn rows into JSON through the db row
 * decoders, while writes go through run_write and answer JSON null. Create and update stamp
 * updated_at with db.now_millis() and set synced to 0, so the row counts as not yet pushed.
 */
#include "commands/commands.hpp"
#include "paths.hpp"

namespace kavlor_desktop_lib::commands {
namespace {

constexpr std::string_view list_sql = "SELECT id, patient_name, updated_at FROM cases ORDER BY updated_at DESC";
constexpr std::string_view get_sql = "SELECT id, patient_name, photos, updated_at FROM cases WHERE id = ?1";
constexpr std::string_view create_sql =
    "INSERT INTO cases (id, patient_name, updated_at, synced) VALUES (?1, ?2, ?3, 0)";
constexpr std::string_view update_sql =
    "UPDATE cases SET patient_name = ?1, photos = ?2, updated_at = ?3, synced = 0 WHERE id = ?4";
constexpr std::string_view delete_sql = "DELETE FROM cases WHERE id = ?1";

// Runs a statement that yields no rows; `bind` fills its parameters.
template <class Bind> CommandResult run_write(db::CaseDatabase& db, std::string_view sql, Bind bind) {
  // Parameters are bound only after preparation succeeds. A prepare or execute error becomes the
  // command's error text, and success answers JSON null.
  return db.with_connection([&](sqlite3* connection) -> CommandResult {
    auto statement = db::prepare(connection, sql);
    if (!statement) return tl::unexpected(statement.error());
    bind(statement->get());
    if (auto done = db::execute(connection, statement->get()); !done) return tl::unexpected(done.error());
    return json(nullptr);
  });
}

} // namespace

tl::expected<std::shared_ptr<db::CaseDatabase>, std::string> init_sqlite(const webview::app_handle* app) {
  // A null app, or one whose resolved local data directory is empty, falls back to the directory
  // the environment names.
  auto directory = app && !app->directories.local_data.empty() ? paths::local_data_dir(app) : paths::local_data_dir();
  if (!directory) return tl::unexpected(directory.error());
  return db::init_db(*directory);
}

CommandResult list_cases(db::CaseDatabase& db) {
  return db.with_connection([](sqlite3* connection) -> CommandResult {
    auto statement = db::prepare(connection, list_sql);
    if (!statement) return tl::unexpected(statement.error());
    json rows = json::array();
    // Steps until SQLITE_DONE, so an empty table answers []. Any other step result stops with
    // SQLite's message and drops the rows gathered so far.
    for (;;) {
      const int step = sqlite3_step(statement->get());
      if (step == SQLITE_DONE) return rows;
      if (step != SQLITE_ROW) return tl::unexpected(std::string(sqlite3_errmsg(connection)));
      auto row = db::case_summary_from_row(statement->get());
      if (!row) return tl::unexpected(row.error());
      rows.push_back(db::to_json(*row));
    }
  });
}

CommandResult get_case(db::CaseDatabase& db, const std::string& case_id) {
  return db.with_connection([&](sqlite3* connection) -> CommandResult {
    auto statement = db::prepare(connection, get_sql);
    if (!statement) return tl::unexpected(statement.error());
    db::bind_text(statement->get(), 1, case_id);
    const int step = sqlite3_step(statement->get());
    // A missing id is an error, not null: the front end gets "Query returned no rows". Only the
    // first row is read.
    if (step == SQLITE_DONE) return tl::unexpected(std::string("Query returned no rows"));
    if (step != SQLITE_ROW) return tl::unexpected(std::string(sqlite3_errmsg(connection)));
    auto row = db::case_detail_from_row(statement->get());
    if (!row) return tl::unexpected(row.error());
    return db::to_json(*row);
  });
}

CommandResult create_case(db::CaseDatabase& db, const std::string& case_id, const std::string& patient_name) {
  return run_write(db, create_sql, [&](sqlite3_stmt* statement) {
    db::bind_text(statement, 1, case_id);
    db::bind_text(statement, 2, patient_name);
    db::bind_int64(statement, 3, db.now_millis());
  });
}

CommandResult update_case(db::CaseDatabase& db, const std::string& case_id, const std::string& patient_name,
                          const std::string& photos) {
  return run_write(db, update_sql, [&](sqlite3_stmt* statement) {
    db::bind_text(statement, 1, patient_name);
    db::bind_text(statement, 2, photos);
    db::bind_int64(statement, 3, db.now_millis());
    // The id is ?4, bound last. An id that matches no row changes nothing, and nothing here checks
    // how many rows changed.
    db::bind_text(statement, 4, case_id);
  });
}

CommandResult delete_case(db::CaseDatabase& db, const std::string& case_id) {
  return run_write(db, delete_sql, [&](sqlite3_stmt* statement) { db::bind_text(statement, 1, case_id); });
}

} // namespace kavlor_desktop_lib::commands
