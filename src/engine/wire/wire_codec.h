// The binary wire form of TransportMessage: little-endian integers, a u32
// variant index for every enumeration, a u64 count before every string, byte
// list and list. No header, version or checksum.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/wire/transport_message.h"

namespace pellox {

// The reader's failure: one line of text, put into the sessions' log lines.
using WireError = std::string;

std::vector<std::uint8_t> encode_transport_message(const TransportMessage& message);
// Exactly the number of bytes encode_transport_message produces.
std::uint64_t transport_message_size(const TransportMessage& message);
// Reads one message from the start of `bytes`; trailing bytes are ignored.
std::expected<TransportMessage, WireError> decode_transport_message(
    std::span<const std::uint8_t> bytes);

// Whether `bytes` start with the Video variant's index.
bool is_video_message(std::span<const std::uint8_t> bytes);
// Reads a Video message as decode_transport_message does, with the same failures, but leaves the
// image in `bytes`: the packet views them. Any other variant fails as an unknown index would.
std::expected<EncodedVideoPacketView, WireError> decode_video_message_view(
    std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> encode_control_message(const ControlMessage& message);
std::expected<ControlMessage, WireError> decode_control_message(
    std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_video_packet(const EncodedVideoPacket& packet);
std::expected<EncodedVideoPacket, WireError> decode_video_packet(
    std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_input_event(const InputEvent& event);
std::expected<InputEvent, WireError> decode_input_event(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_monitor_info(const MonitorInfo& monitor);
std::expected<MonitorInfo, WireError> decode_monitor_info(std::span<const std::uint8_t> bytes);
// A u64 count followed by that many MonitorInfo records.
std::expected<std::vector<MonitorInfo>, WireError> decode_monitor_list(
    std::span<const std::uint8_t> bytes);

}  // namespace pellox
