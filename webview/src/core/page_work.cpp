#include "webview/page_work.hpp"

#include <utility>

namespace webview {

std::optional<std::uint64_t> page_work::begin(std::function<void()> cancel) {
  std::scoped_lock lock(mutex_);
  if (ended_) return std::nullopt;
  const auto id = next_++;
  running_.emplace(id, std::move(cancel));
  return id;
}

void page_work::finish(std::uint64_t id) {
  std::vector<std::function<void()>> idle;
  {
    std::scoped_lock lock(mutex_);
    running_.erase(id);
    if (running_.empty()) idle = std::exchange(waiting_, {});
  }
  for (auto& then : idle)
    then();
}

void page_work::end() {
  std::vector<std::function<void()>> cancels;
  {
    std::scoped_lock lock(mutex_);
    ended_ = true;
    for (const auto& [id, cancel] : running_)
      cancels.push_back(cancel);
  }
  for (auto& cancel : cancels)
    cancel();
}

void page_work::when_idle(std::function<void()> then) {
  {
    std::scoped_lock lock(mutex_);
    if (!running_.empty()) {
      waiting_.push_back(std::move(then));
      return;
    }
  }
  then();
}

} // namespace webview
