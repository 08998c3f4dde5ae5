/*
 * Opens the SQLite case store and provides the statement helpers the case code uses under
 * CaseDatabase's lock. init_db makes the folder and the file private, opens the connection, sets
 * its error and busy behaviour, and runs the schema. Callers then go through prepare, the bind_
 * helpers and execute or sqlite3_step, and turn rows into CaseSummary or CaseDetail with the
 * strict column readers. Those structs become the camel-case JSON objects the front end receives.
 */
#include "db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "text.hpp"
#include "webview/directories.hpp"

namespace kavlor_desktop_lib::db {
namespace {

// NOMUTEX turns off SQLite's own per-connection locking. Access is serialised by CaseDatabase's
// mutex instead.
constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// Another connection's lock is waited on for up to 5 s before a statement fails as busy.
constexpr int busy_timeout_ms = 5000;

std::string error_text(sqlite3* connection) {
  return sqlite3_errmsg(connection);
}

// Any code other than the four named ones falls through to "Blob".
const char* storage_class_name(int type) {
  switch (type) {
  case SQLITE_NULL:
    return "Null";
  case SQLITE_INTEGER:
    return "Integer";
  case SQLITE_FLOAT:
    return "Real";
  case SQLITE_TEXT:
    return "Text";
  default:
    return "Blob";
  }
}

// Gives a message such as "Invalid column type Null at index: 1, name: patient_name".
std::string column_type_error(sqlite3_stmt* statement, int index) {
  const char* name = sqlite3_column_name(statement, index);
  return std::string("Invalid column type ") + storage_class_name(sqlite3_column_type(statement, index)) +
         " at index: " + std::to_string(index) + ", name: " + (name ? name : "");
}

// Makes the database file only its user's (0600), also one an earlier version left readable by
// others. SQLite gives its journal files the database file's mode.
void make_private_file(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link at the path. O_CREAT with 0600 creates a missing file,
  // which SQLite then opens as an existing file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return; // opening the database reports the reason
  struct stat st {};
  // Only acts when a group or other bit is set. It keeps just the owner's read and write bits, so
  // 0644 becomes 0600.
  if (::fstat(fd, &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) ::fchmod(fd, st.st_mode & (S_IRUSR | S_IWUSR));
  ::close(fd);
}

nlohmann::json optional_text_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

} // namespace

result<std::shared_ptr<CaseDatabase>> init_db(const std::string& directory, clock::WallClock wall_clock) {
  // A folder that cannot be made shows when the database is opened in it.
  (void)webview::make_private_folder(directory);
  const std::string path = (std::filesystem::path(directory) / "kavlor.db").string();
  make_private_file(path);

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, open_flags, nullptr);
  // The handle is wrapped before rc is checked, because sqlite3_open_v2 can hand back a handle
  // even on failure and it must still be closed. The error text comes from that handle when one
  // exists, otherwise from the code.
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    return tl::unexpected(connection ? error_text(connection.get()) : std::string(sqlite3_errstr(rc)));
  }
  // With this setting, calls return the detailed extended result codes rather than only the
  // primary ones.
  sqlite3_extended_result_codes(connection.get(), 1);
  sqlite3_busy_timeout(connection.get(), busy_timeout_ms);

  // Copied into a std::string because sqlite3_exec needs a null-terminated C string.
  const std::string schema(cases_schema);
  char* message = nullptr;
  // sqlite3_exec allocates `message` on failure, and it must be released with sqlite3_free once
  // its text is copied.
  if (sqlite3_exec(connection.get(), schema.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : error_text(connection.get());
    sqlite3_free(message);
    return tl::unexpected(std::move(text));
  }
  return std::make_shared<CaseDatabase>(std::move(connection), std::move(wall_clock));
}

result<Statement> prepare(sqlite3* connection, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The explicit byte length makes SQLite read exactly `sql` without needing a terminator.
  if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return tl::unexpected(error_text(connection));
  }
  return Statement(raw);
}

void bind_text(sqlite3_stmt* statement, int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` need not outlive the statement.
  sqlite3_bind_text64(statement, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void bind_optional_text(sqlite3_stmt* statement, int index, const std::optional<std::string>& value) {
  if (value) {
    bind_text(statement, index, *value);
  } else {
    sqlite3_bind_null(statement, index);
  }
}

void bind_int64(sqlite3_stmt* statement, int index, std::int64_t value) {
  sqlite3_bind_int64(statement, index, value);
}

result<void> execute(sqlite3* connection, sqlite3_stmt* statement) {
  // A step that yields a row counts as an error. In every case the statement is reset so it can be
  // stepped again.
  const int step = sqlite3_step(statement);
  if (step == SQLITE_ROW) {
    sqlite3_reset(statement);
    return tl::unexpected(std::string("Execute returned results - did you mean to call query?"));
  }
  if (step != SQLITE_DONE) {
    // The message is taken before the reset so the reset cannot replace it.
    std::string text = error_text(connection);
    sqlite3_reset(statement);
    return tl::unexpected(std::move(text));
  }
  if (sqlite3_reset(statement) != SQLITE_OK) return tl::unexpected(error_text(connection));
  return {};
}

result<std::string> column_text(sqlite3_stmt* statement, int index) {
  // Checking the storage class first stops SQLite from silently converting an integer, real or
  // blob to text.
  if (sqlite3_column_type(statement, index) != SQLITE_TEXT) {
    return tl::unexpected(column_type_error(statement, index));
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  // The length comes from sqlite3_column_bytes, read after sqlite3_column_text, so embedded NUL
  // bytes are kept.
  std::string value(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
  if (!text::is_valid_utf8(value)) {
    return tl::unexpected("Invalid UTF-8 text at index: " + std::to_string(index));
  }
  return value;
}

result<std::optional<std::string>> column_optional_text(sqlite3_stmt* statement, int index) {
  // Only NULL becomes an empty optional. Any other value still goes through column_text's type and
  // UTF-8 checks.
  if (sqlite3_column_type(statement, index) == SQLITE_NULL) return std::optional<std::string>();
  return column_text(statement, index).map([](std::string v) { return std::optional<std::string>(std::move(v)); });
}

result<std::int64_t> column_int64(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) != SQLITE_INTEGER) {
    return tl::unexpected(column_type_error(statement, index));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(statement, index));
}

// The column positions must match the SELECT's order: id, patient_name, updated_at.
result<CaseSummary> case_summary_from_row(sqlite3_stmt* statement) {
  auto id = column_text(statement, 0);
  if (!id) return tl::unexpected(id.error());
  auto name = column_optional_text(statement, 1);
  if (!name) return tl::unexpected(name.error());
  auto updated = column_int64(statement, 2);
  if (!updated) return tl::unexpected(updated.error());
  return CaseSummary{std::move(*id), std::move(*name), *updated};
}

result<CaseDetail> case_detail_from_row(sqlite3_stmt* statement) {
  auto id = column_text(statement, 0);
  if (!id) return tl::unexpected(id.error());
  auto name = column_optional_text(statement, 1);
  if (!name) return tl::unexpected(name.error());
  auto photos = column_optional_text(statement, 2);
  if (!photos) return tl::unexpected(photos.error());
  auto updated = column_int64(statement, 3);
  if (!updated) return tl::unexpected(updated.error());
  return CaseDetail{std::move(*id), std::move(*name), std::move(*photos), *updated};
}

nlohmann::json to_json(const CaseSummary& row) {
  // A missing patient name is written as JSON null rather than left out.
  return {{"id", row.id}, {"patientName", optional_text_json(row.patient_name)}, {"updatedAt", row.updated_at}};
}

nlohmann::json to_json(const CaseDetail& row) {
  return {{"id", row.id},
          {"patientName", optional_text_json(row.patient_name)},
          {"photos", optional_text_json(row.photos)},
          {"updatedAt", row.updated_at}};
}

} // namespace kavlor_desktop_lib::db
