// The LAN listener's connections that have not been decided yet, each with its
// remote address and whether it is still in the secure handshake. One address
// holds at most `per_address` places under a `total` for every address. A
// newcomer always gets a place: when its address holds all of its own, it
// takes one of those; when every place is taken, one of the address that holds
// the most (of the addresses that hold as many, any). Of these it takes the
// longest-waiting one still in its handshake, else the longest-waiting one:
// the connection that loses its place is told to go, whatever its stage. So a
// flood from some addresses costs places of their own, an honest viewer from
// another address gets in (and, past its handshake within a round trip,
// outlasts a flood of connections that are not), and one that is quiet holds
// its place only until its short deadlines pass.
//
// The listener enters connections from its strand; sessions give back their
// places from theirs (a place goes back when its lease is dropped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/ip/address.hpp>

#include "engine/transport/link_stop.h"

namespace pellox {

class WaitingConnections : public std::enable_shared_from_this<WaitingConnections> {
 public:
  class Lease {
   public:
    Lease(std::shared_ptr<WaitingConnections> owner, std::uint64_t peer_id);
    Lease(Lease&&) = default;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();

    // The handshake is done: the place is taken after those still in theirs.
    void handshake_done();

   private:
    std::shared_ptr<WaitingConnections> owner_;
    std::uint64_t peer_id_ = 0;
  };

  // A connection that lost its place to a newcomer.
  struct Dropped {
    std::uint64_t peer_id = 0;
    std::string label;
  };

  struct Entry {
    Lease lease;
    std::optional<Dropped> dropped;  // the connection whose place it took
  };

  // `total` and `per_address` are at least 1.
  static std::shared_ptr<WaitingConnections> create(std::size_t total, std::size_t per_address);

  // `evicted` is raised when this connection later loses its place.
  Entry enter(const asio::ip::address& address, std::uint64_t peer_id, std::string label,
              LinkStop evicted);

  std::size_t waiting() const;
  std::size_t waiting_from(const asio::ip::address& address) const;

 private:
  struct Place {
    asio::ip::address address;
    std::uint64_t peer_id = 0;
    std::string label;
    LinkStop evicted;
    bool in_handshake = true;
  };

  WaitingConnections(std::size_t total, std::size_t per_address)
      : total_(total), per_address_(per_address) {}
  void leave(std::uint64_t peer_id);
  void mark_handshake_done(std::uint64_t peer_id);
  // The place a newcomer from `address` takes, or end() when there is room.
  std::list<Place>::iterator victim_for(const asio::ip::address& address);
  void erase(std::list<Place>::iterator place);

  const std::size_t total_;
  const std::size_t per_address_;
  mutable std::mutex mutex_;
  std::list<Place> places_;                        // oldest first
  std::map<asio::ip::address, std::size_t> held_;  // places per address, none at 0
};

}  // namespace pellox
