// The application context: what the shell is built from. The built-in
// configuration (config/app_config.h), the page files ready to serve, the
// window icon and the page permissions. Built once at start-up on a thread
// of its own with an 8 MiB stack; read-only afterwards, owned by start-up.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "app/shell/page_files.h"
#include "config/page_permissions.h"

namespace pellox {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct AppContext {
  PageFiles page_files;
  // PNG files of the window and tray icon, 32x32 and larger.
  std::span<const unsigned char> window_icon_png;
  std::span<const unsigned char> large_icon_png;
  std::span<const config::OperationPermission> permissions;
};

AppContext build_app_context();

// Runs build_app_context on a new thread with an 8 MiB stack and waits for
// it. Errors: the thread could not be created ("unable to create thread with
// 8MiB stack: ..."), or building threw (its text).
struct ContextFailure {
  bool thread_not_created = false;
  std::string message;
};
std::expected<AppContext, ContextFailure> build_app_context_on_context_thread();

}  // namespace pellox
