// Shared ground of the LAN discovery cases: a runtime of two threads, fresh
// discovery state for every case, a clock the listener can be given,
// and raw sockets to send announcements to the listener and to hear what the
// advertiser broadcasts. Cases skip unless they run in a private network
// namespace (netns-run), so their broadcasts never reach a real network.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "engine/discovery/discovered_devices.h"
#include "engine/discovery/discovery_advertiser.h"
#include "engine/discovery/discovery_listener.h"
#include "engine/discovery/lan_discovery.h"
#include "fakes/recording_logger.h"

namespace pellox::testing {

using namespace std::chrono_literals;

struct Datagram {
  std::string payload;
  std::uint16_t source_port = 0;
};

// A UDP socket on 0.0.0.0:47808 that takes every datagram sent there,
// broadcasts included. Only one socket can have the port: use it where no
// listener runs.
class DatagramTap {
 public:
  DatagramTap();
  DatagramTap(const DatagramTap&) = delete;
  DatagramTap& operator=(const DatagramTap&) = delete;
  ~DatagramTap();
  bool open() const { return fd_ >= 0; }
  // None when nothing came within `timeout`.
  std::optional<Datagram> next(std::chrono::milliseconds timeout = 5s);

 private:
  int fd_ = -1;
};

// Sends `payload` from `source_ip` (any loopback address) to 127.0.0.1:47808.
void send_to_listener(const std::string& payload, const std::string& source_ip = "127.0.0.1");

// Polls `condition` until it holds or `limit` passes; answers the last result.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s);

std::optional<DiscoveredDevice> find_device(const std::vector<DiscoveredDevice>& devices,
                                            const std::string& id);

class LanDiscovery : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  virtual asio::any_io_executor runtime() { return io_->get_executor(); }
  // The discovery state the case works on.
  virtual pellox::LanDiscovery& discovery() { return *discovery_; }
  // The clock the listener is given by `listener_options`; moves only when told.
  DiscoveryClock::time_point now() const { return now_.load(); }
  void advance(DiscoveryClock::duration d) { now_.store(now_.load() + d); }
  ListenerOptions listener_options() {
    return {.now = [this] { return now_.load(); }, .log = log_};
  }
  AdvertiserOptions with_log(AdvertiserOptions options) {
    options.log = log_;
    return options;
  }
  // What the listener and advertiser wrote.
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  // Starts the listener (by default on the fake clock) and waits until it hears.
  void start_listener();
  void start_listener(ListenerOptions options);
  // Waits until the listing (on the fake clock) has `id` satisfying `matches`.
  std::optional<DiscoveredDevice> wait_for_device(
      const std::string& id, const std::function<bool(const DiscoveredDevice&)>& matches =
                                 [](const auto&) { return true; });

 private:
  std::atomic<DiscoveryClock::time_point> now_{DiscoveryClock::time_point{} + 1000h};
  std::unique_ptr<pellox::LanDiscovery> discovery_;
  std::optional<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace pellox::testing
