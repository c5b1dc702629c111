/*
 * Finds the host name and the IPv4 address of the interface that carries the default route. The
 * address lookup first takes an interface name from the kernel's routing table, then searches the
 * interface list for that name. A step that finds nothing gives an empty result rather than a
 * guess.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/route.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/host_info.h"
#include "platform/utf8_text.h"

namespace pellox {
namespace {

// The interface of the IPv4 default route with the lowest metric, from the
// kernel's routing table. Reading the table sends nothing, unlike probing a
// route by connecting a socket to some outside address.
std::optional<std::string> default_route_interface() {
  std::ifstream table("/proc/net/route");
  std::string line;
  if (!std::getline(table, line)) return std::nullopt;  // header
  std::optional<std::string> best;
  unsigned long best_metric = ULONG_MAX;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string name;
    std::string destination;
    std::string gateway;
    unsigned int flags = 0;
    unsigned long refcount = 0;
    unsigned long use = 0;
    unsigned long metric = 0;
    std::string mask;
    // The flags are hexadecimal in this table while the counters and the metric are decimal, hence
    // the changes of base. A line that does not parse this far is skipped.
    if (!(fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> refcount >>
          use >> metric >> mask)) {
      continue;
    }
    if (destination != "00000000" || mask != "00000000" || (flags & RTF_UP) == 0) continue;
    // Strictly lower, so of two routes with the same metric the first one listed stays.
    if (!best || metric < best_metric) {
      best = name;
      best_metric = metric;
    }
  }
  return best;
}

}  // namespace

std::optional<std::string> system_host_name() {
  std::array<char, 256> name{};
  // The last byte is held back and stays zero, so the name is terminated even if it was cut short.
  if (::gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  std::string text(name.data());
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> local_ip_address() {
  const auto interface_name = default_route_interface();
  if (!interface_name) return std::nullopt;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  // Frees the list on every return below.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        *interface_name != entry->ifa_name) {
      continue;
    }
    const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    const std::uint32_t host_order = ntohl(address.s_addr);
    if (host_order == 0 || (host_order >> 24) == 127) return std::nullopt;
    std::array<char, INET_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET, &address, text.data(), text.size()) == nullptr) return std::nullopt;
    return std::string(text.data());
  }
  return std::nullopt;
}

}  // namespace pellox
