// The page's file commands, in either role: a viewer sends to its host; a
// host sends to the viewer admitted earliest among those still connected (a
// LAN viewer before a relay viewer). Both run on the shell's main thread;
// they take VIEWER_LINK, then HOST_SINK under it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/app_handle.h"

namespace pellox {

class Engine;

// Announces the file ("file-send-started") and starts its sender thread.
// "Not connected to a peer" with neither a viewer link nor a sharing; "This
// transport does not support file transfer" while no viewer is admitted;
// "Only regular files can be sent" for a directory, device or pipe. A missing
// or unreadable file is reported by the sender thread.
std::expected<void, std::string> send_file(Engine& engine, const std::filesystem::path& path,
                                           std::shared_ptr<AppHandle> app);

// Stops our transfer `id` before its next chunk and tells the peer to stop
// its own; emits "file-cancelled" in every case.
void cancel_file(Engine& engine, std::uint64_t id, AppHandle& app);

}  // namespace pellox
