// Build settings: the defaults point at .invalid hosts unless the build sets them
// (PELLOX_DEFAULT_RELAY_ADDR / PELLOX_DEFAULT_DIRECTORY_URL in the environment of `vite build`).
declare const __PELLOX_DEFAULT_RELAY_ADDR__: string;
declare const __PELLOX_DEFAULT_DIRECTORY_URL__: string;

export const DEFAULT_RELAY_ADDR: string = __PELLOX_DEFAULT_RELAY_ADDR__;
export const DEFAULT_DIRECTORY_URL: string = __PELLOX_DEFAULT_DIRECTORY_URL__;
export const BUILD_LABEL = "B57";
