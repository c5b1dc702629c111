// Transfer ids of this process's outgoing files and the cancels aimed at them.
//
// take_transfer_id() is called by the send command before it starts a sender
// thread; cancel_send() by the cancel command and by the sessions when the
// peer sends FileCancel; the sender thread tests and finally clears its id.
// All of it is safe from any thread; each call holds the lock briefly.
//
// Only ids of senders still running can be cancelled: a cancel for any other
// id (the peer numbers its own transfers, so its ids collide with ours) is
// forgotten at once and can never stop a later local transfer.
#pragma once

#include <atomic>
#include <cstdint>

namespace pellox {

// The next id to hand out; ids run 1, 2, 3, ... per process.
extern std::atomic<std::uint64_t> NEXT_TRANSFER_ID;

// Takes the next id and records it as a running send.
std::uint64_t take_transfer_id();

// Marks the send `id` as cancelled when it is still running; else nothing.
void cancel_send(std::uint64_t id);

bool is_send_cancelled(std::uint64_t id);

// The send `id` has ended: forgets it and any cancel for it.
void clear_send_cancel(std::uint64_t id);

}  // namespace pellox
