#include "engine/transport/stream_params_apply.h"

#include <algorithm>

namespace pellox {

std::string apply_stream_params(const msg::SetStreamParams& params, StreamParams& slots) {
  slots.remote_max_dim.store(params.max_dim);
  slots.remote_quality.store(std::clamp(params.quality, kMinRemoteQuality, kMaxRemoteQuality));
  slots.remote_active.store(params.active);
  return std::string("diagnostics: stream params ") + (params.active ? "set" : "cleared") +
         " (cap " + std::to_string(params.max_dim) + ", q " + std::to_string(params.quality) + ")";
}

std::string apply_quality_preset(const msg::QualityPreset& preset, StreamParams& slots) {
  slots.local_max_dim.store(preset.max_dim);
  return "quality preset: cap " +
         (preset.max_dim == 0 ? std::string("default") : std::to_string(preset.max_dim));
}

}  // namespace pellox
