/*
 * Turns a viewer's password into a yes or no. The directory is asked only about a password that
 * the local comparison cannot settle, and a function without side effects then picks the route
 * from the results. Three of the four routes end the coroutine inside the switch; the consent
 * route leaves it and goes on to the prompt. That prompt waits under a stop signal, which a newer
 * request for the same place can raise.
 */
#include "engine/transport/admission.h"

#include <asio.hpp>

#include <sodium.h>

#include "engine/core/host_log.h"

namespace pellox {

bool passwords_equal(std::string_view a, std::string_view b) {
  // Only the lengths may differ in time; the contents are compared in full.
  if (a.size() != b.size()) return false;
  // Two empty passwords count as equal, so a caller for whom empty means "none set" has to test
  // for that first.
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool needs_directory_check(std::string_view sent, std::string_view unattended) {
  return !sent.empty() && !passwords_equal(sent, unattended);
}

AdmissionRoute choose_admission_route(std::string_view sent, std::string_view unattended,
                                      bool ask_consent, bool directory_valid) {
  // Tested before the unattended rules, so a confirmed admin password skips the prompt even when
  // `ask_consent` is set.
  if (needs_directory_check(sent, unattended) && directory_valid) {
    return AdmissionRoute::admit_org_admin;
  }
  // Must come before the comparison: an empty sent password would equal the empty setting and,
  // with `ask_consent` false, be admitted without a prompt.
  if (unattended.empty()) return AdmissionRoute::ask_consent;
  if (passwords_equal(sent, unattended)) {
    return ask_consent ? AdmissionRoute::ask_consent : AdmissionRoute::admit_unattended;
  }
  return AdmissionRoute::refuse_wrong_password;
}

asio::awaitable<bool> decide_admission(std::string peer_label, const SecretText& secret,
                                       const AdmissionSettings& settings, AppHandle& app,
                                       Logger& log, AdmissionRequester requester) {
  const std::string_view sent = secret.view();
  const std::string& unattended = settings.unattended_password;
  bool directory_valid = false;
  // Without a directory there is no admin password to try: a wrong password
  // is answered at once.
  if (needs_directory_check(sent, unattended) && settings.directory_check &&
      settings.directory_check->has_directory()) {
    emit_host_log(app, "· " + peer_label + ": checking organization admin password…");
    directory_valid = co_await settings.directory_check->verify_admin_password(
        secret, settings.device_id, settings.directory);
  }

  switch (choose_admission_route(sent, unattended, settings.ask_consent, directory_valid)) {
    case AdmissionRoute::admit_org_admin:
      log.info("[Pellox] " + peer_label + " admitted (org admin password — bypass)");
      emit_host_log(app, "✓ " + peer_label + " connected with the organization admin password");
      co_return true;
    case AdmissionRoute::admit_unattended:
      log.info("[Pellox] " + peer_label + " admitted (unattended — no prompt)");
      co_return true;
    case AdmissionRoute::refuse_wrong_password:
      log.info("[Pellox] " + peer_label + " denied: wrong or missing password");
      emit_host_log(app, "✗ " + peer_label +
                             " denied: wrong password (and not the org admin password — is this "
                             "PC an APPROVED org member, in an org that has an admin password "
                             "set?)");
      co_return false;
    case AdmissionRoute::ask_consent:
      break;
  }

  if (requester.prompting) requester.prompting();
  // Declared before the lease, so it is destroyed after it: `take` is handed this stop to end the
  // wait.
  LinkStop replaced;
  std::optional<PromptPlaces::Lease> place;
  if (settings.prompt_places) {
    place.emplace(settings.prompt_places->take(std::move(requester.address), replaced));
  }
  const std::optional<bool> answer = co_await until_stopped(
      replaced,
      ask_for_consent(*settings.consents, app, std::move(peer_label), settings.consent_timeout));
  // No value means that the wait was stopped before the user answered, which counts as a refusal.
  co_return answer.value_or(false);
}

}  // namespace pellox
