// What every link starter hands back: the link's sink and its stop signal.
#pragma once

#include <memory>

#include "engine/transport/link_stop.h"
#include "engine/wire/peer_sink.h"

namespace pellox {

struct LinkHandle {
  std::shared_ptr<PeerSink> sink;
  LinkStop stop;
};

}  // namespace pellox
