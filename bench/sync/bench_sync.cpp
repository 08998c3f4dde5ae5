// Sync pass benchmark: a pass over N unsynced cases (default 10,000) against a loopback backend,
// first alone, then with another thread calling list_cases every few milliseconds (default 5).
// Prints both pass times and the worst list_cases latency during the pass, beside the latency
// with no pass running (the baseline). Run with bench/sync/run [cases] [pause ms].

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "http.hpp"
#include "loopback_server.hpp"
#include "sync.hpp"

namespace {

using namespace std::chrono;
namespace kd = kavlor_desktop_lib;

// Holds list_cases durations in milliseconds. worst is the maximum, and median is the upper middle
// value of a sorted copy; both are 0 when no call was recorded.
struct Latencies {
  std::vector<double> millis;
  [[nodiscard]] double worst() const { return millis.empty() ? 0 : *std::max_element(millis.begin(), millis.end()); }
  [[nodiscard]] double median() const {
    if (millis.empty()) return 0;
    auto sorted = millis;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// Times one list_cases call, including building its rows. A failure ends the process, so an error
// can never be reported as a fast call.
double timed_list_cases(kd::db::CaseDatabase& db) {
  const auto start = steady_clock::now();
  auto rows = kd::commands::list_cases(db);
  const auto elapsed = duration<double, std::milli>(steady_clock::now() - start).count();
  if (!rows) {
    std::fprintf(stderr, "list_cases failed: %s\n", rows.error().c_str());
    std::exit(1);
  }
  return elapsed;
}

// Seeds count rows with synced = 0 through one prepared statement inside one transaction. Ids run
// from "case-0" to "case-<count-1>", and updated_at rises by 1 ms per row from a fixed base. The
// first failed insert returns its error without reaching COMMIT.
void insert_unsynced(kd::db::CaseDatabase& db, int count) {
  auto done = db.with_connection([&](sqlite3* connection) -> kd::db::result<void> {
    sqlite3_exec(connection, "BEGIN", nullptr, nullptr, nullptr);
    auto statement = kd::db::prepare(
        connection, "INSERT INTO cases (id, patient_name, photos, updated_at, synced) VALUES (?1, ?2, ?3, ?4, 0)");
    if (!statement) return tl::unexpected(statement.error());
    for (int i = 0; i < count; ++i) {
      kd::db::bind_text(statement->get(), 1, "case-" + std::to_string(i));
      kd::db::bind_text(statement->get(), 2, "Patient " + std::to_string(i));
      kd::db::bind_text(statement->get(), 3, R"(["photo-1.jpg","photo-2.jpg"])");
      kd::db::bind_int64(statement->get(), 4, 1'700'000'000'000 + i);
      if (auto ok = kd::db::execute(connection, statement->get()); !ok) return ok;
    }
    sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
    return {};
  });
  if (!done) {
    std::fprintf(stderr, "seeding failed: %s\n", done.error().c_str());
    std::exit(1);
  }
}

} // namespace

int main(int argc, char** argv) {
  const int cases = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const milliseconds reader_pause(argc > 2 ? std::atoi(argv[2]) : 5);
  // Proxy settings from the environment are removed before the HTTP layer is initialised.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(name);
  kd::http::global_init();

  // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "kavlor-bench-sync-XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(pattern.data());
  // value() throws if the database cannot be opened, which ends the benchmark.
  auto db = kd::db::init_db(dir.string()).value();
  insert_unsynced(*db, cases);

  // A signed-in session and a registered device are set before any pass runs; the strings are used
  // as they stand.
  auto state = kd::state::AppState::create();
  state->session_user_id.set("5d0f9a8e-1111-4c2b-9d3e-222233334444");
  state->session_access_token.set("token");
  state->registered_device_id.set("3f1c0a2e-7b4d-4e59-9a61-0c2b8d7e6f10");
  state->registered_device_name.set("Bench Mac");

  kavlor_test::LoopbackServer server;
  Latencies baseline;
  // The baseline is 50 back-to-back calls with no pass running and no pause between them.
  for (int i = 0; i < 50; ++i)
    baseline.millis.push_back(timed_list_cases(*db));

  kd::sync::SyncContext context{{server.url(), "anon"}, db, state, {}};
  const auto timed_pass = [&] {
    const auto start = steady_clock::now();
    auto pass = kd::sync::sync_once_inner(context);
    if (!pass) {
      std::fprintf(stderr, "pass failed: %s\n", pass.error().c_str());
      std::exit(1);
    }
    // Returns seconds, unlike timed_list_cases, which returns milliseconds.
    return duration<double>(steady_clock::now() - start).count();
  };

  // The pass alone, then again over the same rows with a reader calling list_cases beside it.
  const double alone = timed_pass();
  (void)db->with_connection([](sqlite3* connection) -> kd::db::result<void> {
    // Marks every row unsynced again, so the second pass has the same rows to send as the first.
    sqlite3_exec(connection, "UPDATE cases SET synced = 0", nullptr, nullptr, nullptr);
    return {};
  });
  // Atomic because the reader thread reads it while the main thread clears it.
  std::atomic<bool> pass_running{true};
  Latencies during;
  std::thread reader([&] {
    while (pass_running) {
      // during is written only by the reader thread, and main reads it only after join, so it
      // needs no lock.
      during.millis.push_back(timed_list_cases(*db));
      std::this_thread::sleep_for(reader_pause);
    }
  });
  const double with_reader = timed_pass();
  // The reader is stopped after the pass, so its last call may end a little after the pass did.
  pass_running = false;
  reader.join();
  std::filesystem::remove_all(dir);

  // Counts two requests per case plus one: 10,000 cases give 20,001 requests.
  const double requests = static_cast<double>(cases) * 2 + 1;
  std::printf("sync pass over %d unsynced cases, alone:            %.2f s (%.0f requests/s)\n", cases, alone,
              requests / alone);
  std::printf("sync pass with list_cases every %lld ms beside it: %.2f s\n",
              static_cast<long long>(reader_pause.count()), with_reader);
  std::printf("list_cases during the pass:  worst %.2f ms, median %.2f ms (%zu calls)\n", during.worst(),
              during.median(), during.millis.size());
  std::printf("list_cases with no pass:     worst %.2f ms, median %.2f ms (%zu calls, baseline)\n", baseline.worst(),
              baseline.median(), baseline.millis.size());
  return 0;
}
