/*
 * Decides, from tables fixed at compile time, which shell operations a window may call and which
 * URLs fit the open scope. An operation passes only if the window label is the configured main one
 * and its row is Allowed; otherwise the caller gets a refusal text as the error. The URL scope is
 * a separate test: a grant for shell:opener.open_url says nothing about the URL itself. Nothing
 * here changes at run time, so the returned spans stay valid.
 */
#include "config/page_permissions.h"

#include <algorithm>
#include <array>

#include "config/app_config.h"

namespace pellox::config {
namespace {

constexpr std::array kMainWindow = {
    OperationPermission{"shell:event.listen", Grant::Allowed},
    OperationPermission{"shell:event.unlisten", Grant::Allowed},
    // The window group grants queries; maximize is the one change added.
    OperationPermission{"shell:window.is_maximized", Grant::Allowed},
    OperationPermission{"shell:window.inner_size", Grant::Allowed},
    OperationPermission{"shell:window.title", Grant::Allowed},
    OperationPermission{"shell:window.maximize", Grant::Allowed},
    OperationPermission{"shell:window.minimize", Grant::Refused},
    OperationPermission{"shell:window.unmaximize", Grant::Refused},
    OperationPermission{"shell:window.hide", Grant::Refused},
    OperationPermission{"shell:window.show", Grant::Refused},
    OperationPermission{"shell:window.close", Grant::Refused},
    OperationPermission{"shell:window.set_focus", Grant::Refused},
    OperationPermission{"shell:window.set_size", Grant::Refused},
    OperationPermission{"shell:window.set_position", Grant::Refused},
    OperationPermission{"shell:updater.check", Grant::Allowed},
    OperationPermission{"shell:updater.download_and_install", Grant::Allowed},
    OperationPermission{"shell:process.restart", Grant::Allowed},
    OperationPermission{"shell:opener.open_url", Grant::Allowed},
    OperationPermission{"shell:opener.reveal_item_in_dir", Grant::Allowed},
};

constexpr std::array<std::string_view, 4> kOpenUrlScope = {"mailto:*", "tel:*", "http://*",
                                                           "https://*"};

}  // namespace

std::span<const OperationPermission> main_window_permissions() { return kMainWindow; }

std::span<const std::string_view> open_url_scope() { return kOpenUrlScope; }

bool matches_glob(std::string_view pattern, std::string_view text) {
  // Iterative match with one back-track point: the last star seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Let the last star swallow one more character and retry the rest of the pattern. With
      // "a*bc" and "abbc", the star first takes nothing, "c" fails against the second "b", then
      // the star takes one "b" and "bc" fits.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_in_open_scope(std::string_view url) {
  return std::ranges::any_of(
      kOpenUrlScope, [url](std::string_view pattern) { return matches_glob(pattern, url); });
}

std::string operation_refused(std::string_view operation) {
  return "shell operation " + std::string(operation) + " not allowed";
}

std::expected<void, std::string> check_shell_operation(std::string_view window_label,
                                                       std::string_view operation) {
  if (window_label != kMainWindowLabel) return std::unexpected(operation_refused(operation));
  const auto row = std::ranges::find(kMainWindow, operation, &OperationPermission::operation);
  // An operation with no row is refused just like one marked Refused, with the same text, so a new
  // operation needs an Allowed row.
  if (row == kMainWindow.end() || row->grant != Grant::Allowed) {
    return std::unexpected(operation_refused(operation));
  }
  return {};
}

}  // namespace pellox::config
