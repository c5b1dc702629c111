// The application-data folder, where every file of the program lives:
// "Pellox" inside the folder named by APPDATA, else HOME (each only when set,
// non-empty and valid UTF-8), else the current folder. Received files go to
// its subfolder "received".
//
// Callers: the application-data commands, the panic hook and the file
// receiver, from any thread. Nothing is cached: each call reads the
// environment afresh, so the environment must not change while threads run.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace pellox {

// Where the folder is; nothing is created.
std::filesystem::path app_data_path();

// The folder, created owner-only (0700) with its missing parents when absent.
std::expected<std::filesystem::path, std::string> app_data_dir();

// The folder for received files, created owner-only inside app_data_dir().
std::expected<std::filesystem::path, std::string> received_dir();

}  // namespace pellox
