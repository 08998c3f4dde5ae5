#pragma once
// What a page started on the host and what it owns there, so that none of it
// outlives the page. When the page goes (reload, dead web process) the window
// calls end(): every running work is cancelled, every holding is released,
// and the window holds the next page's calls until the work has ended, at
// most for a bound, after which the work still running is abandoned.
//
// Work: a transfer or another task that runs on a thread and ends by itself
// once cancelled. Holdings: things kept for the page between its calls (such
// as an answer's body not read yet); nothing waits for them. Owners: pieces
// of the page's work that the page names in its calls and ends itself (see
// plugins/work.hpp); they live in their page, so owners of two pages never
// meet, and an owner that has ended and has no call under way is forgotten.
//
// Thread-safe; every callback runs outside the object's lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace webview {

// The refusal of a call, or of a change, whose owner has ended.
inline constexpr std::string_view owner_ended = "the work this call belongs to has ended";

class page_work : public std::enable_shared_from_this<page_work> {
public:
  class owner_call;

  // How long the next page waits for this page's work by default.
  static constexpr std::chrono::milliseconds default_abandon_after{5000};

  explicit page_work(std::chrono::milliseconds abandon_after = default_abandon_after) : abandon_after_(abandon_after) {}

  // Registers work with the action that cancels it. Answers its id, or none
  // once the page has ended (the work must then not start).
  [[nodiscard]] std::optional<std::uint64_t> begin(std::function<void()> cancel);
  // The work has ended; nothing of it touches anything any more.
  void finish(std::uint64_t id);

  // Registers a holding with the action that releases it. Answers its id, or
  // none once the page has ended (the caller releases it itself).
  [[nodiscard]] std::optional<std::uint64_t> hold(std::function<void()> release);
  // The holding was released by other means; its action will not run.
  void forget(std::uint64_t id);

  // The page is gone: every registered work is cancelled, every holding
  // released; nothing begins or is held any more.
  void end();
  // Calls `then` once: when no registered work is left (at once when none
  // is, else on the thread that finishes the last), or when the bound given
  // at construction has passed (on a thread of the local runtime), whichever
  // comes first. Work still running then is abandoned: it was cancelled by
  // end() and goes on to its end unwaited for.
  void when_idle(std::function<void()> then);

  // A new owner; none once the page has ended.
  [[nodiscard]] std::optional<std::uint64_t> new_owner();
  // A call of `owner` begins; none when it is not a working owner of this page.
  [[nodiscard]] std::shared_ptr<owner_call> enter(std::uint64_t owner);
  // Ends `owner`: none of its calls begins from now on; `then` runs once none
  // is under way (at once when none is, else on the thread that ends the last).
  void end_owner(std::uint64_t owner, std::function<void()> then);

private:
  struct waiter;
  struct owner_state {
    bool ended = false;
    std::size_t calls = 0;
    std::vector<std::function<void()>> on_end;
  };
  bool owner_working(std::uint64_t owner);
  void leave(std::uint64_t owner);

  std::chrono::milliseconds abandon_after_;
  std::mutex mutex_;
  bool ended_ = false;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::function<void()>> running_;
  std::map<std::uint64_t, std::function<void()>> held_;
  std::vector<std::shared_ptr<waiter>> waiting_;
  std::uint64_t next_owner_ = 1;
  std::map<std::uint64_t, owner_state> owners_;
};

// A call of an owner under way: its end counts the call done. `working()`
// asks again whether the owner still works, for a change about to be made.
class page_work::owner_call {
public:
  owner_call(std::shared_ptr<page_work> page, std::uint64_t owner) : page_(std::move(page)), owner_(owner) {}
  owner_call(const owner_call&) = delete;
  owner_call& operator=(const owner_call&) = delete;
  ~owner_call() { page_->leave(owner_); }
  [[nodiscard]] bool working() const { return page_->owner_working(owner_); }

private:
  std::shared_ptr<page_work> page_;
  std::uint64_t owner_;
};

// One work of a page as a scope: registered by begin_page_task, finished when the task goes.
class page_task {
public:
  page_task() = default; // no page: nothing to finish
  page_task(std::shared_ptr<page_work> page, std::uint64_t id) : page_(std::move(page)), id_(id) {}
  page_task(page_task&& other) noexcept : page_(std::move(other.page_)), id_(other.id_) {}
  page_task& operator=(page_task&& other) noexcept {
    if (this != &other) {
      done();
      page_ = std::move(other.page_);
      id_ = other.id_;
    }
    return *this;
  }
  page_task(const page_task&) = delete;
  page_task& operator=(const page_task&) = delete;
  ~page_task() { done(); }

private:
  void done() {
    if (auto page = std::exchange(page_, nullptr)) page->finish(id_);
  }
  std::shared_ptr<page_work> page_;
  std::uint64_t id_ = 0;
};

// Registers work of `page` (a call from outside a window has none: an empty task). Answers none
// when the page has ended: the work must then not start.
std::optional<page_task> begin_page_task(const std::shared_ptr<page_work>& page, std::function<void()> cancel);

} // namespace webview
