#pragma once
// The native side's memory of the signed-in session and this run's device registration:
// four texts, each behind its own lock. Nothing here is stored on disk.

#include <memory>
#include <mutex>
#include <string>

namespace kavlor_desktop_lib::state {

// One text behind its own lock. Each access holds the lock for one copy or one assignment.
class TextCell {
public:
  [[nodiscard]] std::string get() const {
    std::scoped_lock lock(mutex_);
    return value_;
  }
  void set(std::string value) {
    std::scoped_lock lock(mutex_);
    value_.swap(value);
  }

private:
  mutable std::mutex mutex_;
  std::string value_;
};

// Shared by reference count between the managed state and the sync worker, so every holder
// reaches the same four cells. The fields are independent: no lock spans the record.
struct AppState {
  TextCell registered_device_id;
  TextCell session_user_id;
  TextCell registered_device_name;
  TextCell session_access_token;

  // A new state with all four texts empty.
  static std::shared_ptr<AppState> create() { return std::make_shared<AppState>(); }
};

} // namespace kavlor_desktop_lib::state
