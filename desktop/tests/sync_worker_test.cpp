// The sync pass and the worker's schedule against a loopback backend and a real store.

#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "commands/commands.hpp"
#include "support/fixtures.hpp"
#include "support/loopback_server.hpp"
#include "sync.hpp"

namespace {

using namespace std::chrono;
using kavlor_test::App;
using kavlor_test::json;
using kavlor_test::LoopbackServer;
using kavlor_test::RecordedRequest;
using kavlor_test::Reply;
using kavlor_test::TempDir;
namespace sync = kavlor_desktop_lib::sync;
namespace db = kavlor_desktop_lib::db;

// Collects the worker's failure lines.
struct LogLines {
  // The mutex and vector are held by shared pointers, so the sink lambda, which may run on the
  // worker's thread, keeps them alive after this LogLines or a copy of the options is gone.
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  [[nodiscard]] std::function<void(const std::string&)> sink() const {
    return [mutex = mutex, lines = lines](const std::string& line) {
      std::scoped_lock lock(*mutex);
      lines->push_back(line);
    };
  }
  [[nodiscard]] std::vector<std::string> get() const {
    std::scoped_lock lock(*mutex);
    return *lines;
  }
};

// Returns each case as "id=synced " in id order, for example "A=0 B=1 ", or "" for an empty table.
// `value()` throws if the query fails.
std::string synced_flags(db::CaseDatabase& database) {
  auto flags = database.with_connection([](sqlite3* connection) -> db::result<std::string> {
    auto statement = db::prepare(connection, "SELECT id || '=' || synced FROM cases ORDER BY id");
    std::string all;
    while (sqlite3_step(statement->get()) == SQLITE_ROW) {
      all += reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
      all += ' ';
    }
    return all;
  });
  return flags.value();
}

// Runs raw SQL on the store's connection and fails the test with SQLite's message on error. It is
// used to reset flags and to insert rows the commands cannot create.
void exec(db::CaseDatabase& database, const std::string& sql) {
  ASSERT_TRUE(database.with_connection([&](sqlite3* connection) -> db::result<void> {
    if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return tl::unexpected(std::string(sqlite3_errmsg(connection)));
    return {};
  }));
}

// Every request of a pass carries the authentication headers and the body's type, nothing more.
const std::vector<std::pair<std::string, std::string>> with_body_headers{
    {"Authorization", "Bearer tok"}, {"apikey", "anon"}, {"Content-Type", "application/json"}};

// SetUp gives every pass a session user, a token and a registered device, so only what a test
// changes can stop a pass. The App here has no backend url; the context supplies the server's url
// directly.
class SyncPass : public testing::Test {
protected:
  void SetUp() override {
    app.state->session_user_id.set("user-1");
    app.state->session_access_token.set("tok");
    app.state->registered_device_id.set("dev-1");
    app.state->registered_device_name.set("Theatre Mac");
  }

  [[nodiscard]] sync::SyncContext context() const {
    sync::SyncOptions options;
    // A fixed wall clock makes the heartbeat's text exact: 2025-03-05 06:07:08.120 UTC appears as
    // "2025-03-05T06:07:08.120+00:00".
    options.wall_clock = [] {
      return system_clock::time_point(sys_days(2025y / March / 5).time_since_epoch() + hours(6) + minutes(7) +
                                      seconds(8) + milliseconds(120));
    };
    options.log = log.sink();
    options.request_timeout = seconds(20);
    // The endpoint is the server's url with the key "anon", which every request echoes as its
    // apikey header.
    return {{server.url(), "anon"}, app.db, app.state, options};
  }

  void create(const std::string& id, const std::string& name) {
    ASSERT_TRUE(app.call("create_case", {{"caseId", id}, {"patientName", name}}).ok);
  }

  TempDir dir;
  // Created cases take their updated_at from the App's manual clock. That clock starts at
  // 1700000000000 ms, the value seen in pushed bodies.
  App app{dir.str()};
  LoopbackServer server;
  LogLines log;
};

TEST_F(SyncPass, DoesNothingWithoutASessionOrARegisteredDevice) {
  create("A", "N");
  // One of the two values is cleared at a time. Either way the pass reports success, opens no
  // connection and leaves A unsynced.
  for (auto* cell : {&app.state->session_user_id, &app.state->registered_device_id}) {
    const std::string saved = cell->get();
    cell->set("");
    EXPECT_TRUE(sync::sync_once_inner(context()));
    cell->set(saved);
  }
  EXPECT_EQ(server.connections(), 0U);
  EXPECT_EQ(synced_flags(*app.db), "A=0 ");
}

// The heartbeat is a PATCH on this user's row for this device, setting last_sync to the wall
// clock. It is sent even when there is nothing to push.
TEST_F(SyncPass, WithNothingUnsyncedSendsOnlyTheHeartbeat) {
  ASSERT_TRUE(sync::sync_once_inner(context()));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, "/rest/v1/devices?user_id=eq.user-1&device_id=eq.dev-1");
  EXPECT_EQ(requests[0].own_headers(), with_body_headers);
  EXPECT_EQ(requests[0].body, R"({"last_sync":"2025-03-05T06:07:08.120+00:00"})");
  EXPECT_TRUE(log.get().empty());
}

// The order is the heartbeat first, then for each unsynced row a PATCH of the case followed by its
// audit POST. A case never updated sends photos as null, while B sends its stored text. Both carry
// the creation time because the manual clock never moved.
TEST_F(SyncPass, PushesEachRowThenAuditsItAndMarksItSynced) {
  create("A", "Asha");
  create("B", "Bala");
  ASSERT_TRUE(app.call("update_case", {{"caseId", "B"}, {"patientName", "Bala"}, {"photos", R"(["p1.jpg"])"}}).ok);
  ASSERT_TRUE(sync::sync_once_inner(context()));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5U);
  std::vector<std::string> order;
  for (const auto& r : requests)
    order.push_back(r.method + " " + r.target);
  EXPECT_EQ(order, (std::vector<std::string>{"PATCH /rest/v1/devices?user_id=eq.user-1&device_id=eq.dev-1",
                                             "PATCH /rest/v1/cases?id=eq.A", "POST /rest/v1/audit_logs",
                                             "PATCH /rest/v1/cases?id=eq.B", "POST /rest/v1/audit_logs"}));
  EXPECT_EQ(requests[1].body, R"({"patient_name":"Asha","photos":null,"updated_at":1700000000000})");
  EXPECT_EQ(requests[3].body, R"({"patient_name":"Bala","photos":"[\"p1.jpg\"]","updated_at":1700000000000})");
  // The expected text lists keys in alphabetical order and must match the body byte for byte.
  EXPECT_EQ(requests[2].body,
            R"({"entity_id":"A","entity_type":"case","event_type":"case_updated","metadata":{"device_id":"dev-1",)"
            R"("device_name":"Theatre Mac","platform":"macos"},"platform":"macos","surgeon_id":"user-1"})");
  for (const auto& r : requests)
    EXPECT_EQ(r.own_headers(), with_body_headers) << r.target;
  EXPECT_EQ(synced_flags(*app.db), "A=1 B=1 ");
  EXPECT_EQ(server.connections(), 1U); // one client per pass
}

TEST_F(SyncPass, ARefusedOrUnansweredPushLeavesTheRowUnsyncedAndGoesOn) {
  create("A", "N");
  create("B", "N");
  // A's push fails in two ways: an HTTP 500 with a message, then a connection closed without an
  // answer. In both, B must still be pushed and audited.
  for (const Reply& failure : {Reply::json(500, R"({"message":"boom"})"), Reply::close()}) {
    server.set_handler(
        [&](const RecordedRequest& r) { return r.target == "/rest/v1/cases?id=eq.A" ? failure : Reply{}; });
    // Both rows are reset to unsynced so each failure kind starts from the same state.
    exec(*app.db, "UPDATE cases SET synced = 0");
    const auto before = server.requests().size();
    // sync_once's outcome is checked through the log lines and the store rather than a return
    // value.
    sync::sync_once(context());
    const auto requests = server.requests();
    std::vector<std::string> sent;
    // libcurl sends a request once more when a reused connection closes before any answer;
    // the sequence of distinct requests is what matters here.
    for (auto i = before; i < requests.size(); ++i) {
      if (sent.empty() || sent.back() != requests[i].target) sent.push_back(requests[i].target);
    }
    // Only B's push is followed by an audit request; the failed push of A is not audited.
    EXPECT_EQ(sent,
              (std::vector<std::string>{"/rest/v1/devices?user_id=eq.user-1&device_id=eq.dev-1",
                                        "/rest/v1/cases?id=eq.A", "/rest/v1/cases?id=eq.B", "/rest/v1/audit_logs"}));
    EXPECT_EQ(synced_flags(*app.db), "A=0 B=1 ");
  }
  // Each failure kind writes the same single line naming the case.
  EXPECT_EQ(log.get(), (std::vector<std::string>{"[sync] failed to push case A", "[sync] failed to push case A"}));
}

// Three heartbeat failures are tried in turn: a refusal with a JSON message, a port with no
// listener, and an empty url. Each must end the pass with one line and no push.
TEST_F(SyncPass, AHeartbeatThatFailsEndsThePassWithOneLine) {
  create("A", "N");
  std::string closed;
  {
    // `gone` is destroyed at the end of the block, so its url names a port on which nothing
    // listens any more.
    LoopbackServer gone;
    closed = gone.url();
  }
  const struct {
    std::string url;
    Reply reply;
    std::string line;
  } cases[] = {
      {server.url(), Reply::json(401, R"({"message":"JWT expired"})"),
       "[sync] error: the backend refused the request (HTTP 401): JWT expired"},
      {closed, Reply{},
       "[sync] error: error sending request for url (" + closed +
           "/rest/v1/devices?user_id=eq.user-1&device_id=eq.dev-1)"},
      {"", Reply{}, "[sync] error: builder error"},
  };
  for (const auto& c : cases) {
    server.set_handler([&](const RecordedRequest&) { return c.reply; });
    auto ctx = context();
    ctx.endpoint.backend_url = c.url;
    sync::sync_once(ctx);
  }
  EXPECT_EQ(log.get(), (std::vector<std::string>{cases[0].line, cases[1].line, cases[2].line}));
  // After a failed heartbeat no case is pushed, so only the refused heartbeat reached a server.
  EXPECT_EQ(server.requests().size(), 1U); // only the refused heartbeat reached a server
  EXPECT_EQ(synced_flags(*app.db), "A=0 ");
}

// A token holding CR LF cannot be a header value. The pass logs it and opens no connection, so the
// extra header never reaches a server.
TEST_F(SyncPass, ATokenThatCannotBeAHeaderIsRefusedBeforeAnyConnection) {
  create("A", "N");
  app.state->session_access_token.set("tok\r\nX-Evil: 1");
  sync::sync_once(context());
  EXPECT_EQ(log.get(), (std::vector<std::string>{"[sync] error: the access token cannot be sent as a header value"}));
  EXPECT_EQ(server.connections(), 0U);
}

TEST_F(SyncPass, ARowEditedDuringItsPushStaysUnsyncedAndIsPushedAgain) {
  create("A", "before");
  // The edit lands while the push is in flight: the pass must not hold the store's lock then.
  server.set_handler([&](const RecordedRequest& r) {
    if (r.target == "/rest/v1/cases?id=eq.A" && r.body.find("before") != std::string::npos) {
      // Advancing 5 ms gives the edit an updated_at of 1700000000005, distinct from the
      // 1700000000000 in the push under way.
      app.clock.advance(milliseconds(5));
      // This runs on the server's serving thread while the pass is still waiting for this reply.
      EXPECT_TRUE(kavlor_desktop_lib::commands::update_case(*app.db, "A", "after", "[]"));
    }
    return Reply{};
  });
  // Without a request time-out, a pass holding the lock across the push would never end.
  auto unbounded = context();
  unbounded.options.request_timeout = milliseconds(0);
  ASSERT_TRUE(sync::sync_once_inner(unbounded));
  EXPECT_EQ(synced_flags(*app.db), "A=0 ");
  // The push that was taken is audited although the row stays unsynced.
  ASSERT_EQ(server.requests().size(), 3U);
  EXPECT_EQ(server.requests()[2].target, "/rest/v1/audit_logs");

  // The second pass sends a heartbeat, the edited row and its audit, which makes requests 3 to 5.
  ASSERT_TRUE(sync::sync_once_inner(context()));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6U);
  // requests[3] is the second heartbeat, and requests[4] carries the edited name, photos and time.
  EXPECT_EQ(requests[4].body, R"({"patient_name":"after","photos":"[]","updated_at":1700000000005})");
  EXPECT_EQ(requests[5].target, "/rest/v1/audit_logs");
  EXPECT_EQ(synced_flags(*app.db), "A=1 ");
}

// The case is deleted from inside the push's handler. Afterwards the table is empty, the audit
// still names A, and nothing is logged.
TEST_F(SyncPass, ACaseDeletedDuringItsPushIsStillAudited) {
  create("A", "N");
  server.set_handler([&](const RecordedRequest& r) {
    if (r.target == "/rest/v1/cases?id=eq.A") {
      EXPECT_TRUE(kavlor_desktop_lib::commands::delete_case(*app.db, "A"));
    }
    return Reply{};
  });
  ASSERT_TRUE(sync::sync_once_inner(context()));
  EXPECT_EQ(synced_flags(*app.db), "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[2].target, "/rest/v1/audit_logs");
  EXPECT_EQ(json::parse(requests[2].body)["entity_id"], "A");
  EXPECT_TRUE(log.get().empty());
}

TEST_F(SyncPass, UnreadableRowsAreSkippedQuietlyAndHostileIdsStayOneValue) {
  // Three rows the commands cannot make: a NULL updated_at, a patient name cast to TEXT from a
  // blob literal, and an id containing query syntax.
  exec(*app.db, "INSERT INTO cases (id, patient_name, updated_at, synced) VALUES ('null-time', 'N', NULL, 0)");
  exec(*app.db, "INSERT INTO cases (id, patient_name, updated_at, synced) VALUES "
                "('bad-name', CAST(x'61ff' AS TEXT), 1, 0)");
  exec(*app.db, "INSERT INTO cases (id, patient_name, updated_at, synced) VALUES ('x&id=neq.x', NULL, 2, 0)");
  ASSERT_TRUE(sync::sync_once_inner(context()));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3U);
  // The id is percent-encoded, so & and = stay inside the filter value instead of adding a second
  // filter.
  EXPECT_EQ(requests[1].target, "/rest/v1/cases?id=eq.x%26id%3Dneq.x");
  // A NULL patient name is sent as JSON null rather than being skipped.
  EXPECT_EQ(requests[1].body, R"({"patient_name":null,"photos":null,"updated_at":2})");
  EXPECT_TRUE(log.get().empty());
  // The two unreadable rows are left unsynced without any log line, and only the row that was
  // pushed is marked.
  EXPECT_EQ(synced_flags(*app.db), "bad-name=0 null-time=0 x&id=neq.x=1 ");
}

TEST_F(SyncPass, APoisonedStoreEndsThePassAfterTheHeartbeat) {
  create("A", "N");
  (void)app.db->with_connection([](sqlite3*) -> db::result<void> { throw std::runtime_error("boom"); });
  sync::sync_once(context());
  EXPECT_EQ(log.get(), (std::vector<std::string>{"[sync] error: poisoned lock: another task failed inside"}));
  EXPECT_EQ(server.requests().size(), 1U);
}

// The first pass starts without waiting out the one-hour period. stop is called once its first
// request has arrived.
TEST_F(SyncPass, WorkerRunsItsFirstPassAtOnceAndStops) {
  auto options = context().options;
  options.period = hours(1);
  auto worker = sync::start_sync_worker(server.url(), "anon", app.db, app.state, options);
  EXPECT_TRUE(server.wait_for_requests(1));
  worker->stop();
  EXPECT_EQ(server.requests().at(0).target, "/rest/v1/devices?user_id=eq.user-1&device_id=eq.dev-1");
}

// Drives the worker's waits by hand: each wait is recorded with its due time and fired by the test.
struct ManualTicks {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<sync::steady_time, std::function<void()>>> waits;

  // Gives up after 20 seconds and returns an empty pair, so the test's assertion on `fire` fails
  // instead of hanging.
  std::pair<sync::steady_time, std::function<void()>> next() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, seconds(20), [&] { return !waits.empty(); });
    if (waits.empty()) return {};
    auto wait = std::move(waits.front());
    waits.pop_front();
    return wait;
  }
};

TEST_F(SyncPass, WorkerKeepsAFixedScheduleAndNeverOverlapsPasses) {
  auto ticks = std::make_shared<ManualTicks>();
  // steady_now always returns `start`, so the worker's clock never advances and every due time is
  // computed from it.
  const sync::steady_time start{seconds(1000)};
  auto options = context().options;
  options.steady_now = [start] { return start; };
  // Each requested wait is recorded instead of slept on. The worker's callback runs only when the
  // test calls it.
  options.wait_until = [ticks](sync::steady_time due, std::function<void()> then) {
    std::scoped_lock lock(ticks->mutex);
    ticks->waits.emplace_back(due, std::move(then));
    ticks->changed.notify_all();
  };
  auto worker = sync::start_sync_worker(server.url(), "anon", app.db, app.state, options);

  // A pass whose heartbeat outlasts several periods: the ticks it missed keep their places
  // on the schedule (start + k * 30 s), so they all fall due at once afterwards.
  std::vector<sync::steady_time> dues;
  for (int pass = 0; pass < 4; ++pass) {
    auto [due, fire] = ticks->next();
    ASSERT_TRUE(fire);
    dues.push_back(due);
    fire(); // runs the pass here, to its end, before the next wait is asked for
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(pass + 1));
    std::scoped_lock lock(ticks->mutex);
    EXPECT_EQ(ticks->waits.size(), 1U); // exactly one wait pending: passes never overlap
  }
  // The first due time is `start` itself, matching the immediate first pass, and later ones step
  // by 30 seconds.
  EXPECT_EQ(dues,
            (std::vector<sync::steady_time>{start, start + seconds(30), start + seconds(60), start + seconds(90)}));
  worker->stop();
  // After stop, one wait is still pending. Firing it must not send a request.
  auto [due, fire] = ticks->next();
  fire(); // a tick after stop runs no pass
  EXPECT_EQ(server.requests().size(), 4U);
}

// Every request hangs, so the 300 ms request time-out must end the pass with a send error on the
// heartbeat rather than blocking forever.
TEST_F(SyncPass, ABackendThatNeverAnswersCannotStopTheWorker) {
  create("A", "N");
  server.set_handler([](const RecordedRequest&) { return Reply::hang(); });
  auto bounded = context();
  bounded.options.request_timeout = milliseconds(300);
  sync::sync_once(bounded);
  EXPECT_EQ(log.get(), (std::vector<std::string>{"[sync] error: error sending request for url (" + server.url() +
                                                 "/rest/v1/devices?user_id=eq.user-1&device_id=eq.dev-1)"}));
  // This ends the hanging serving thread so the next pass starts against a server that answers
  // normally.
  server.release_hanging();
  server.set_handler([](const RecordedRequest&) { return Reply{}; });
  // With normal answers, the same unsynced row is pushed and marked synced.
  ASSERT_TRUE(sync::sync_once_inner(context()));
  EXPECT_EQ(synced_flags(*app.db), "A=1 ");
}

} // namespace
