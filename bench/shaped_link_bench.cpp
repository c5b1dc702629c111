// A host and a viewer in two network namespaces joined by a veth pair, with a
// busy screen (tests/e2e/link/shaped_link_rig.h): how old the pictures are
// when they reach the viewer, the Pong's round trip against the path's own,
// and how much of what the capture loop offered was refused, on a 2 Mbit/s
// link and unshaped, and through a relay whose leg to the viewer is slow.
// Each case with pictures split by the measured rate (argument 1) and every
// picture whole (0). One 12 s stretch per case, after 5 s of streaming; and a
// black-hole cut of the link and what the viewer gets after it, and a longer
// one and when the page's reconnect rule gives up on it. Adds
// devices to the namespace it runs in, so only under netns-run (`make bench`).
#include <benchmark/benchmark.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/link/shaped_link_rig.h"
#include "support/xvfb_server.h"

namespace pellox {
namespace {

using namespace std::chrono_literals;

test::XvfbServer& bench_server() {
  static std::unique_ptr<test::XvfbServer> server;
  if (!server) {
    auto started = test::XvfbServer::start({test::kLinkScreenWidth, test::kLinkScreenHeight, 24});
    if (!started) {
      std::fprintf(stderr, "shaped_link_bench: %s\n", started.error().c_str());
      std::exit(1);
    }
    server = std::move(*started);
    server->export_display();
  }
  return *server;
}

using Road = test::ShapedLinkRig::Road;

// A rig shaped by `shape` (which may do nothing) and streaming on `road`;
// none, and the case skipped with the reason, when a step fails.
template <typename Shape>
std::unique_ptr<test::ShapedLinkRig> streaming_rig(benchmark::State& state, Road road,
                                                   Shape shape) {
  auto rig = test::ShapedLinkRig::create(bench_server());
  if (!rig) {
    state.SkipWithError(rig.error().c_str());
    return nullptr;
  }
  if (auto shaped = shape(**rig); !shaped) {
    state.SkipWithError(shaped.error().c_str());
    return nullptr;
  }
  if (auto started = (*rig)->start(road); !started) {
    state.SkipWithError(started.error().c_str());
    return nullptr;
  }
  return std::move(*rig);
}

bool inside_private_namespace(benchmark::State& state) {
  if (::if_nametoindex("pellox0") != 0) return true;
  state.SkipWithError("links between namespaces only inside a private one: run under netns-run");
  return false;
}

void report(benchmark::State& state, const test::StreamFigures& figures) {
  const double seconds = static_cast<double>(figures.over.count());
  state.counters["pictures_per_s"] = static_cast<double>(figures.ages.size()) / seconds;
  state.counters["kb_per_picture"] =
      figures.ages.empty()
          ? 0.0
          : static_cast<double>(figures.bytes) / static_cast<double>(figures.ages.size()) / 1024.0;
  state.counters["age_p50_ms"] = static_cast<double>(test::percentile(figures.ages, 0.5));
  state.counters["age_p95_ms"] = static_cast<double>(test::percentile(figures.ages, 0.95));
  state.counters["key_age_max_ms"] = static_cast<double>(test::percentile(figures.key_ages, 1.0));
  state.counters["pong_p50_ms"] = static_cast<double>(test::percentile(figures.pong_trips, 0.5));
  state.counters["pong_p95_ms"] = static_cast<double>(test::percentile(figures.pong_trips, 0.95));
  state.counters["path_p50_ms"] = static_cast<double>(test::percentile(figures.path_trips, 0.5));
  state.counters["refused_share"] = figures.offered == 0 ? 0.0
                                                         : static_cast<double>(figures.refused) /
                                                               static_cast<double>(figures.offered);
  state.counters["split_share"] = figures.offered == 0 ? 0.0
                                                       : static_cast<double>(figures.split) /
                                                             static_cast<double>(figures.offered);
}

const char* split_name(benchmark::State& state) { return state.range(0) != 0 ? "split" : "whole"; }

// `rate` empty: unshaped.
void stream_over_link(benchmark::State& state, const std::string& rate) {
  if (!inside_private_namespace(state)) return;
  for (auto _ : state) {
    auto rig = streaming_rig(state, Road::kLan, [&](test::ShapedLinkRig& r) {
      return rate.empty() ? std::expected<void, std::string>{} : r.shape(rate);
    });
    if (!rig) return;
    rig->sink().splits = state.range(0) != 0;
    const test::StreamFigures figures = rig->stream_for(5s, 12s);
    const std::string name = (rate.empty() ? "unshaped veth, " : rate + ", ") + split_name(state);
    figures.print(name.c_str());
    report(state, figures);
  }
}

// Through a relay whose leg to the viewer runs at 2 Mbit/s, the host's own
// first hop is fast: how much waits in the relay's buffers, sampled every
// 250 ms while the figures are taken, and the figures of the other cases.
void SlowRelayLeg(benchmark::State& state) {
  if (!inside_private_namespace(state)) return;
  for (auto _ : state) {
    auto rig = streaming_rig(state, Road::kRelay, [&](test::ShapedLinkRig& r) {
      return r.shape_towards_viewer("2mbit");
    });
    if (!rig) return;
    // From the first picture on, within the settling time.
    rig->sink().splits = state.range(0) != 0;
    std::atomic<std::size_t> most{0};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      std::this_thread::sleep_for(5s);
      while (sampling) {
        if (const auto waiting = rig->bytes_waiting_at_relay()) {
          most = std::max(most.load(), *waiting);
        }
        std::this_thread::sleep_for(250ms);
      }
    });
    const test::StreamFigures figures = rig->stream_for(5s, 12s);
    sampling = false;
    sampler.join();
    const std::string name = std::string("relay, 2mbit towards the viewer, ") + split_name(state);
    figures.print(name.c_str());
    report(state, figures);
    state.counters["most_kb_at_relay"] = static_cast<double>(most.load()) / 1024.0;
  }
}

// A 10 s black hole (packets vanish, neither kernel notices) after 5 s of
// streaming, at 2 Mbit/s (first argument 1) or unshaped (0), on the LAN road
// (second argument 0) or through the relay (1), where only the relay's leg to
// the viewer is slow and vanishes: how long after the
// packets pass again the first picture comes, how old it and the first five
// are, how many captured before the restore are still shown after it, and
// whether the session lived through it.
void BlackHoleCut(benchmark::State& state) {
  if (!inside_private_namespace(state)) return;
  const bool slow = state.range(0) != 0;
  const bool relayed = state.range(1) != 0;
  for (auto _ : state) {
    auto rig = streaming_rig(state, relayed ? Road::kRelay : Road::kLan,
                             [&](test::ShapedLinkRig& r) -> std::expected<void, std::string> {
                               if (!slow) return {};
                               return relayed ? r.shape_towards_viewer("2mbit") : r.shape("2mbit");
                             });
    if (!rig) return;
    std::this_thread::sleep_for(5s);
    if (!rig->black_hole()) {
      state.SkipWithError("nft could not make the black hole");
      return;
    }
    std::this_thread::sleep_for(10s);
    if (!rig->restore()) {
      state.SkipWithError("nft could not take the black hole away");
      return;
    }
    const test::LinkClock::time_point restored = test::LinkClock::now();
    const auto after = [&] {
      std::vector<test::Arrival> arrivals;
      for (const test::Arrival& arrival : rig->viewer_page().arrivals()) {
        if (arrival.at >= restored) arrivals.push_back(arrival);
      }
      return arrivals;
    };
    const test::LinkClock::time_point deadline = restored + 30s;
    while ((after().size() < 5 || test::LinkClock::now() < restored + 3s) &&
           test::LinkClock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    const std::vector<test::Arrival> arrivals = after();
    const bool survived = rig->viewer_page().lost().empty() && rig->sink().has_peers();
    const auto since_restore = [&](const test::Arrival& arrival) {
      return static_cast<double>(
          std::chrono::duration_cast<std::chrono::milliseconds>(arrival.at - restored).count());
    };
    std::printf("black hole 10 s, %s%s: %s; first picture %.0f ms after the restore; ages",
                slow ? "2mbit" : "unshaped veth", relayed ? ", through the relay" : "",
                survived ? "the session lived" : "the session ended",
                arrivals.empty() ? -1.0 : since_restore(arrivals.front()));
    std::int64_t most = -1;
    for (std::size_t i = 0; i < arrivals.size() && i < 5; ++i) {
      std::printf(" %lld ms (at +%.0f ms%s)", static_cast<long long>(arrivals[i].age_ms),
                  since_restore(arrivals[i]), arrivals[i].key ? ", key frame" : "");
      most = std::max(most, arrivals[i].age_ms);
    }
    // Pictures captured before the restore, shown after it, and the first one
    // captured after it.
    int stale = 0;
    double first_fresh = -1;
    for (const test::Arrival& arrival : arrivals) {
      if (static_cast<double>(arrival.age_ms) > since_restore(arrival)) {
        ++stale;
      } else if (first_fresh < 0) {
        first_fresh = since_restore(arrival);
      }
    }
    std::printf("; %d of %zu captured before the restore, the first after it at +%.0f ms\n", stale,
                arrivals.size(), first_fresh);
    state.counters["stale_shown"] = stale;
    state.counters["first_fresh_after_restore_ms"] = first_fresh;
    state.counters["survived"] = survived ? 1.0 : 0.0;
    state.counters["first_after_restore_ms"] =
        arrivals.empty() ? -1.0 : since_restore(arrivals.front());
    state.counters["first_age_ms"] =
        arrivals.empty() ? -1.0 : static_cast<double>(arrivals.front().age_ms);
    state.counters["first5_age_max_ms"] = static_cast<double>(most);
  }
}

// The page's reconnect rule, as the page has it: a link lost after video is
// connected again 2 s later; an attempt that fails before video with a reason
// like a reset or a time-out is tried again 2 s later, while fewer than 3
// reconnects have been made since video; then the page shows its error text.
bool reset_like(const std::string& reason) {
  static const std::regex pattern(
      "forcibly closed|reset|link error|10054|early eof|broken pipe|timed out|no response",
      std::regex::icase);
  return std::regex_search(reason, pattern);
}

// A black hole longer than that rule allows (argument: its seconds, on the
// unshaped veth), the viewer's connections made as the page's rule makes
// them: how long after the cut began the link is found lost, each reconnect
// fails and the page gives up with its error text (the black hole is taken
// away then, or when its time is up).
void LongBlackHole(benchmark::State& state) {
  if (!inside_private_namespace(state)) return;
  const std::chrono::seconds cut_for(state.range(0));
  constexpr int kRetriesBeforeVideo = 3;
  constexpr auto kReconnectDelay = 2s;
  for (auto _ : state) {
    auto rig = streaming_rig(
        state, Road::kLan, [](test::ShapedLinkRig&) { return std::expected<void, std::string>{}; });
    if (!rig) return;
    std::this_thread::sleep_for(5s);
    if (!rig->black_hole()) {
      state.SkipWithError("nft could not make the black hole");
      return;
    }
    const test::LinkClock::time_point cut = test::LinkClock::now();
    const test::LinkClock::time_point cut_ends = cut + cut_for;
    const auto seconds_since_cut = [&] {
      return std::chrono::duration<double>(test::LinkClock::now() - cut).count();
    };
    // The reason the attempt reporting to `page` ended with; none when it
    // streams, or the cut is over first.
    const auto outcome = [&](const test::ViewerPage& page) -> std::optional<std::string> {
      while (test::LinkClock::now() < cut_ends) {
        if (const auto lost = page.lost(); !lost.empty()) return lost.front();
        std::this_thread::sleep_for(20ms);
      }
      return std::nullopt;
    };
    std::vector<std::pair<double, std::string>> steps;
    std::optional<double> error_at;
    int attempts = 0;
    auto reason = outcome(rig->viewer_page());
    if (reason) steps.emplace_back(seconds_since_cut(), *reason);
    while (reason) {
      // After video the first reconnect is made whatever the reason.
      const bool again = attempts == 0 || (reset_like(*reason) && attempts < kRetriesBeforeVideo);
      if (!again) {
        error_at = seconds_since_cut();
        break;
      }
      ++attempts;
      std::this_thread::sleep_for(kReconnectDelay);
      auto page = std::make_shared<test::ViewerPage>();
      rig->connect_viewer_again(page);
      reason = outcome(*page);
      if (reason) steps.emplace_back(seconds_since_cut(), *reason);
    }
    rig->restore();
    std::printf("black hole of %lld s:", static_cast<long long>(cut_for.count()));
    for (const auto& [at, text] : steps) std::printf(" +%.1f s \"%s\";", at, text.c_str());
    if (error_at) {
      std::printf(" the page's error text at +%.1f s\n", *error_at);
    } else {
      std::printf(" no error text within the cut\n");
    }
    state.counters["lost_s"] = steps.empty() ? -1.0 : steps.front().first;
    state.counters["error_text_s"] = error_at.value_or(-1.0);
    state.counters["connects"] = attempts;
  }
}

void SlowLink(benchmark::State& state) { stream_over_link(state, "2mbit"); }
void FastLink(benchmark::State& state) { stream_over_link(state, ""); }

BENCHMARK(SlowLink)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(FastLink)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(SlowRelayLeg)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BlackHoleCut)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(LongBlackHole)->Arg(90)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace pellox

BENCHMARK_MAIN();
