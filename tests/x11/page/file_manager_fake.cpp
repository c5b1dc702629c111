#include "x11/page/file_manager_fake.h"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <string_view>
#include <thread>

namespace pellox::test {
namespace {

constexpr const char* kFileManagerXml = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)XML";

}  // namespace

struct FileManagerFake::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<Call> calls;
  std::promise<std::string> started;
};

std::expected<std::unique_ptr<FileManagerFake>, std::string> FileManagerFake::start() {
  std::unique_ptr<FileManagerFake> fake(new FileManagerFake());
  fake->state_ = std::make_unique<State>();
  State* state = fake->state_.get();
  auto started = state->started.get_future();
  state->thread = std::thread([state] {
    state->context = g_main_context_new();
    g_main_context_push_thread_default(state->context);
    state->loop = g_main_loop_new(state->context, FALSE);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      state->bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (state->bus == nullptr) {
      state->started.set_value(error ? error->message : "no session bus");
      if (error) g_error_free(error);
      g_main_context_pop_thread_default(state->context);
      return;
    }
    state->node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* state = static_cast<State*>(data);
          GVariantIter* iter = nullptr;
          const gchar* startup_id = nullptr;
          g_variant_get(parameters, "(as&s)", &iter, &startup_id);
          Call call{method, {}, startup_id};
          const gchar* uri = nullptr;
          while (g_variant_iter_next(iter, "&s", &uri)) call.uris.emplace_back(uri);
          g_variant_iter_free(iter);
          {
            std::lock_guard lock(state->mutex);
            state->calls.push_back(std::move(call));
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(state->bus, "/org/freedesktop/FileManager1",
                                      state->node->interfaces[0], &vtable, state, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        state->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (owned == nullptr) {
      state->started.set_value(error->message);
      g_error_free(error);
      g_main_context_pop_thread_default(state->context);
      return;
    }
    g_variant_unref(owned);
    state->started.set_value("");
    g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
  });
  const std::string failure = started.get();
  if (!failure.empty()) return std::unexpected(failure);
  return fake;
}

FileManagerFake::~FileManagerFake() {
  if (!state_) return;
  if (state_->loop != nullptr) {
    g_main_context_invoke(
        state_->context,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        state_->loop);
  }
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->bus != nullptr) {
    g_dbus_connection_close_sync(state_->bus, nullptr, nullptr);
    g_object_unref(state_->bus);
  }
  if (state_->node != nullptr) g_dbus_node_info_unref(state_->node);
  if (state_->loop != nullptr) g_main_loop_unref(state_->loop);
  if (state_->context != nullptr) g_main_context_unref(state_->context);
}

std::vector<FileManagerFake::Call> FileManagerFake::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace pellox::test
