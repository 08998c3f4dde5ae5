// The local case store through the case commands: schema, answers, texts and ordering.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

#include "commands/commands.hpp"
#include "device.hpp"
#include "support/fixtures.hpp"

namespace {

using kavlor_test::App;
using kavlor_test::json;
using kavlor_test::TempDir;
namespace db = kavlor_desktop_lib::db;

// Runs one statement directly on the store's connection (for setting up and reading back).
void exec(db::CaseDatabase& database, const std::string& sql) {
  // with_connection runs the lambda on the store's sqlite3 handle and returns its result. A failed
  // statement reports sqlite3_errmsg, and the ASSERT then ends only this helper.
  auto done = database.with_connection([&](sqlite3* connection) -> db::result<void> {
    if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return tl::unexpected(std::string(sqlite3_errmsg(connection)));
    return {};
  });
  ASSERT_TRUE(done) << done.error();
}

// Returns the first column of the first row as text. It returns "<no row>" for no row, "<null>"
// for a NULL, or the error text, so a caller always compares one string.
std::string query_text(db::CaseDatabase& database, const std::string& sql) {
  auto value = database.with_connection([&](sqlite3* connection) -> db::result<std::string> {
    auto statement = db::prepare(connection, sql);
    if (!statement) return tl::unexpected(statement.error());
    if (sqlite3_step(statement->get()) != SQLITE_ROW) return std::string("<no row>");
    const auto* text = sqlite3_column_text(statement->get(), 0);
    return std::string(text ? reinterpret_cast<const char*>(text) : "<null>");
  });
  return value ? *value : value.error();
}

class CaseStore : public testing::Test {
protected:
  TempDir dir;
  // No backend address is given; these tests use only the local store.
  App app{(dir.path() / "data").string()};
};

TEST_F(CaseStore, FreshDirectoryGetsTheStoreWithTheExactSchema) {
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "kavlor.db"));
  // This pins the length of the schema text in characters, so any edit to it shows up here.
  EXPECT_EQ(db::cases_schema.size(), 251U);
  // SQLite keeps the statement as written, without its IF NOT EXISTS clause.
  EXPECT_EQ(query_text(*app.db, "SELECT sql FROM sqlite_master WHERE name = 'cases'"),
            "CREATE TABLE cases (\n"
            "            id TEXT PRIMARY KEY,\n"
            "            patient_name TEXT,\n"
            "            photos TEXT,\n"
            "            videos TEXT,\n"
            "            notes TEXT,\n"
            "            updated_at INTEGER,\n"
            "            synced BOOLEAN DEFAULT 0\n"
            "        )");
  // A fresh store lists as an empty array, not an error.
  auto answer = app.call("list_cases", json::object());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, json::array());
}

TEST_F(CaseStore, ReopeningKeepsTheTableAndItsRows) {
  ASSERT_TRUE(app.call("create_case", {{"caseId", "A"}, {"patientName", "N"}}).ok);
  // Opening the same directory again finds the existing file. The schema's IF NOT EXISTS keeps
  // both the table and its row.
  auto reopened = db::init_db((dir.path() / "data").string());
  ASSERT_TRUE(reopened) << reopened.error();
  auto rows = kavlor_desktop_lib::commands::list_cases(**reopened);
  ASSERT_TRUE(rows);
  // The list row has only id, patientName and updatedAt. updatedAt is the test clock's starting
  // time in milliseconds.
  EXPECT_EQ(rows->dump(), R"([{"id":"A","patientName":"N","updatedAt":1700000000000}])");
}

TEST_F(CaseStore, CreateThenGetAnswersTheDetailWithSortedKeys) {
  auto created = app.call("create_case", {{"patientName", "Asha Rao"}, {"caseId", "case-1"}});
  ASSERT_TRUE(created.ok) << created.value;
  EXPECT_EQ(created.value, nullptr);
  auto detail = app.call("get_case", {{"caseId", "case-1"}});
  ASSERT_TRUE(detail.ok) << detail.value;
  // The detail adds photos, which are null when never set, and its keys come out sorted.
  EXPECT_EQ(detail.value.dump(), R"({"id":"case-1","patientName":"Asha Rao","photos":null,"updatedAt":1700000000000})");
  // New rows start unsynced.
  EXPECT_EQ(query_text(*app.db, "SELECT synced FROM cases WHERE id = 'case-1'"), "0");
}

TEST_F(CaseStore, DuplicateIdAnswersSqlitesUniquenessTextAndKeepsTheFirstRow) {
  ASSERT_TRUE(app.call("create_case", {{"caseId", "A"}, {"patientName", "first"}}).ok);
  auto second = app.call("create_case", {{"caseId", "A"}, {"patientName", "second"}});
  EXPECT_FALSE(second.ok);
  // The answer is SQLite's constraint text, passed through unchanged, and the first row stays.
  EXPECT_EQ(second.value, "UNIQUE constraint failed: cases.id");
  EXPECT_EQ(app.call("get_case", {{"caseId", "A"}}).value["patientName"], "first");
}

TEST_F(CaseStore, UpdateRewritesNameAndPhotosAndMakesTheRowUnsyncedAgain) {
  ASSERT_TRUE(app.call("create_case", {{"caseId", "A"}, {"patientName", "old"}}).ok);
  // Sets columns that update_case does not write, to show they survive the update.
  exec(*app.db, "UPDATE cases SET synced = 1, videos = 'v', notes = 'n' WHERE id = 'A'");
  // Afterwards updatedAt is 1700000000000 + 1500 = 1700000001500.
  app.clock.advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(app.call("update_case", {{"caseId", "A"}, {"patientName", "new"}, {"photos", ""}}).ok);
  EXPECT_EQ(app.call("get_case", {{"caseId", "A"}}).value.dump(),
            R"({"id":"A","patientName":"new","photos":"","updatedAt":1700000001500})");
  // The concatenation gives "0vn": synced is back to 0, while videos and notes are kept.
  EXPECT_EQ(query_text(*app.db, "SELECT synced || videos || notes FROM cases WHERE id = 'A'"), "0vn");
}

TEST_F(CaseStore, MissingIdsAnswerAsTheStoreSays) {
  ASSERT_TRUE(app.call("create_case", {{"caseId", "A"}, {"patientName", "N"}}).ok);
  const auto before = app.call("list_cases", json::object()).value;
  // Updating or deleting an id that does not exist changes no row and still answers null. Only
  // get_case treats a missing row as an error.
  EXPECT_EQ(app.call("update_case", {{"caseId", "Z"}, {"patientName", "x"}, {"photos", "[]"}}).value, nullptr);
  EXPECT_EQ(app.call("delete_case", {{"caseId", "Z"}}).value, nullptr);
  EXPECT_EQ(app.call("list_cases", json::object()).value, before);
  auto missing = app.call("get_case", {{"caseId", "Z"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "Query returned no rows");
  EXPECT_TRUE(app.call("delete_case", {{"caseId", "A"}}).ok);
  EXPECT_EQ(app.call("get_case", {{"caseId", "A"}}).value, "Query returned no rows");
}

TEST_F(CaseStore, ListsNewestFirst) {
  for (const char* id : {"old", "middle", "new"}) {
    ASSERT_TRUE(app.call("create_case", {{"caseId", id}, {"patientName", id}}).ok);
    app.clock.advance(std::chrono::seconds(1));
  }
  // Rows are created at start, +1s and +2s, and the clock then stands at +3s. The update gives
  // "old" the +3s time, and the list is ordered by updated_at descending.
  ASSERT_TRUE(app.call("update_case", {{"caseId", "old"}, {"patientName", "old"}, {"photos", "[]"}}).ok);
  json ids = json::array();
  for (const auto& row : app.call("list_cases", json::object()).value)
    ids.push_back(row["id"]);
  EXPECT_EQ(ids, json({"old", "new", "middle"}));
}

// Rows are inserted directly with values the reader refuses: a NULL time, a blob name, and text
// that is not valid UTF-8. Each text names the column index.
TEST_F(CaseStore, UnreadableRowsFailTheReadWithoutCrashing) {
  const struct {
    const char* insert;
    const char* command;
    const char* expected;
  } cases[] = {
      {"INSERT INTO cases (id, patient_name, updated_at) VALUES ('A', 'N', NULL)", "list_cases",
       "Invalid column type Null at index: 2, name: updated_at"},
      {"INSERT INTO cases (id, patient_name, updated_at) VALUES ('A', x'6869', 1)", "get_case",
       "Invalid column type Blob at index: 1, name: patient_name"},
      {"INSERT INTO cases (id, patient_name, updated_at) VALUES ('A', CAST(x'61ff62' AS TEXT), 1)", "get_case",
       "Invalid UTF-8 text at index: 1"},
  };
  for (const auto& c : cases) {
    exec(*app.db, "DELETE FROM cases");
    exec(*app.db, c.insert);
    auto answer = app.call(c.command, {{"caseId", "A"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.expected);
  }
  exec(*app.db, "DELETE FROM cases");
  // After the bad rows are gone, the store accepts new rows again.
  EXPECT_TRUE(app.call("create_case", {{"caseId", "B"}, {"patientName", "ok"}}).ok); // still usable
}

TEST_F(CaseStore, AHolderThatThrowsPoisonsTheLockForEveryLaterUse) {
  // A throw inside with_connection poisons the lock. From then on every command answers the
  // poisoned-lock text, and nothing here clears it.
  auto failed = app.db->with_connection([](sqlite3*) -> db::result<void> { throw std::runtime_error("boom"); });
  EXPECT_EQ(failed.error(), db::poisoned_lock_text);
  for (const char* command : {"list_cases", "get_case", "create_case"}) {
    auto answer = app.call(command, {{"caseId", "A"}, {"patientName", "N"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "poisoned lock: another task failed inside");
  }
}

TEST(CaseStoreOpening, FailsWithTheDatabaseTextWhenTheDirectoryCannotBeMade) {
  TempDir dir;
  kavlor_test::write_file(dir.path() / "file", "x");
  // The path runs through a regular file, so the folder cannot be made. The answer is SQLite's
  // open failure text.
  auto opened = db::init_db((dir.path() / "file" / "data").string());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "unable to open database file");
}

TEST(CaseStoreOpening, InitSqliteUsesTheApplicationsLocalDataDirectory) {
  TempDir dir;
  webview::app_handle app;
  app.directories.local_data = (dir.path() / "resolved").string();
  // With a handle, init_sqlite uses the handle's local_data folder.
  ASSERT_TRUE(kavlor_desktop_lib::commands::init_sqlite(&app));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "resolved" / "kavlor.db"));

  const char* previous = std::getenv("XDG_DATA_HOME");
  const std::string saved = previous ? previous : "";
  setenv("XDG_DATA_HOME", (dir.path() / "xdg").c_str(), 1);
  // With no handle, it falls back to XDG_DATA_HOME followed by the app identifier. The variable is
  // restored afterwards.
  ASSERT_TRUE(kavlor_desktop_lib::commands::init_sqlite(nullptr));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "xdg" / "com.veltrin.kavlor-desktop" / "kavlor.db"));
  if (previous) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

} // namespace

namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  // Returns the permission bits. If stat fails it returns 07777, which never equals an expected
  // mode.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

} // namespace

// The local data folder holds patient data: it and everything the app writes there are their
// user's alone, when made fresh (its missing parent too) and when an earlier version left them
// open to others.
TEST(CaseStoreOpening, TheDataFolderAndItsFilesAreTheirUsersAlone) {
  // Under umask 022, new folders would be 0755 and new files 0644, so passing shows the code sets
  // the modes itself. The old umask is restored at the end.
  const auto old_umask = ::umask(022);
  const struct {
    const char* what;
    bool made_before; // by an earlier version, readable by everyone
  } cases[] = {{"fresh", false}, {"from an earlier version", true}};
  for (const auto& c : cases) {
    TempDir dir;
    const auto data = dir.path() / "share" / "app";
    // The earlier-version case first creates the folder and an empty database that everyone can
    // read.
    if (c.made_before) {
      std::filesystem::create_directories(data);
      ::chmod(data.c_str(), 0755);
      kavlor_test::write_file(data / "kavlor.db", "");
      ::chmod((data / "kavlor.db").c_str(), 0644);
    }
    auto opened = db::init_db(data.string());
    ASSERT_TRUE(opened) << opened.error();
    // The device id and name files are written too, so every file the app creates is checked.
    ASSERT_TRUE(kavlor_desktop_lib::device::get_or_create_device_id(data.string()));
    ASSERT_TRUE(kavlor_desktop_lib::device::save_device_name(data.string(), "Theatre Mac"));
    App app{data.string()};
    ASSERT_TRUE(app.call("create_case", {{"caseId", "c1"}, {"patientName", "A"}}).ok);
    // The parent is checked only in the fresh case, because in the other case the test made it
    // under umask 022.
    if (!c.made_before) {
      EXPECT_EQ(mode_of(data.parent_path()), 0700U) << c.what;
    }
    EXPECT_EQ(mode_of(data), 0700U) << c.what;
    // Every entry, including any files SQLite adds beside the database, must be 0600.
    for (const auto& entry : std::filesystem::directory_iterator(data))
      EXPECT_EQ(mode_of(entry.path()), 0600U) << c.what << ": " << entry.path().filename();
    EXPECT_EQ(mode_of(data / "kavlor.db"), 0600U) << c.what;
    EXPECT_EQ(mode_of(data / "device_id.txt"), 0600U) << c.what;
  }
  ::umask(old_umask);
}
