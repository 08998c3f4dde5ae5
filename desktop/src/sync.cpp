/*
 * Runs background sync from a worker on a strand of the network runtime that fires passes on a
 * fixed schedule. Each pass reads the session and device texts from the shared AppState and stamps
 * the device on the backend. It then pushes each readable unsynced case row, marks it synced only
 * if unchanged and sends an audit event. A failed pass becomes one log line and never ends the
 * schedule.
 */
#include "sync.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <cstdio>
#include <vector>

#include "webview/runtime.hpp"

namespace kavlor_desktop_lib::sync {
namespace {

using commands::UnsyncedCase;

constexpr std::string_view read_unsynced_sql =
    "SELECT id, patient_name, photos, updated_at FROM cases WHERE synced = 0";
// Marks a row synced only while it still holds what was pushed: an edit made during the pass
// leaves it unsynced for the next one.
constexpr std::string_view mark_synced_sql =
    "UPDATE cases SET synced = 1 WHERE id = ?1 AND synced = 0 AND updated_at = ?2 AND patient_name IS ?3 "
    "AND photos IS ?4";

// Line breaks become spaces, so an error text such as "a\nb" still yields exactly one log line, "a
// b".
void write_line(const SyncContext& context, std::string line) {
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (context.options.log) {
    context.options.log(line);
  } else {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

// Column indexes follow read_unsynced_sql: 0 id, 1 patient_name, 2 photos, 3 updated_at. Name and
// photos may be NULL, and an error on any column rejects the whole row.
tl::expected<UnsyncedCase, std::string> unsynced_case_from_row(sqlite3_stmt* statement) {
  auto id = db::column_text(statement, 0);
  if (!id) return tl::unexpected(id.error());
  auto name = db::column_optional_text(statement, 1);
  if (!name) return tl::unexpected(name.error());
  auto photos = db::column_optional_text(statement, 2);
  if (!photos) return tl::unexpected(photos.error());
  auto updated = db::column_int64(statement, 3);
  if (!updated) return tl::unexpected(updated.error());
  return UnsyncedCase{std::move(*id), std::move(*name), std::move(*photos), *updated};
}

// The unsynced rows; unreadable rows are skipped, and a step error keeps the rows read before it.
tl::expected<std::vector<UnsyncedCase>, std::string> read_unsynced(db::CaseDatabase& db) {
  return db.with_connection([](sqlite3* connection) -> tl::expected<std::vector<UnsyncedCase>, std::string> {
    auto statement = db::prepare(connection, read_unsynced_sql);
    if (!statement) return tl::unexpected(statement.error());
    std::vector<UnsyncedCase> rows;
    while (sqlite3_step(statement->get()) == SQLITE_ROW) {
      if (auto row = unsynced_case_from_row(statement->get())) rows.push_back(std::move(*row));
    }
    return rows;
  });
}

// Marks the row synced when it is unchanged since it was read; a changed row stays unsynced and a
// row that went away stays away.
tl::expected<void, std::string> mark_synced(db::CaseDatabase& db, const UnsyncedCase& row) {
  return db.with_connection([&](sqlite3* connection) -> tl::expected<void, std::string> {
    auto statement = db::prepare(connection, mark_synced_sql);
    if (!statement) return tl::unexpected(statement.error());
    db::bind_text(statement->get(), 1, row.id);
    db::bind_int64(statement->get(), 2, row.updated_at);
    // Indexes 1 to 4 match ?1 to ?4 of mark_synced_sql. Its IS comparisons let a NULL name or
    // photos match the NULL read earlier, which = would never do.
    db::bind_optional_text(statement->get(), 3, row.patient_name);
    db::bind_optional_text(statement->get(), 4, row.photos);
    return db::execute(connection, statement->get());
  });
}

// Every handler it posts holds a shared_ptr to it, so the worker lives as long as its schedule
// does. The strand keeps wait_for, the timer handlers and the cancel from running at the same
// time.
class worker final : public SyncWorker, public std::enable_shared_from_this<worker> {
public:
  explicit worker(SyncContext context)
      : context_(std::move(context)), strand_(asio::make_strand(webview::network_runtime())), timer_(strand_) {}

  // Needs shared ownership already in place, as start_sync_worker gives, because shared_from_this
  // is used. The first tick is due now, so the first pass runs at once.
  void start() {
    const steady_time first =
        context_.options.steady_now ? context_.options.steady_now() : std::chrono::steady_clock::now();
    asio::post(strand_, [self = shared_from_this(), first] { self->wait_for(first); });
  }

  // The posted cancel completes a pending timer wait with an error, so no pass runs from it. A
  // pass already running finishes, then wait_for sees the flag and schedules nothing.
  void stop() override {
    stopped_ = true;
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

private:
  // Ticks fall on start + k * period; a tick already past when a pass ends fires at once.
  void wait_for(steady_time due) {
    if (stopped_) return;
    // Each next tick is the previous due time plus the period, not the end of the pass plus the
    // period, so the schedule does not drift. With a 30 s period from T, a pass from T+30 that
    // ends at T+75 finds T+60 past, and the timer fires at once.
    auto fire = [self = shared_from_this(), due] {
      if (self->stopped_) return;
      sync_once(self->context_);
      self->wait_for(due + self->context_.options.period);
    };
    if (context_.options.wait_until) {
      context_.options.wait_until(due, std::move(fire));
      return;
    }
    timer_.expires_at(due);
    timer_.async_wait([fire = std::move(fire)](const std::error_code& error) {
      if (!error) fire();
    });
  }

  SyncContext context_;
  asio::strand<asio::thread_pool::executor_type> strand_;
  asio::steady_timer timer_;
  std::atomic<bool> stopped_{false};
};

} // namespace

tl::expected<void, std::string> sync_once_inner(const SyncContext& context) {
  auto& state = *context.state;
  const std::string user_id = state.session_user_id.get();
  const std::string device_id = state.registered_device_id.get();
  const std::string device_name = state.registered_device_name.get();
  const std::string access_token = state.session_access_token.get();
  // When signed out or not registered, the pass succeeds without any request. The four texts are
  // read one at a time, so they may come from different moments.
  if (user_id.empty() || device_id.empty()) return {};

  http::ClientOptions client_options;
  client_options.timeout = context.options.request_timeout;
  auto client = http::Client::create(client_options);
  if (!client) return tl::unexpected(client.error());
  auto auth = commands::auth_headers(access_token, context.endpoint.anon_key);
  if (!auth) return tl::unexpected(auth.error());

  // The heartbeat goes first; if it fails, no case is read or pushed in this pass.
  const auto heartbeat =
      commands::stamp_device_request(context.endpoint, *auth, user_id, device_id, context.options.wall_clock());
  if (auto stamped = commands::send_write(*client, heartbeat); !stamped) return tl::unexpected(stamped.error());

  auto rows = read_unsynced(*context.db);
  if (!rows) return tl::unexpected(rows.error());

  for (const auto& row : *rows) {
    // A refused push is logged and the row stays unsynced for the next pass. A failed marking ends
    // the pass and leaves the later rows for the next one.
    if (!commands::send_write(*client, commands::push_case_request(context.endpoint, *auth, row))) {
      write_line(context, "[sync] failed to push case " + row.id);
      continue;
    }
    if (auto marked = mark_synced(*context.db, row); !marked) return tl::unexpected(marked.error());
    // The backend took the push, so it is audited whatever the marking changed.
    const commands::AuditEvent event{
        user_id, "case_updated", "case", row.id,
        commands::json{{"device_id", device_id}, {"device_name", device_name}, {"platform", commands::platform_name}}};
    (void)client->send(commands::audit_request(context.endpoint, *auth, event));
  }
  return {};
}

void sync_once(const SyncContext& context) {
  try {
    if (auto pass = sync_once_inner(context); !pass) write_line(context, "[sync] error: " + pass.error());
  } catch (const std::exception& error) {
    write_line(context, std::string("[sync] error: ") + error.what());
  }
}

// The endpoint takes backend_url, then anon_key. The worker is already running when the handle is
// returned.
std::shared_ptr<SyncWorker> start_sync_worker(std::string backend_url, std::string anon_key,
                                              std::shared_ptr<db::CaseDatabase> db,
                                              std::shared_ptr<state::AppState> state, SyncOptions options) {
  auto running = std::make_shared<worker>(
      SyncContext{{std::move(backend_url), std::move(anon_key)}, std::move(db), std::move(state), std::move(options)});
  running->start();
  return running;
}

} // namespace kavlor_desktop_lib::sync
