// Two ends of one connection wired back to back through real outbound
// queues: each end's queue is drained on a thread of its own, and every
// message is decoded and handed to the other end's handle_file_message, as a
// session does. A Gate holds messages back to pause a transfer half-way.
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/file_transfer/file_sends.h"
#include "engine/file_transfer/handle_file_message.h"
#include "engine/transport/outbound_receiver.h"
#include "engine/wire/wire_codec.h"
#include "fakes/recording_app_handle.h"
#include "fakes/recording_logger.h"

namespace pellox {

// Polls `condition` until it holds, or gives up after a generous safety
// limit so that a broken transfer fails the test instead of hanging it.
inline bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::vector<nlohmann::json> parsed(const std::vector<std::string>& payloads) {
  std::vector<nlohmann::json> out;
  for (const auto& payload : payloads) out.push_back(nlohmann::json::parse(payload));
  return out;
}

// Lets messages through, or only the next `n` of them while held.
class Gate {
 public:
  void hold(std::size_t n) {
    std::lock_guard lock(mutex_);
    open_ = false;
    allowance_ = n;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_ || allowance_ > 0; });
    if (!open_) --allowance_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::size_t allowance_ = 0;
};

// Drains one queue on its own thread into `deliver`, until destroyed.
class Pump {
 public:
  Pump(OutboundReceiver receiver, Gate& gate, std::function<void(TransportMessage)> deliver) {
    asio::co_spawn(io_, run(std::move(receiver), gate, std::move(deliver)),
                   asio::bind_cancellation_slot(stop_.slot(), asio::detached));
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Pump() {
    asio::post(io_, [this] { stop_.emit(asio::cancellation_type::terminal); });
    thread_.join();
  }

 private:
  static asio::awaitable<void> run(OutboundReceiver receiver, Gate& gate,
                                   std::function<void(TransportMessage)> deliver) {
    try {
      while (auto bytes = co_await receiver.receive()) {
        gate.pass();
        auto message = decode_transport_message(*bytes);
        if (!message) {
          ADD_FAILURE() << "undecodable message: " << message.error();
          continue;
        }
        deliver(std::move(*message));
      }
    } catch (const std::system_error&) {
      // Stopped by the destructor.
    }
  }

  asio::io_context io_;
  asio::cancellation_signal stop_;
  std::thread thread_;
};

class FileLink {
 public:
  struct End {
    End(ReceivedFolder folder, OutboundQueue queue)
        : table{.folder = std::move(folder), .files = {}}, out(std::move(queue)) {}

    std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
    IncomingFiles table;
    OutboundQueue out;  // toward the other end
    Gate gate;          // holds back what this end receives
    std::mutex lock;
    std::vector<TransportMessage> received;  // every message this end was handed

    std::vector<TransportMessage> messages() {
      std::lock_guard guard(lock);
      return received;
    }
    std::size_t count(std::string_view event) const { return app->payloads(event).size(); }

    std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
    // Last: its sender threads are joined before the rest of the end goes.
    FileSends sends{log};
  };

  FileLink(ReceivedFolder folder_a, ReceivedFolder folder_b,
           std::size_t capacity = PEER_QUEUE_CAPACITY)
      : a_to_b_(make_outbound_queue(capacity)),
        b_to_a_(make_outbound_queue(capacity)),
        a_(std::move(folder_a), a_to_b_.queue),
        b_(std::move(folder_b), b_to_a_.queue),
        pump_to_b_(std::move(a_to_b_.receiver), b_.gate, deliver_to(b_)),
        pump_to_a_(std::move(b_to_a_.receiver), a_.gate, deliver_to(a_)) {}

  ~FileLink() {
    a_.gate.open();
    b_.gate.open();
  }

  End& a() { return a_; }
  End& b() { return b_; }

 private:
  static std::function<void(TransportMessage)> deliver_to(End& end) {
    return [&end](TransportMessage message) {
      {
        std::lock_guard guard(end.lock);
        end.received.push_back(message);
      }
      handle_file_message(*end.app, end.sends, end.table, end.out, message);
    };
  }

  OutboundChannel a_to_b_;
  OutboundChannel b_to_a_;
  End a_;
  End b_;
  // Last, so both stop before the ends they deliver to go away.
  Pump pump_to_b_;
  Pump pump_to_a_;
};

inline ReceivedFolder folder_at(std::filesystem::path path) {
  return [path] { return path; };
}

}  // namespace pellox
