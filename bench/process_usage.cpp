/*
 * Turns the text tables under /proc into numbers, opening them anew on each call and keeping
 * nothing in between. Both CPU functions go through read_stat: one for a single process, the other
 * for every numeric directory, after which it follows parent links within that snapshot. A file
 * that cannot be read counts as zero or is left out, so a process may exit mid-scan.
 */
#include "process_usage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace pellox::bench {
namespace {

struct Stat {
  pid_t parent = 0;
  double cpu = 0;
};

// Fields after the command name, which may itself hold spaces and brackets.
bool read_stat(const std::filesystem::path& file, Stat& stat) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return false;
  // Search from the right: in "7 (a) b) S 1" only the last bracket ends the name. The + 2 skips it
  // and the space.
  const auto end = line.rfind(')');
  if (end == std::string::npos) return false;
  std::istringstream fields(line.substr(end + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value && values.size() < 13;) values.push_back(value);
  if (values.size() < 13) return false;
  // state, ppid, ..., utime (the 12th after the name), stime (13th)
  stat.parent = static_cast<pid_t>(std::stol(values[1]));
  // Both counts are clock ticks: 250 + 50 at 100 ticks a second give 3.0 seconds.
  stat.cpu = static_cast<double>(std::stoull(values[11]) + std::stoull(values[12])) /
             static_cast<double>(::sysconf(_SC_CLK_TCK));
  return true;
}

}  // namespace

double cpu_seconds(pid_t pid) {
  Stat stat;
  return read_stat("/proc/" + std::to_string(pid) + "/stat", stat) ? stat.cpu : 0;
}

double descendants_cpu_seconds(pid_t pid) {
  std::map<pid_t, Stat> all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    Stat stat;
    if (read_stat(entry.path() / "stat", stat)) all[static_cast<pid_t>(std::stol(name))] = stat;
  }
  double total = 0;
  for (const auto& [id, stat] : all) {
    // Starting at the parent leaves `pid` itself out. The contains test matters, as [] on a
    // missing id would insert into the map being iterated.
    for (pid_t up = stat.parent; up > 1; up = all.contains(up) ? all[up].parent : 0) {
      if (up == pid) {
        total += stat.cpu;
        break;
      }
    }
  }
  return total;
}

std::uint64_t sent_bytes(pid_t pid, const std::string& interface) {
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/dev");
  for (std::string line; std::getline(table, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream name(line.substr(0, colon));
    std::string found;
    name >> found;
    if (found != interface) continue;
    std::istringstream fields(line.substr(colon + 1));
    std::uint64_t value = 0;
    // Eight received counters first, then the bytes sent.
    for (int i = 0; i < 9; ++i) fields >> value;
    return value;
  }
  return 0;
}

}  // namespace pellox::bench
