// Whether a viewer that has sent its credentials may join: the unattended
// password, the organization-admin check against the directory service and,
// where the rules lead there, the host user's consent.
//
// The host session awaits `decide_admission` once per link on its own task,
// after the credentials wait; it cancels the await when its link is stopped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "engine/core/app_handle.h"
#include "engine/core/logger.h"
#include "engine/core/secret_text.h"
#include "engine/transport/consent.h"
#include "engine/transport/directory_check.h"
#include "engine/transport/prompt_places.h"

namespace pellox {

// What the password rules make of the credentials.
enum class AdmissionRoute {
  admit_org_admin,   // the directory confirmed the admin password: no prompt
  admit_unattended,  // the unattended password, and no consent asked
  ask_consent,       // the host's user decides
  refuse_wrong_password,
};

// Whether the sent password goes to the directory first: it is non-empty and
// not the unattended password (every non-empty one when none is set).
bool needs_directory_check(std::string_view sent, std::string_view unattended);

// The rules once the directory has answered (`directory_valid` is ignored when
// the check does not apply).
AdmissionRoute choose_admission_route(std::string_view sent, std::string_view unattended,
                                      bool ask_consent, bool directory_valid);

// Byte-for-byte equality that takes the same time whatever the contents.
bool passwords_equal(std::string_view a, std::string_view b);

// What one sharing decides with; read when sharing starts, the same for every
// session of its links.
struct AdmissionSettings {
  std::string unattended_password;
  bool ask_consent = false;
  DeviceIdSource device_id;
  DirectoryCheckOptions directory;
  std::chrono::milliseconds consent_timeout = kConsentTimeout;
  // Where prompts wait for their answer: the engine's.
  std::shared_ptr<PendingConsents> consents = std::make_shared<PendingConsents>();
  // The engine's directory address and workers; none: no admin check (every
  // admin password counts as wrong).
  std::shared_ptr<DirectoryCheck> directory_check;
  // Bounds the prompts that wait at once (LAN hosting): one per remote
  // address, the newest request taking the place of an older one. None:
  // unbounded.
  std::shared_ptr<PromptPlaces> prompt_places;
};

// Who asks: its remote address (without the port) for the bound on prompts,
// and what to do once the host's user has to decide.
struct AdmissionRequester {
  std::string address;
  // Called once, just before the prompt is shown.
  std::function<void()> prompting;
};

// Writes the decision's console and "host-log" lines (never a password) and
// answers whether the viewer is admitted. `sent` must outlive the await.
// Cancelled during the directory check, it ends without a line or a prompt
// (it throws operation_aborted): the viewer was never judged. A prompt whose
// place a newer request takes ends as a refusal.
asio::awaitable<bool> decide_admission(std::string peer_label, const SecretText& sent,
                                       const AdmissionSettings& settings, AppHandle& app,
                                       Logger& log, AdmissionRequester requester = {});

}  // namespace pellox
