// Build settings: the CMake cache variables PELLOX_DEFAULT_RELAY_ADDR and
// PELLOX_DEFAULT_DIRECTORY_URL (defaults in config/page_defaults.json: .invalid hosts).
declare const __PELLOX_DEFAULT_RELAY_ADDR__: string;
declare const __PELLOX_DEFAULT_DIRECTORY_URL__: string;

export const DEFAULT_RELAY_ADDR: string = __PELLOX_DEFAULT_RELAY_ADDR__;
export const DEFAULT_DIRECTORY_URL: string = __PELLOX_DEFAULT_DIRECTORY_URL__;
export const BUILD_LABEL = "B57";
