/*
 * Keeps a switch as a one-character file.
 */
#include "app/ask_consent.h"

#include "app/app_data_files.h"
#include "platform/utf8_text.h"

namespace pellox {

bool get_ask_consent() {
  const auto stored = read_app_text(kAskConsentFileName);
  // Trimming makes "0\n" count as off; "00" or an empty file means on.
  return !stored || trim_white_space(*stored) != "0";
}

void set_ask_consent(bool value) { (void)write_app_file(kAskConsentFileName, value ? "1" : "0"); }

}  // namespace pellox
