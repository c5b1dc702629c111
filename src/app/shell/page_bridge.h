// The page's side door into the program: the script message handler
// "pellox" with a reply. Each message {cmd, args} is answered exactly once:
// page commands through the engine's command handler, "shell:" operations
// after the page permissions allow them.
//
// Main thread only. Inline answers go out inside the message's own handler,
// so in call order; task and background answers are handed back to the main
// thread and go out when they are ready. A promise whose page is gone is
// answered into nothing.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "app/command_bridge.h"

namespace pellox {

inline constexpr std::string_view kShellPrefix = "shell:";

// The answers still owed to the page, by call id.
class PendingReplies {
 public:
  ~PendingReplies();
  std::uint64_t add(WebKitScriptMessageReply* reply, JSCContext* context);
  // Resolves with the JSON text `json`.
  void resolve(std::uint64_t id, const std::string& json);
  // Rejects with an Error whose message is `text`.
  void reject(std::uint64_t id, const std::string& text);

 private:
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  std::optional<Pending> take(std::uint64_t id);
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Pending> pending_;
};

// The answer of a shell operation: its JSON text, or the error text. Call
// once, on the main thread.
using ShellAnswer = std::function<void(std::expected<std::string, std::string>)>;

// Runs an allowed shell operation; the bridge has checked the permission.
using ShellOperationRunner =
    std::function<void(const std::string& name, const CallArguments& args, ShellAnswer answer)>;

using PageCommandRunner = std::function<bool(PageCall call, const CommandReply& reply)>;

class PageBridge {
 public:
  PageBridge(WebKitUserContentManager* content, PageCommandRunner commands,
             ShellOperationRunner shell);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;
  ~PageBridge();

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);

  WebKitUserContentManager* content_;
  PageCommandRunner commands_;
  ShellOperationRunner shell_;
  std::shared_ptr<PendingReplies> replies_ = std::make_shared<PendingReplies>();
  gulong handler_ = 0;
};

}  // namespace pellox
