/*
 * Hands out a limited number of places, one per address, as leases that return them on
 * destruction. A new request is not refused: it displaces the same address's place or, when full,
 * the oldest, and raises that holder's stop.
 */
#include "engine/transport/prompt_places.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace pellox {

PromptPlaces::Lease::Lease(std::shared_ptr<PromptPlaces> owner, std::uint64_t ticket)
    : owner_(std::move(owner)), ticket_(ticket) {}

PromptPlaces::Lease::~Lease() {
  if (owner_) owner_->give_back(ticket_);
}

std::shared_ptr<PromptPlaces> PromptPlaces::create(std::size_t total) {
  return std::shared_ptr<PromptPlaces>(new PromptPlaces(std::max<std::size_t>(total, 1)));
}

PromptPlaces::Lease PromptPlaces::take(std::string address, LinkStop replaced) {
  std::optional<LinkStop> to_replace;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    auto older = std::find_if(places_.begin(), places_.end(),
                              [&](const Place& place) { return place.address == address; });
    // With 2 places held by A and B, C displaces A, while a second B displaces only the first B.
    if (older == places_.end() && places_.size() >= total_) older = places_.begin();
    if (older != places_.end()) {
      to_replace = older->replaced;
      places_.erase(older);
    }
    ticket = next_ticket_++;
    places_.push_back(Place{std::move(address), ticket, std::move(replaced)});
  }
  // Raising wakes the other session; nothing of ours is held by then.
  if (to_replace) to_replace->raise();
  return Lease(shared_from_this(), ticket);
}

std::size_t PromptPlaces::taken() const {
  std::lock_guard lock(mutex_);
  return places_.size();
}

void PromptPlaces::give_back(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  // A displaced lease's ticket is no longer listed, so its return removes nothing and its
  // successor keeps the place.
  places_.remove_if([&](const Place& place) { return place.ticket == ticket; });
}

}  // namespace pellox
