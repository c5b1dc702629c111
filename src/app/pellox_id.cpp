#include "app/pellox_id.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>

#include "app/app_data_files.h"
#include "platform/utf8_text.h"

namespace pellox {
namespace {

std::mutex id_mutex;

bool is_device_id(std::string_view text) {
  return text.size() >= 6 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::string draw_device_id() {
  // randombytes aborts by itself when the system has no random source, so
  // the result of sodium_init needs no handling here.
  [[maybe_unused]] static const int sodium_status = sodium_init();
  return std::to_string(100'000'000 + randombytes_uniform(900'000'000));
}

}  // namespace

std::string get_pellox_id() {
  std::lock_guard lock(id_mutex);
  if (auto stored = read_app_text(kIdFileName)) {
    const std::string_view trimmed = trim_white_space(*stored);
    if (is_device_id(trimmed)) return std::string(trimmed);
  }
  std::string id = draw_device_id();
  (void)write_app_file(kIdFileName, id);
  return id;
}

}  // namespace pellox
