// The page commands of LAN discovery. Both are task commands: the bridge runs
// them on a runtime thread; they start the engine's listener (on first use,
// and again after it failed) and advertiser on its runtime. They may
// overlap; neither fails.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pellox {

class Engine;

// The name announced for the page's `name`: the computer's name when `name`
// is blank or "My PC" (white space around either ignored), else `name` as
// given, untrimmed.
std::string advertised_name(std::string_view name);

// `set_discoverable`: starts the listener, then switches announcing to
// `visible` with the advertised name, the device ID and whether an
// unattended password is set. Answers null.
void set_discoverable(Engine& engine, bool visible, std::string_view name);

// `get_discovered_devices`: starts the listener, then answers the hosts
// heard in the last 8 s, sorted by name, as a JSON array of
// {"id","name","ip","port","password_protected"}.
nlohmann::ordered_json get_discovered_devices(Engine& engine);

}  // namespace pellox
