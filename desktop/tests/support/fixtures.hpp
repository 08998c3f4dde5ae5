#pragma once
// Shared test fixtures: temporary directories, managed state, and calls through dispatch_command.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "db.hpp"
#include "state.hpp"
#include "webview/invocation.hpp"
#include "webview/managed_state.hpp"

namespace kavlor_test {

using json = nlohmann::json;

// A fresh directory under the system's temporary folder, removed with its content.
class TempDir {
public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string str() const { return path_.string(); }

private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// A clock that stands still until moved.
struct ManualClock {
  std::shared_ptr<std::chrono::system_clock::time_point> now =
      std::make_shared<std::chrono::system_clock::time_point>(std::chrono::milliseconds(1'700'000'000'000));
  [[nodiscard]] kavlor_desktop_lib::clock::WallClock wall_clock() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::milliseconds by) const { *now += by; }
};

// What a call answered.
struct Answer {
  bool ok = false;
  json value;
  bool answered = false;
};

// The application as commands see it: managed "state", "db" and "backend" (the configured backend,
// whose origin alone native commands send to), and the local data directory.
struct App {
  explicit App(const std::string& data_dir, const std::string& backend_url = {});
  std::shared_ptr<kavlor_desktop_lib::state::AppState> state;
  std::shared_ptr<kavlor_desktop_lib::db::CaseDatabase> db;
  std::shared_ptr<webview::managed_state> managed;
  std::shared_ptr<webview::app_handle> app;
  ManualClock clock;

  // Dispatches the call and waits for its answer (asynchronous commands included).
  // `handled` receives dispatch_command's flag.
  Answer call(const std::string& command, json args, bool* handled = nullptr) const;
  // The same, for a call that carries a raw byte body.
  [[nodiscard]] Answer call_with_body(const std::string& command, json args) const;
  [[nodiscard]] webview::invocation invocation(const std::string& command, json args) const;
};

} // namespace kavlor_test
