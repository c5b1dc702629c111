/*
 * Keeps a bounded list of connections that wait for admission, in order of arrival, with a count
 * per address. enter() gives each newcomer a place; when a limit is reached it first removes one
 * victim and then raises that connection's signal. The returned Lease gives the place up when it
 * is destroyed or overwritten, and finds nothing to do if the place was already evicted. List and
 * counts change together under one mutex. Peer ids must be unique, since places are looked up by
 * them.
 */
#include "engine/transport/waiting_connections.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace pellox {

WaitingConnections::Lease::Lease(std::shared_ptr<WaitingConnections> owner, std::uint64_t peer_id)
    : owner_(std::move(owner)), peer_id_(peer_id) {}

// Gives up its own place before taking the other's. Moving owner_ leaves the other lease empty, so
// the place is not given up twice.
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

// Limits of zero are raised to one. The object must be held by a shared_ptr, because enter() calls
// shared_from_this().
std::shared_ptr<WaitingConnections> WaitingConnections::create(std::size_t total,
                                                               std::size_t per_address) {
  return std::shared_ptr<WaitingConnections>(new WaitingConnections(
      std::max<std::size_t>(total, 1), std::max<std::size_t>(per_address, 1)));
}

std::list<WaitingConnections::Place>::iterator WaitingConnections::victim_for(
    const asio::ip::address& address) {
  std::function<bool(const Place&)> candidate;
  // Checked before the total: an address at its own limit loses one of its own places, so with a
  // limit of 4 its fifth connection pushes out nobody else's.
  if (const auto own = held_.find(address); own != held_.end() && own->second >= per_address_) {
    candidate = [&](const Place& place) { return place.address == address; };
  } else if (places_.size() >= total_) {
    // When all places are taken, the address holding the most pays: with counts 4, 1 and 1 the
    // victim comes from the first. On a tie, every address with that count is a candidate.
    std::size_t most = 0;
    for (const auto& [from, count] : held_) most = std::max(most, count);
    candidate = [this, most](const Place& place) { return held_.at(place.address) == most; };
  } else {
    return places_.end();
  }
  // Oldest first.
  const auto handshaking = std::find_if(places_.begin(), places_.end(), [&](const Place& place) {
    return place.in_handshake && candidate(place);
  });
  // A candidate that has finished its handshake goes only when none is still in it.
  if (handshaking != places_.end()) return handshaking;
  return std::find_if(places_.begin(), places_.end(), candidate);
}

void WaitingConnections::erase(std::list<Place>::iterator place) {
  // The address is read from the place, so the count must be settled before the place is erased.
  // Counts of zero are removed, so held_ names only addresses with a place.
  const auto count = held_.find(place->address);
  if (--count->second == 0) held_.erase(count);
  places_.erase(place);
}

WaitingConnections::Entry WaitingConnections::enter(const asio::ip::address& address,
                                                    std::uint64_t peer_id, std::string label,
                                                    LinkStop evicted) {
  // Both are copied under the lock, because erase() destroys the place they come from.
  std::optional<Dropped> dropped;
  std::optional<LinkStop> to_evict;
  {
    std::lock_guard lock(mutex_);
    const auto victim = victim_for(address);
    if (victim != places_.end()) {
      dropped = Dropped{victim->peer_id, victim->label};
      to_evict = victim->evicted;
      erase(victim);
    }
    places_.push_back(Place{address, peer_id, std::move(label), std::move(evicted)});
    ++held_[address];
  }
  // Raising wakes the other session; nothing of ours is held by then.
  if (to_evict) to_evict->raise();
  return Entry{Lease(shared_from_this(), peer_id), std::move(dropped)};
}

std::size_t WaitingConnections::waiting() const {
  std::lock_guard lock(mutex_);
  return places_.size();
}

std::size_t WaitingConnections::waiting_from(const asio::ip::address& address) const {
  std::lock_guard lock(mutex_);
  const auto count = held_.find(address);
  return count == held_.end() ? 0 : count->second;
}

void WaitingConnections::leave(std::uint64_t peer_id) {
  std::lock_guard lock(mutex_);
  const auto place = std::find_if(places_.begin(), places_.end(),
                                  [&](const Place& place) { return place.peer_id == peer_id; });
  if (place != places_.end()) erase(place);
}

void WaitingConnections::mark_handshake_done(std::uint64_t peer_id) {
  std::lock_guard lock(mutex_);
  // Keeps the place and its count; it only makes this connection a later choice for eviction. An
  // id that has already left changes nothing.
  for (Place& place : places_) {
    if (place.peer_id == peer_id) place.in_handshake = false;
  }
}

}  // namespace pellox
