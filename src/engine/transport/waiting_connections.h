// The LAN listener's connections that have not been decided yet, each with its
// remote address and whether it is still in the secure handshake. One address
// holds at most `per_address` places under a `total` for every address. A
// newcomer that finds its address's places (or all places) taken takes the
// place of the oldest connection there that is still in its handshake, which
// is told to go; only when every such place has finished its handshake is the
// newcomer refused. So a peer that never completes the handshake holds only
// places of its own, and not for long.
//
// The listener enters connections from its strand; sessions mark and give
// back their places from theirs (a place goes back when its lease is dropped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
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

    // The handshake is done: this place can no longer be taken over.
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
    std::optional<Lease> lease;      // none: refused, every place is past its handshake
    std::optional<Dropped> dropped;  // the connection whose place it took
  };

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

  const std::size_t total_;
  const std::size_t per_address_;
  mutable std::mutex mutex_;
  std::list<Place> places_;  // oldest first
};

}  // namespace pellox
