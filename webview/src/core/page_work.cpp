/*
 * Tracks the work a page has under way so that it can be waited for or cut off. Tasks from begin()
 * carry cancel actions and holds from hold() carry release actions; end() refuses new ones and
 * runs them all. when_idle() answers once the running tasks drop to none or its time bound passes.
 * Owners count calls in progress between enter() and leave(), and end_owner() defers its action
 * until the last call leaves. All state sits under mutex_, and callbacks run after it is released.
 */
#include "webview/page_work.hpp"

#include <atomic>
#include <iterator>
#include <utility>

#include <asio/steady_timer.hpp>

#include "webview/runtime.hpp"

namespace webview {

// One when_idle call: answered once, by whichever of idleness and the bound comes first.
struct page_work::waiter {
  waiter(std::function<void()> then, std::chrono::milliseconds bound)
      : then(std::move(then)), bound(runtime().get_executor(), bound) {}

  void fire() {
    // The timer and finish() can both reach a waiter; the exchange lets only the first of them run
    // then.
    if (fired.exchange(true)) return;
    std::exchange(then, nullptr)();
  }

  std::function<void()> then;
  std::atomic<bool> fired{false};
  asio::steady_timer bound;
};

std::optional<std::uint64_t> page_work::begin(std::function<void()> cancel) {
  std::scoped_lock lock(mutex_);
  if (ended_) return std::nullopt;
  const auto id = next_++;
  running_.emplace(id, std::move(cancel));
  return id;
}

void page_work::finish(std::uint64_t id) {
  std::vector<std::shared_ptr<waiter>> idle;
  {
    std::scoped_lock lock(mutex_);
    running_.erase(id);
    // Waiters are taken only when the last task finishes, and they are fired outside the lock.
    if (running_.empty()) idle = std::exchange(waiting_, {});
  }
  for (const auto& w : idle)
    w->fire();
}

std::optional<std::uint64_t> page_work::hold(std::function<void()> release) {
  std::scoped_lock lock(mutex_);
  if (ended_) return std::nullopt;
  const auto id = next_++;
  held_.emplace(id, std::move(release));
  return id;
}

void page_work::forget(std::uint64_t id) {
  std::scoped_lock lock(mutex_);
  held_.erase(id);
}

void page_work::end() {
  std::vector<std::function<void()>> actions;
  {
    std::scoped_lock lock(mutex_);
    ended_ = true;
    for (auto it = owners_.begin(); it != owners_.end();) {
      it->second.ended = true;
      // Owners with calls still in progress stay until leave() brings their count to zero.
      it = it->second.calls == 0 ? owners_.erase(it) : std::next(it);
    }
    // Cancel actions are copied, not removed: a task leaves running_ only through finish().
    for (const auto& [id, cancel] : running_)
      actions.push_back(cancel);
    for (auto& [id, release] : std::exchange(held_, {}))
      actions.push_back(std::move(release));
  }
  for (auto& action : actions)
    action();
}

void page_work::when_idle(std::function<void()> then) {
  auto w = std::make_shared<waiter>(std::move(then), abandon_after_);
  {
    std::scoped_lock lock(mutex_);
    if (!running_.empty()) {
      waiting_.push_back(w);
      // The timer keeps its waiter until it has fired.
      w->bound.async_wait([w](const std::error_code&) { w->fire(); });
      return;
    }
  }
  // With nothing running, the answer comes at once and the timer is never started.
  w->fire();
}

std::optional<std::uint64_t> page_work::new_owner() {
  std::scoped_lock lock(mutex_);
  if (ended_) return std::nullopt;
  const auto id = next_owner_++;
  owners_.emplace(id, owner_state{});
  return id;
}

std::shared_ptr<page_work::owner_call> page_work::enter(std::uint64_t owner) {
  {
    std::scoped_lock lock(mutex_);
    auto it = owners_.find(owner);
    if (it == owners_.end() || it->second.ended) return nullptr;
    ++it->second.calls;
  }
  // The call keeps a shared pointer to this object, which stays alive as long as the call does.
  return std::make_shared<owner_call>(shared_from_this(), owner);
}

bool page_work::owner_working(std::uint64_t owner) {
  std::scoped_lock lock(mutex_);
  auto it = owners_.find(owner);
  return it != owners_.end() && !it->second.ended;
}

void page_work::end_owner(std::uint64_t owner, std::function<void()> then) {
  {
    std::scoped_lock lock(mutex_);
    auto it = owners_.find(owner);
    if (it != owners_.end()) {
      it->second.ended = true;
      if (it->second.calls > 0) {
        it->second.on_end.push_back(std::move(then));
        return;
      }
      owners_.erase(it);
    }
  }
  // An owner that is unknown or already erased gets its action at once.
  then();
}

void page_work::leave(std::uint64_t owner) {
  std::vector<std::function<void()>> ready;
  {
    std::scoped_lock lock(mutex_);
    auto it = owners_.find(owner);
    // Only the last leave of an ended owner erases it and runs the actions that end_owner()
    // stored.
    if (it == owners_.end() || --it->second.calls > 0 || !it->second.ended) return;
    ready = std::move(it->second.on_end);
    owners_.erase(it);
  }
  for (auto& then : ready)
    then();
}

std::optional<page_task> begin_page_task(const std::shared_ptr<page_work>& page, std::function<void()> cancel) {
  // With no page the task is an empty page_task; after end() it is none.
  if (!page) return page_task();
  auto id = page->begin(std::move(cancel));
  if (!id) return std::nullopt;
  return page_task(page, *id);
}

} // namespace webview
