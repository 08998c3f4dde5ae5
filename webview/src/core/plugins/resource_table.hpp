#pragma once
// The resources that commands hand to the page by id ("rid"): open files,
// line readers, pending HTTP responses. One table for the process, so that
// "plugin:resources|close" releases any of them; ids are never reused.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace webview::plugins {

struct resource {
  resource() = default;
  resource(const resource&) = delete;
  resource& operator=(const resource&) = delete;
  virtual ~resource() = default;
  // Called when the page closes the resource; work in progress should stop.
  virtual void close() {}
};

class resource_table {
public:
  std::uint64_t add(std::shared_ptr<resource> r) {
    std::scoped_lock lock(mutex_);
    const auto rid = next_++;
    entries_.emplace(rid, std::move(r));
    return rid;
  }

  // The resource under `rid` when it is a T; null otherwise.
  template <class T> std::shared_ptr<T> find(std::uint64_t rid) {
    std::scoped_lock lock(mutex_);
    auto it = entries_.find(rid);
    return it == entries_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }

  // Removes and answers the resource (null when absent).
  std::shared_ptr<resource> take(std::uint64_t rid) {
    std::scoped_lock lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end()) return nullptr;
    auto r = std::move(it->second);
    entries_.erase(it);
    return r;
  }

private:
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<resource>> entries_;
};

// The process-wide table.
resource_table& resources_table();

} // namespace webview::plugins
