// The TCP options of every peer link, host and viewer, direct and through a
// relay: each session sets them on its stream before the handshake, and the
// relay roads as soon as they are connected (a host may wait there long for
// a viewer).
//
// - No delay: input and small notices leave at once.
// - Little unsent data in the kernel: the socket counts as writable only
//   while less than kLinkUnsentLimit waits there unsent, so the writer waits
//   on the link instead of burying seconds of video in the send buffer, and
//   its pace is the link's (the video budget of the outbound queue). Every
//   message written next waits behind what is there, an answer to the peer's
//   ping too: 16 KiB is 65 ms at 2 Mbit/s, and costs a fast link only more
//   wake-ups of the writer. Towards a viewer whose delivery rate the host
//   has measured end to end, the writer lowers it to what that rate moves in
//   a few tens of milliseconds (limit_unsent).
// - A vanished peer (cable pulled, laptop closed, a NAT that forgot us) ends
//   the link: data left unacknowledged for kLinkUserTimeout fails the
//   socket, and a quiet link is probed after kLinkKeepAliveIdle. A peer that
//   answers TCP keeps its link however quiet it is. The system looks at the
//   time-out only when a retransmission timer fires, and timers of seconds
//   fire a few hundred milliseconds late, so it is told kLinkUserTimeoutMargin
//   less: the link ends within kLinkUserTimeout, not just after it.
// - A path that lost everything for a while (a black hole: neither end
//   notices) is used again within about kLinkRetransmitCeiling of coming
//   back: retransmissions back off to no more than that apart, not the
//   system's two minutes, where after 10 s of loss the next one could come
//   6 s after the path is back. Not 1 s: the system also gives up after its
//   count of retransmissions (15), which at 1 s apart ended a link after
//   15 s of loss, before kLinkUserTimeout; at 2 s apart that takes 28 s.
//   Older kernels lack the option and keep their ceiling.
#pragma once

#include <chrono>
#include <cstddef>

#include <asio/ip/tcp.hpp>

namespace pellox {

inline constexpr std::size_t kLinkUnsentLimit = 16 * 1024;
inline constexpr std::chrono::milliseconds kLinkUserTimeout{30000};
inline constexpr std::chrono::milliseconds kLinkUserTimeoutMargin{1000};
inline constexpr std::chrono::seconds kLinkKeepAliveIdle{15};
inline constexpr std::chrono::seconds kLinkKeepAliveInterval{5};
inline constexpr int kLinkKeepAliveProbes = 3;
inline constexpr std::chrono::milliseconds kLinkRetransmitCeiling{2000};

// Sets the options above; one that the system refuses is left as it was.
void tune_link_socket(asio::ip::tcp::socket& socket);
// The socket counts as writable while less than `bytes` (at most
// kLinkUnsentLimit) waits in it unsent.
void limit_unsent(asio::ip::tcp::socket& socket, std::size_t bytes);

}  // namespace pellox
