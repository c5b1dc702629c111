/*
 * Builds the parts that a link's task and its owner share, spawns the task on a strand of its own,
 * and returns the handle without waiting for a connection. For a host, the handle and the config
 * moved into the task refer to one peer list and one stop state. For a viewer, a bounded queue is
 * made and registered as a peer first, and its two ends then move into the connecting task.
 */
#include "engine/transport/link_starters.h"

#include <asio.hpp>

#include <exception>
#include <utility>

#include "engine/core/host_log.h"
#include "engine/transport/link_task.h"

namespace pellox {
namespace {

// No exception leaves a link's task.
void spawn_link_task(const asio::any_io_executor& executor, asio::awaitable<void> task,
                     std::shared_ptr<Logger> log) {
  // A fresh strand per call keeps the handlers of one link's task from overlapping, while
  // different links can still run in parallel. The clean-up is empty, so a fault line is all that
  // the end of this task can add.
  pellox::spawn_link_task(asio::make_strand(executor), std::move(task),
                          LinkTaskEnd{std::move(log), {}});
}

struct ViewerLink {
  LinkHandle handle;
  OutboundReceiver receiver;
  OutboundQueue sender;
};

ViewerLink make_viewer_link() {
  OutboundChannel channel = make_outbound_queue(PEER_QUEUE_CAPACITY);
  auto peers = std::make_shared<PeerList>();
  // Has to come before the return below, which moves channel.queue away and leaves it without a
  // state.
  add_peer(*peers, 0, channel.queue);
  return ViewerLink{LinkHandle{std::make_shared<PeerSet>(peers), LinkStop{}},
                    std::move(channel.receiver), std::move(channel.queue)};
}

LinkHandle host_link(HostLinkConfig& config) {
  config.peers = std::make_shared<PeerList>();
  config.stop = LinkStop{};
  return LinkHandle{std::make_shared<PeerSet>(config.peers), config.stop};
}

}  // namespace

LinkHandle start_lan_host(const asio::any_io_executor& executor, std::string listen_address,
                          HostLinkConfig config, HostListenerOptions options) {
  LinkHandle handle = host_link(config);
  // Copied out first because config is moved from within the same call that passes the log, and
  // the order in which arguments are evaluated is unspecified.
  std::shared_ptr<Logger> log = config.log;
  // The listener runs on a strand; its sessions must not run inside it.
  options.session_executor = executor;
  spawn_link_task(executor,
                  host_listener(std::move(listen_address), std::move(config), std::move(options)),
                  std::move(log));
  return handle;
}

LinkHandle start_relay_host(const asio::any_io_executor& executor, RelayHostOptions options,
                            HostLinkConfig config) {
  LinkHandle handle = host_link(config);
  std::shared_ptr<Logger> log = config.log;
  spawn_link_task(executor, relay_host_loop(std::move(options), std::move(config)), std::move(log));
  return handle;
}

LinkHandle start_direct_viewer(const asio::any_io_executor& executor, std::string address,
                               std::string password, std::shared_ptr<AppHandle> app,
                               ViewerSessionOptions options) {
  ViewerLink link = make_viewer_link();
  std::shared_ptr<Logger> log = options.log;
  // The receiver and sender are moved, but the stop is copied: the task and the returned handle
  // must both keep hold of the same state.
  spawn_link_task(executor,
                  direct_viewer_connect(std::move(address), std::move(password), std::move(app),
                                        std::move(link.receiver), std::move(link.sender),
                                        link.handle.stop, std::move(options)),
                  std::move(log));
  return link.handle;
}

LinkHandle start_relay_viewer(const asio::any_io_executor& executor, RelayViewerTarget target,
                              std::string password, std::shared_ptr<AppHandle> app,
                              ViewerSessionOptions options) {
  ViewerLink link = make_viewer_link();
  std::shared_ptr<Logger> log = options.log;
  spawn_link_task(executor,
                  relay_viewer_connect(std::move(target), std::move(password), std::move(app),
                                       std::move(link.receiver), std::move(link.sender),
                                       link.handle.stop, std::move(options)),
                  std::move(log));
  return link.handle;
}

}  // namespace pellox
