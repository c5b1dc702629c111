/*
 * Checks two tables with a limited number of places, in which a newcomer gets in by displacing
 * someone when there is no room. A place is held by a lease and goes back when the lease is
 * destroyed; the LinkStop handed in with a request is raised if its place is taken by another.
 * Waiting connections are chosen by how crowded their address is, by handshake state and by age,
 * prompts by address and then age. The table tests feed arrivals in order and compare who lost a
 * place at each step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/transport/prompt_places.h"
#include "engine/transport/waiting_connections.h"

namespace pellox {
namespace {

using ::testing::ElementsAreArray;

// Connections enter one after the other, each from the address at its place
// in `arrivals`, and those listed in `past_handshake` finish their handshake
// at once; `dropped` lists, per arrival, the arrival whose place it took (-1
// for none).
struct WaitingCase {
  const char* name;
  std::size_t total;
  std::size_t per_address;
  std::vector<int> arrivals;  // the last byte of 127.0.0.x
  std::vector<int> dropped;
  // Indexes into `arrivals`; the default lets a case leave the list out when nobody has finished.
  std::vector<std::size_t> past_handshake = {};
};

TEST(WaitingConnectionsTest, ANewcomerTakesTheOldestPlaceOfTheAddressThatHoldsTheMost) {
  // In the second case arrivals 0 and 1 fill address 1, so 3 displaces 0 and 4 displaces 1,
  // although the table of 8 has room. In the third, address 2 holds three of the four places, so
  // arrival 4 displaces 1, the oldest of that address, and not 0, which is older still.
  const WaitingCase cases[] = {
      {"room for all", 4, 2, {1, 2, 1, 2}, {-1, -1, -1, -1}},
      {"its own address full: its own oldest", 8, 2, {1, 1, 2, 1, 1}, {-1, -1, -1, 0, 1}},
      {"all full: from the address that holds the most",
       4,
       4,
       {1, 2, 2, 2, 3},
       {-1, -1, -1, -1, 1}},
      {"all full, addresses holding as many: the place that waited longest",
       4,
       4,
       {1, 2, 1, 2, 3},
       {-1, -1, -1, -1, 0}},
      {"its own address crowded, not full: the most crowded still gives",
       4,
       3,
       {1, 1, 1, 2, 2},
       {-1, -1, -1, -1, 0}},
      {"one still in its handshake goes before an older one past it",
       4,
       4,
       {1, 1, 2, 2, 3},
       {-1, -1, -1, -1, 1},
       {0}},
      {"all past their handshakes: the longest-waiting all the same",
       2,
       2,
       {1, 1, 1},
       {-1, -1, 0},
       {0, 1}},
  };
  for (const WaitingCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto places = WaitingConnections::create(c.total, c.per_address);
    // Kept until the case ends, since a destroyed lease would free its place and the table would
    // not fill up.
    std::vector<WaitingConnections::Lease> leases;
    std::vector<LinkStop> evicted;
    std::vector<int> dropped;
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
      const auto address = asio::ip::make_address("127.0.0." + std::to_string(c.arrivals[i]));
      evicted.emplace_back();
      // The arrival's index is passed as the peer id, so a dropped entry says directly which
      // arrival lost its place.
      auto entry = places->enter(address, i, "viewer " + std::to_string(i), evicted.back());
      leases.push_back(std::move(entry.lease));
      if (std::find(c.past_handshake.begin(), c.past_handshake.end(), i) !=
          c.past_handshake.end()) {
        // Must come before the next arrival, whose choice of a place depends on it.
        leases.back().handshake_done();
      }
      dropped.push_back(entry.dropped ? static_cast<int>(entry.dropped->peer_id) : -1);
      if (entry.dropped) {
        EXPECT_EQ(entry.dropped->label, "viewer " + std::to_string(entry.dropped->peer_id));
      }
    }
    EXPECT_THAT(dropped, ElementsAreArray(c.dropped));
    // Exactly those that lost their places are told so.
    for (std::size_t i = 0; i < evicted.size(); ++i) {
      const bool lost =
          std::find(c.dropped.begin(), c.dropped.end(), static_cast<int>(i)) != c.dropped.end();
      EXPECT_EQ(evicted[i].is_raised(), lost) << i;
    }
    EXPECT_LE(places->waiting(), c.total);
  }
}

TEST(WaitingConnectionsTest, APlaceGoesBackWithItsLease) {
  auto places = WaitingConnections::create(2, 2);
  const auto address = asio::ip::make_address("127.0.0.1");
  // An optional, so that the lease can be destroyed in the middle of the test while the second one
  // lives on.
  std::optional<WaitingConnections::Lease> first(places->enter(address, 0, "a", {}).lease);
  auto second = places->enter(address, 1, "b", {});
  first.reset();
  EXPECT_EQ(places->waiting_from(address), 1u);
  // Room again: nobody loses a place.
  auto third = places->enter(address, 2, "c", {});
  EXPECT_FALSE(third.dropped.has_value());
  EXPECT_EQ(places->waiting(), 2u);
}

// Prompts from addresses in turn; per arrival, the arrival whose prompt it
// replaced (-1 for none).
struct PromptCase {
  const char* name;
  std::size_t total;
  std::vector<std::string> arrivals;
  std::vector<int> replaced;
};

TEST(PromptPlacesTest, ANewerRequestReplacesItsAddressesPromptOrElseTheOldest) {
  // In the last case arrival 2 shares its address with arrival 1 and replaces that prompt,
  // although 0 is older.
  const PromptCase cases[] = {
      {"room for all", 3, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {-1, -1, -1}},
      {"one per address", 3, {"10.0.0.1", "10.0.0.2", "10.0.0.1"}, {-1, -1, 0}},
      {"full: the oldest", 2, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, {-1, -1, 0, 1}},
      {"full, same address: its own", 2, {"10.0.0.1", "10.0.0.2", "10.0.0.2"}, {-1, -1, 1}},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto places = PromptPlaces::create(c.total);
    std::vector<PromptPlaces::Lease> leases;
    std::vector<LinkStop> replaced(c.arrivals.size());
    std::vector<int> seen;
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
      // take returns a lease and does not name the loser, so the loser is found by comparing the
      // stops before and after the call. With two places, the third arrival raises stop 0 and the
      // fourth stop 1.
      std::vector<bool> before;
      for (const LinkStop& stop : replaced) before.push_back(stop.is_raised());
      leases.push_back(places->take(c.arrivals[i], replaced[i]));
      int newly = -1;
      for (std::size_t k = 0; k < replaced.size(); ++k) {
        if (replaced[k].is_raised() && !before[k]) newly = static_cast<int>(k);
      }
      seen.push_back(newly);
    }
    EXPECT_THAT(seen, ElementsAreArray(c.replaced));
    EXPECT_LE(places->taken(), c.total);
  }
}

TEST(PromptPlacesTest, AnAnsweredPromptGivesItsPlaceBack) {
  auto places = PromptPlaces::create(1);
  LinkStop first_replaced;
  {
    auto first = places->take("10.0.0.1", first_replaced);
    EXPECT_EQ(places->taken(), 1u);
  }
  EXPECT_EQ(places->taken(), 0u);
  LinkStop second_replaced;
  auto second = places->take("10.0.0.2", second_replaced);
  // A place given back by its lease is not a replacement, so the first stop stays down even though
  // the single place was used again.
  EXPECT_FALSE(first_replaced.is_raised());
  EXPECT_FALSE(second_replaced.is_raised());
}

}  // namespace
}  // namespace pellox
