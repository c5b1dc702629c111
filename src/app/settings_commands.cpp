/*
 * Passes the settings text to and from its file without parsing or checking it.
 */
#include "app/settings_commands.h"

#include "app/app_data_files.h"

namespace pellox {

std::string get_settings() { return read_app_text(kSettingsFileName).value_or("{}"); }

void save_settings(std::string_view settings) { (void)write_app_file(kSettingsFileName, settings); }

}  // namespace pellox
