#include "engine/transport/waiting_connections.h"

#include <algorithm>
#include <utility>

namespace pellox {

WaitingConnections::Lease::Lease(std::shared_ptr<WaitingConnections> owner, std::uint64_t peer_id)
    : owner_(std::move(owner)), peer_id_(peer_id) {}

WaitingConnections::Lease& WaitingConnections::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->leave(peer_id_);
    owner_ = std::move(other.owner_);
    peer_id_ = other.peer_id_;
  }
  return *this;
}

WaitingConnections::Lease::~Lease() {
  if (owner_) owner_->leave(peer_id_);
}

void WaitingConnections::Lease::handshake_done() {
  if (owner_) owner_->mark_handshake_done(peer_id_);
}

std::shared_ptr<WaitingConnections> WaitingConnections::create(std::size_t total,
                                                               std::size_t per_address) {
  return std::shared_ptr<WaitingConnections>(new WaitingConnections(total, per_address));
}

WaitingConnections::Entry WaitingConnections::enter(const asio::ip::address& address,
                                                    std::uint64_t peer_id, std::string label,
                                                    LinkStop evicted) {
  Entry entry;
  std::optional<LinkStop> to_evict;
  {
    std::lock_guard lock(mutex_);
    const auto same_address = [&](const Place& place) { return place.address == address; };
    const bool address_full = static_cast<std::size_t>(std::count_if(places_.begin(), places_.end(),
                                                                     same_address)) >= per_address_;
    if (address_full || places_.size() >= total_) {
      const auto victim = std::find_if(places_.begin(), places_.end(), [&](const Place& place) {
        return place.in_handshake && (!address_full || place.address == address);
      });
      if (victim == places_.end()) return entry;
      entry.dropped = Dropped{victim->peer_id, victim->label};
      to_evict = victim->evicted;
      places_.erase(victim);
    }
    places_.push_back(Place{address, peer_id, std::move(label), std::move(evicted), true});
  }
  // Raising wakes the other session; nothing of ours is held by then.
  if (to_evict) to_evict->raise();
  entry.lease.emplace(shared_from_this(), peer_id);
  return entry;
}

std::size_t WaitingConnections::waiting() const {
  std::lock_guard lock(mutex_);
  return places_.size();
}

std::size_t WaitingConnections::waiting_from(const asio::ip::address& address) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(places_.begin(), places_.end(),
                    [&](const Place& place) { return place.address == address; }));
}

void WaitingConnections::leave(std::uint64_t peer_id) {
  std::lock_guard lock(mutex_);
  places_.remove_if([&](const Place& place) { return place.peer_id == peer_id; });
}

void WaitingConnections::mark_handshake_done(std::uint64_t peer_id) {
  std::lock_guard lock(mutex_);
  for (Place& place : places_) {
    if (place.peer_id == peer_id) place.in_handshake = false;
  }
}

}  // namespace pellox
