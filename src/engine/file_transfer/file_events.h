// The page events of file transfers, on both ends. A failed emit (the page is
// gone) is dropped: the transfer goes on regardless.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "engine/core/app_handle.h"

namespace pellox {

// "file-send-started" {id, name}
void emit_file_send_started(AppHandle& app, std::uint64_t id, std::string_view name);
// "file-incoming" {id, name, path, size}
void emit_file_incoming(AppHandle& app, std::uint64_t id, std::string_view name,
                        const std::filesystem::path& path, std::uint64_t size);
// "file-progress" {id, received, size}
void emit_file_progress(AppHandle& app, std::uint64_t id, std::uint64_t received,
                        std::uint64_t size);
// "file-received" {id, name, path}
void emit_file_received(AppHandle& app, std::uint64_t id, std::string_view name,
                        const std::filesystem::path& path);
// "file-sent" {id, name, size}
void emit_file_sent(AppHandle& app, std::uint64_t id, std::string_view name, std::uint64_t size);
// "file-cancelled" {id}
void emit_file_cancelled(AppHandle& app, std::uint64_t id);
// "file-send-failed" {id, name, error}: the link ended before the file was out.
void emit_file_send_failed(AppHandle& app, std::uint64_t id, std::string_view name,
                           std::string_view error);
// "file-receive-failed" {id, name, error}: the link ended before the file was
// complete.
void emit_file_receive_failed(AppHandle& app, std::uint64_t id, std::string_view name,
                              std::string_view error);

}  // namespace pellox
