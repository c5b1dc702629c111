// The consent prompts that wait for the host's user at once: at most one per
// remote address under a total. A newer request from an address takes the
// place of that address's prompt; when every place is taken it takes the
// place of the oldest unanswered prompt. The prompt that loses its place is
// told to go (its viewer gets the ordinary denial), so the user always sees
// the newest requests and no one can hold every prompt.
//
// Sessions take and give back places from their own strands; a place goes
// back when its lease is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "engine/transport/link_stop.h"

namespace pellox {

class PromptPlaces : public std::enable_shared_from_this<PromptPlaces> {
 public:
  class Lease {
   public:
    Lease(std::shared_ptr<PromptPlaces> owner, std::uint64_t ticket);
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();

   private:
    std::shared_ptr<PromptPlaces> owner_;
    std::uint64_t ticket_ = 0;
  };

  // `total` is at least 1.
  static std::shared_ptr<PromptPlaces> create(std::size_t total);

  // A place for a prompt of `address` (the remote address without its port);
  // `replaced` is raised when a newer request later takes it.
  Lease take(std::string address, LinkStop replaced);

  std::size_t taken() const;

 private:
  struct Place {
    std::string address;
    std::uint64_t ticket = 0;
    LinkStop replaced;
  };

  explicit PromptPlaces(std::size_t total) : total_(total) {}
  void give_back(std::uint64_t ticket);

  const std::size_t total_;
  mutable std::mutex mutex_;
  std::list<Place> places_;  // oldest first
  std::uint64_t next_ticket_ = 0;
};

}  // namespace pellox
