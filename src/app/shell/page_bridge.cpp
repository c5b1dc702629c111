/*
 * Turns messages from the page into command or shell calls and carries the answers back. Each
 * reply is stored under a fresh id before its call is dispatched, and the answer later finds it by
 * that id. Taking an entry removes it, so a second answer for the same id does nothing. Answer
 * callbacks hold only a weak pointer to the stored replies, so an answer that arrives after the
 * bridge is gone is dropped. The map has no lock: command answers from other threads are posted to
 * the main thread first.
 */
#include "app/shell/page_bridge.h"

#include <thread>
#include <utility>
#include <vector>

#include "app/shell/main_thread.h"
#include "config/app_config.h"
#include "config/page_permissions.h"

namespace pellox {
namespace {

// Must match the detail after "::" in the signal name the constructor connects to.
constexpr const char* kHandlerName = "pellox";

// A missing property or one that is not a string gives an empty text.
std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  g_object_unref(value);
  return text;
}

// A typed array reaches us as a plain object keyed "0", "1", ...: the
// message's serialisation keeps the values, not the type.
std::vector<std::uint8_t> bytes_of(JSCValue* array) {
  std::vector<std::uint8_t> bytes;
  if (jsc_value_is_typed_array(array)) {
    gsize length = 0;
    const auto* data =
        static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(array, &length));
    bytes.assign(data, data + length);
    return bytes;
  }
  // The number of keys is taken as the length: keys "0", "1" and "2" mean reading indexes 0 to 2.
  // No keys give an empty result.
  gchar** keys = jsc_value_object_enumerate_properties(array);
  const guint count = keys != nullptr ? g_strv_length(keys) : 0;
  g_strfreev(keys);
  bytes.reserve(count);
  for (guint i = 0; i < count; ++i) {
    JSCValue* value = jsc_value_object_get_property_at_index(array, i);
    // Keeps the low eight bits: 255 stays 255, 256 becomes 0.
    bytes.push_back(static_cast<std::uint8_t>(jsc_value_to_int32(value)));
    g_object_unref(value);
  }
  return bytes;
}

// An object or typed array becomes raw bytes and a string is parsed as JSON, so named arguments
// must come as JSON text. Anything else gives JSON null.
CallArguments arguments_of(JSCValue* message) {
  JSCValue* args = jsc_value_object_get_property(message, "args");
  CallArguments result = nlohmann::ordered_json(nullptr);
  if (jsc_value_is_typed_array(args) || (jsc_value_is_object(args) && !jsc_value_is_string(args))) {
    result = RawBytesPayload{bytes_of(args)};
  } else if (jsc_value_is_string(args)) {
    gchar* text = jsc_value_to_string(args);
    // Text that is not JSON reads as no object: every key is then missing.
    result = nlohmann::ordered_json::parse(text, nullptr, false);
    if (std::get<nlohmann::ordered_json>(result).is_discarded()) {
      result = nlohmann::ordered_json(nullptr);
    }
    g_free(text);
  }
  g_object_unref(args);
  return result;
}

}  // namespace

// Entries still unanswered are released without an answer.
PendingReplies::~PendingReplies() {
  for (auto& [id, pending] : pending_) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
}

// Ids only go up and are not reused, so a late answer cannot reach another call's entry. The added
// references keep reply and context alive after the message's handler returns.
std::uint64_t PendingReplies::add(WebKitScriptMessageReply* reply, JSCContext* context) {
  const std::uint64_t id = next_id_++;
  pending_.emplace(
      id, Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))});
  return id;
}

// Passes both references on to the caller, who must release them; copying and erasing the raw
// pointers changes no count.
std::optional<PendingReplies::Pending> PendingReplies::take(std::uint64_t id) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  Pending pending = found->second;
  pending_.erase(found);
  return pending;
}

void PendingReplies::resolve(std::uint64_t id, const std::string& json) {
  auto pending = take(id);
  if (!pending) return;
  // The value has to be made in the context the message came from. It is a string holding JSON,
  // not a parsed object.
  JSCValue* value = jsc_value_new_string(pending->context, json.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
}

void PendingReplies::reject(std::uint64_t id, const std::string& text) {
  auto pending = take(id);
  if (!pending) return;
  webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
}

PageBridge::PageBridge(WebKitUserContentManager* content, PageCommandRunner commands,
                       ShellOperationRunner shell)
    : content_(content), commands_(std::move(commands)), shell_(std::move(shell)) {
  // Connected before the handler is registered, so no message can arrive without a receiver.
  handler_ = g_signal_connect(content_, "script-message-with-reply-received::pellox",
                              G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                         nullptr);
}

// The bridge holds no reference to the content manager, which must therefore outlive it.
PageBridge::~PageBridge() {
  webkit_user_content_manager_unregister_script_message_handler(content_, kHandlerName);
  g_signal_handler_disconnect(content_, handler_);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
  guarded("page message", [&] { static_cast<PageBridge*>(self)->handle(message, reply); });
  return TRUE;
}

void PageBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Stored before the dispatch, because an inline answer needs the entry while the call is still
  // running.
  const std::uint64_t id = replies_->add(reply, jsc_value_get_context(message));
  const std::string command = jsc_value_is_object(message) ? string_property(message, "cmd") : "";

  if (command.starts_with(kShellPrefix)) {
    // Checked under the full name, prefix included; a refused operation never reaches shell_.
    if (auto allowed = config::check_shell_operation(config::kMainWindowLabel, command); !allowed) {
      replies_->reject(id, allowed.error());
      return;
    }
    std::weak_ptr<PendingReplies> replies = replies_;
    shell_(command, arguments_of(message),
           [replies, id](std::expected<std::string, std::string> answer) {
             const auto owner = replies.lock();
             if (!owner) return;
             if (answer) {
               owner->resolve(id, *answer);
             } else {
               owner->reject(id, answer.error());
             }
           });
    return;
  }

  // Inline answers come back on this thread inside the call; task answers on
  // a runtime thread, from where they are posted here.
  const std::thread::id main_thread = std::this_thread::get_id();
  std::weak_ptr<PendingReplies> replies = replies_;
  CommandReply answer = [replies, main_thread](std::uint64_t call, ReplyStatus status,
                                               std::string json) {
    auto deliver = [replies, call, status, json = std::move(json)] {
      const auto owner = replies.lock();
      if (!owner) return;
      if (status == ReplyStatus::Ok) {
        owner->resolve(call, json);
        return;
      }
      // The error arrives as a JSON string; the page wants its plain text.
      const auto text = nlohmann::ordered_json::parse(json, nullptr, false);
      // The error text "no file" in JSON quotes is passed on without them. Text that is not a JSON
      // string goes out as it came.
      owner->reject(call, text.is_string() ? text.get<std::string>() : json);
    };
    if (std::this_thread::get_id() == main_thread) {
      deliver();
    } else {
      post_to_main_thread(std::move(deliver));
    }
  };
  // False means the command is unknown, so the rejection is made here.
  if (!commands_(PageCall{id, command, arguments_of(message)}, answer)) {
    replies_->reject(id, command_not_found(command));
  }
}

}  // namespace pellox
