#pragma once
// Values kept for the life of the application and handed to commands by
// parameter name. One value per name; registering a name twice is an error.

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace webview {

class managed_state {
public:
  // Answers false when the name is already taken.
  template <class T> bool manage(std::string name, std::shared_ptr<T> value) {
    std::scoped_lock lock(mutex_);
    return values_.emplace(std::move(name), std::any(std::move(value))).second;
  }

  // The value under `name`, or null when absent or of another type.
  template <class T> [[nodiscard]] std::shared_ptr<T> get(std::string_view name) const {
    std::scoped_lock lock(mutex_);
    auto it = values_.find(name);
    if (it == values_.end()) return nullptr;
    if (auto* p = std::any_cast<std::shared_ptr<T>>(&it->second)) return *p;
    return nullptr;
  }

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::any, std::less<>> values_;
};

} // namespace webview
