// The only way commands create links: each starter builds the link's PeerSet,
// spawns the task that makes its connections on a strand of `executor`, and
// hands back at once the LinkHandle through which the commands reach the
// peers and later stop the link. Starters never fail: a failure to bind,
// connect or register shows later through the events of the spawned task.
// Raising the handle's stop ends that task and every session it started.
//
// Called from the command threads; the spawned tasks keep their own copies of
// what they are given.
#pragma once

#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

#include "engine/core/app_handle.h"
#include "engine/transport/host_session.h"
#include "engine/transport/link_handle.h"
#include "engine/transport/relay_client.h"
#include "engine/transport/relay_host.h"
#include "engine/transport/tcp_host_listener.h"
#include "engine/transport/viewer_session.h"

namespace pellox {

// The hosting starters make the link's peer list and stop themselves: they
// replace `config.peers` and `config.stop`, and every session of the link
// shares them.
// The TCP host listener on `listen_address` ("0.0.0.0:7878" for the hosting
// command).
LinkHandle start_lan_host(const asio::any_io_executor& executor, std::string listen_address,
                          HostLinkConfig config, HostListenerOptions options = {});
// The relay host loop.
LinkHandle start_relay_host(const asio::any_io_executor& executor, RelayHostOptions options,
                            HostLinkConfig config);

// A viewer link's sink holds one peer (id 0): its queue takes messages from
// the moment the starter returns and the writer sends them once the host has
// admitted the viewer.
LinkHandle start_direct_viewer(const asio::any_io_executor& executor, std::string address,
                               std::string password, std::shared_ptr<AppHandle> app,
                               ViewerSessionOptions options = {});
LinkHandle start_relay_viewer(const asio::any_io_executor& executor, RelayViewerTarget target,
                              std::string password, std::shared_ptr<AppHandle> app,
                              ViewerSessionOptions options = {});

}  // namespace pellox
