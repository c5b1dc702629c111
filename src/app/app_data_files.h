// The files of the application-data folder and whole-file access to them.
// Every call finds the folder afresh and first tries to create it; a failure
// to create it shows up as the failure of the read or write that follows.
// Any thread; no lock guards the files (the last whole write wins).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pellox {

inline constexpr std::string_view kSettingsFileName = "pellox_settings.json";
inline constexpr std::string_view kIdFileName = "pellox_id.txt";
inline constexpr std::string_view kPasswordFileName = "pellox_password.txt";
inline constexpr std::string_view kAskConsentFileName = "pellox_ask_consent.txt";
inline constexpr std::string_view kPanicLogFileName = "pellox_panic.log";
inline constexpr std::string_view kDiagnosticsLogFileName = "pellox_diagnostics.log";
// Left by an end the user asked for; the next start finds it and removes it.
inline constexpr std::string_view kCleanEndFileName = "pellox_clean_end";

// The file's whole content as bytes.
std::expected<std::string, std::string> read_app_file(std::string_view name);

// The file's whole content; an error too when it is not valid UTF-8.
std::expected<std::string, std::string> read_app_text(std::string_view name);

// Replaces the file's whole content (0600, through a temporary file); answers
// the file's path.
std::expected<std::filesystem::path, std::string> write_app_file(std::string_view name,
                                                                 std::string_view content);

// Deletes the file; answers whether it did.
bool remove_app_file(std::string_view name);

}  // namespace pellox
