/*
 * Reads the panic log, then removes it; without text nothing is removed.
 */
#include "app/crash_report.h"

#include "app/app_data_files.h"

namespace pellox {

std::string get_crash_report() {
  auto report = read_app_text(kPanicLogFileName);
  if (!report) return "";
  remove_app_file(kPanicLogFileName);
  return std::move(*report);
}

}  // namespace pellox
