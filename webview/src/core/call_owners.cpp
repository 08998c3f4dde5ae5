/*
 * Counts calls in flight per owner id so that ending an owner can wait for them. enter counts a
 * call and hands back a ticket whose destruction calls leave. end marks the owner ended, so later
 * enters are refused, and runs its callback either at once or when the owner's last ticket goes.
 * Every count sits under one mutex, and callbacks run only after it is released.
 */
#include "webview/call_owners.hpp"

#include <utility>

namespace webview {

// The moved-from ticket loses its owners_ pointer, so only one of the two calls leave.
call_owners::ticket::ticket(ticket&& other) noexcept
    : owners_(std::exchange(other.owners_, nullptr)), owner_(other.owner_) {}

call_owners::ticket::~ticket() {
  if (owners_) owners_->leave(owner_);
}

std::optional<call_owners::ticket> call_owners::enter(std::uint64_t owner) {
  const std::scoped_lock lock(mutex_);
  // ended_ is never cleared here, so an ended owner stays refused for the life of the object.
  if (ended_.contains(owner)) return std::nullopt;
  ++running_[owner];
  return ticket(this, owner);
}

void call_owners::end(std::uint64_t owner, std::function<void()> then) {
  {
    const std::scoped_lock lock(mutex_);
    ended_.insert(owner);
    if (running_.contains(owner)) {
      waiting_[owner].push_back(std::move(then));
      return;
    }
  }
  then();
}

void call_owners::leave(std::uint64_t owner) {
  std::vector<std::function<void()>> ready;
  {
    const std::scoped_lock lock(mutex_);
    auto it = running_.find(owner);
    if (it == running_.end() || --it->second > 0) return;
    running_.erase(it);
    if (auto w = waiting_.find(owner); w != waiting_.end()) {
      ready = std::move(w->second);
      waiting_.erase(w);
    }
  }
  // The callbacks run outside the lock, so they may call enter or end on this object again.
  for (auto& then : ready)
    then();
}

call_owners& process_call_owners() {
  static call_owners owners;
  return owners;
}

} // namespace webview
