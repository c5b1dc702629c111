// Feeds arbitrary offered names to the receiving end of file transfer. The
// cleaned name is one harmless component (no separator, no "." or "..", none
// of the refused characters, at most 255 bytes, UTF-8), cleaning it again
// changes nothing, and every numbered form keeps those rules. Offering the
// name twice creates two different files directly inside the received
// folder, which cancelling empties again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/file_transfer/incoming_files.h"
#include "engine/file_transfer/received_file_name.h"
#include "platform/utf8_text.h"

namespace {

bool harmless(std::string_view name) {
  return !name.empty() && name.size() <= pellox::kMaxFileNameBytes && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\"*/:<>?\\|\0", 10)) == std::string_view::npos &&
         pellox::is_valid_utf8(name);
}

const std::filesystem::path& received_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellox-fuzz-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view offered(reinterpret_cast<const char*>(data), size);
  const std::string name = pellox::clean_received_file_name(offered);
  if (!harmless(name) || pellox::clean_received_file_name(name) != name) std::abort();
  for (const std::uint64_t n : {std::uint64_t{1}, std::uint64_t{12}, UINT64_MAX}) {
    if (!harmless(pellox::numbered_file_name(name, n))) std::abort();
  }

  pellox::IncomingFiles table{[] { return received_folder(); }, {}};
  const auto first = pellox::create_incoming_file(table, 1, offered, 0);
  const auto second = pellox::create_incoming_file(table, 2, offered, 0);
  if (!first || !second || first->name != name || second->name != name ||
      first->path == second->path || first->path.parent_path() != received_folder() ||
      second->path.parent_path() != received_folder()) {
    std::abort();
  }
  if (!pellox::cancel_incoming_file(table, 1) || !pellox::cancel_incoming_file(table, 2) ||
      !std::filesystem::is_empty(received_folder())) {
    std::abort();
  }
  return 0;
}
