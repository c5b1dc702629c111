// The program's built-in application configuration: identity, the one window
// and where its page comes from, and the update feed. Fixed at build time;
// read from any thread.
#pragma once

#include <string_view>

#include "build_config.h"

namespace pellox::config {

inline constexpr std::string_view kProductName = "pellox";
inline constexpr std::string_view kVersion = build::kVersion;
inline constexpr std::string_view kIdentifier = "com.pellox.pellox";

// The only window. The page finds it (and the permissions name it) by label.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "pellox";
// The page's alert, confirm and prompt dialogs carry the program's name.
inline constexpr std::string_view kDialogTitle = "Pellox";
inline constexpr int kMainWindowWidth = 800;
inline constexpr int kMainWindowHeight = 600;

// The page: the embedded files on the app's own scheme, or in a development
// build the development server.
inline constexpr std::string_view kPageScheme = "pellox";
inline constexpr std::string_view kPageOrigin = "pellox://localhost";
inline constexpr std::string_view kPageStartUrl = "pellox://localhost/index.html";
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1420";
inline constexpr std::string_view kDevServerStartUrl = "http://localhost:1420/";

// Update feed: one HTTPS address and the minisign key its packages are
// signed with (build settings).
inline constexpr std::string_view kUpdateEndpoint = build::kUpdateEndpoint;
inline constexpr std::string_view kUpdatePubkey = build::kUpdatePubkey;
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

}  // namespace pellox::config
