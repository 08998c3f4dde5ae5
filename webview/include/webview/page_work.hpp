#pragma once
// Native work that a page started and that must not outlive it (downloads
// into files). When the page goes (reload, dead web process), its work is
// cancelled, and the window holds the next page's commands until it has ended.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace webview {

class page_work {
public:
  // Registers work with the action that cancels it. Answers its id, or none
  // once the page has ended (the work must then not start).
  [[nodiscard]] std::optional<std::uint64_t> begin(std::function<void()> cancel);
  // The work has ended; nothing of it touches anything any more.
  void finish(std::uint64_t id);
  // The page is gone: every registered work is cancelled, none begins.
  void end();
  // Calls `then` once no registered work is left: at once when none is,
  // else on the thread that finishes the last.
  void when_idle(std::function<void()> then);

private:
  std::mutex mutex_;
  bool ended_ = false;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::function<void()>> running_;
  std::vector<std::function<void()>> waiting_;
};

} // namespace webview
