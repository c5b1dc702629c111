#include "x11/page/file_manager_fake.h"

#include <gio/gio.h>

#include <mutex>
#include <string_view>

#include "x11/shell/desktop_harness.h"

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
  mutable std::mutex mutex;
  std::vector<Call> calls;
  // Last, so it ends first: its thread writes the calls.
  std::unique_ptr<SessionBusObject> object;
};

std::expected<std::unique_ptr<FileManagerFake>, std::string> FileManagerFake::start() {
  std::unique_ptr<FileManagerFake> fake(new FileManagerFake());
  fake->state_ = std::make_unique<State>();
  // Static, so the pointer handed to the bus object stays valid after start() returns.
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* state = static_cast<State*>(data);
        GVariantIter* iter = nullptr;
        const gchar* startup_id = nullptr;
        // One format fits since the three methods share a signature. The iterator is ours to free;
        // the startup id is borrowed from the parameters, and Call copies it.
        g_variant_get(parameters, "(as&s)", &iter, &startup_id);
        Call call{method, {}, startup_id};
        const gchar* uri = nullptr;
        while (g_variant_iter_next(iter, "&s", &uri)) call.uris.emplace_back(uri);
        g_variant_iter_free(iter);
        {
          std::lock_guard lock(state->mutex);
          state->calls.push_back(std::move(call));
        }
        // Replies after recording, so a caller that has its answer can already be found in
        // calls().
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};
  // The state sits on the heap, so its address holds when the fake is moved to the caller.
  auto object =
      SessionBusObject::start({kFileManagerXml, "org.freedesktop.FileManager1",
                               "/org/freedesktop/FileManager1", &vtable, fake->state_.get()});
  if (!object) return std::unexpected(object.error());
  fake->state_->object = std::move(*object);
  return fake;
}

// Defined here because destroying the unique_ptr needs the complete State.
FileManagerFake::~FileManagerFake() = default;

std::vector<FileManagerFake::Call> FileManagerFake::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace pellox::test
