#pragma once
// Work of a page that its calls belong to (an "owner", a number the page
// picks): once the page ends an owner, the host refuses its calls, and the
// end is answered when no call of it is under way any more, so that nothing
// of that work touches anything after the answer.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace webview {

class call_owners {
public:
  // A call of an owner under way; its end counts the call done. Move-only.
  class ticket {
  public:
    ticket(ticket&& other) noexcept;
    ticket& operator=(ticket&&) = delete;
    ticket(const ticket&) = delete;
    ticket& operator=(const ticket&) = delete;
    ~ticket();

  private:
    friend class call_owners;
    ticket(call_owners* owners, std::uint64_t owner) : owners_(owners), owner_(owner) {}
    call_owners* owners_;
    std::uint64_t owner_;
  };

  // A call of `owner` begins; none once the owner has ended.
  [[nodiscard]] std::optional<ticket> enter(std::uint64_t owner);
  // Ends `owner`: no call of it begins from now on; `then` runs once none is
  // under way (at once when none is, else on the thread that ends the last).
  void end(std::uint64_t owner, std::function<void()> then);

private:
  void leave(std::uint64_t owner);
  std::mutex mutex_;
  std::set<std::uint64_t> ended_;
  std::map<std::uint64_t, std::size_t> running_;
  std::map<std::uint64_t, std::vector<std::function<void()>>> waiting_;
};

// The process's owners: calls of every window pass one table.
call_owners& process_call_owners();

} // namespace webview
