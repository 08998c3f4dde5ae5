#pragma once
// The background sync worker: on a fixed schedule (30 s; the first pass at once) it stamps this
// device's "last_sync" on the backend, pushes the cases changed locally, marks them synced and
// records an audit event for each. Passes never overlap; ticks missed during a long pass run
// back to back afterwards.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "clock.hpp"
#include "commands/backend.hpp"
#include "db.hpp"
#include "state.hpp"

namespace kavlor_desktop_lib::sync {

using steady_time = std::chrono::steady_clock::time_point;

struct SyncOptions {
  std::chrono::steady_clock::duration period = std::chrono::seconds(30);
  clock::WallClock wall_clock = clock::system_wall_clock();
  // Bound on each request of a pass, so a backend that never answers cannot stop the worker.
  std::chrono::milliseconds request_timeout = std::chrono::minutes(2);
  // Receives each failure line (without its line end); standard error by default.
  std::function<void(const std::string& line)> log;
  // Scheduling hooks for tests: the monotonic clock, and a wait that calls `then` once `due`
  // has come. The defaults are the steady clock and a timer on webview::network_runtime().
  std::function<steady_time()> steady_now;
  std::function<void(steady_time due, std::function<void()> then)> wait_until;
};

struct SyncContext {
  commands::BackendEndpoint endpoint;
  std::shared_ptr<db::CaseDatabase> db;
  std::shared_ptr<state::AppState> state;
  SyncOptions options;
};

// One pass; success, or the text that ended it early.
tl::expected<void, std::string> sync_once_inner(const SyncContext& context);

// One tick: a pass whose failure becomes the line "[sync] error: <text>".
void sync_once(const SyncContext& context);

// The running worker. Dropping the handle leaves it running; stop() ends it after the current
// pass (used by tests and benchmarks; the application never stops it).
class SyncWorker {
public:
  virtual ~SyncWorker() = default;
  virtual void stop() = 0;
};

std::shared_ptr<SyncWorker> start_sync_worker(std::string backend_url, std::string anon_key,
                                              std::shared_ptr<db::CaseDatabase> db,
                                              std::shared_ptr<state::AppState> state, SyncOptions options = {});

} // namespace kavlor_desktop_lib::sync
