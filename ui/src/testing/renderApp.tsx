import { act, render } from "@testing-library/react";
import { AppRoot } from "../AppRoot";
import { BridgeContext } from "../bridge";
import { createFakeBridge, type FakeBridge } from "./fakeBridge";

export const MONITORS = [
  { id: 7, name: "Left", x: 0, y: 0, width: 1280, height: 1024, is_primary: false },
  { id: 9, name: "Main", x: 1280, y: 0, width: 1920, height: 1080, is_primary: true },
];

/** A native side that answers every start-up command the way a fresh install does. */
export function nativeSide(overrides: Record<string, unknown> = {}): FakeBridge {
  return createFakeBridge({
    "shell:updater.check": null,
    get_pellox_id: "123456789",
    get_crash_report: "",
    get_settings: "{}",
    save_settings: null,
    get_hostname: "My PC",
    set_directory_base_url: null,
    get_unattended_password: "",
    set_unattended_password: null,
    get_ask_consent: true,
    set_ask_consent: null,
    get_autostart: false,
    set_autostart: null,
    get_host_endpoint: "10.77.0.1:7878",
    get_discovered_devices: [],
    get_monitors: MONITORS,
    start_streaming_session: "10.77.0.1:7878",
    start_streaming_session_relay: "123456789",
    stop_streaming_session: null,
    set_discoverable: null,
    respond_to_connection: null,
    wake_on_lan: null,
    ...overrides,
  });
}

/** A 1920×1080 key frame covering the whole screen, as a host's first packet. */
export const KEY_FRAME_PACKET = {
  codec: "jpeg",
  data_base64: "AAAA",
  timestamp_ms: 1,
  is_keyframe: true,
  crop_x: 0,
  crop_y: 0,
  crop_width: 1920,
  crop_height: 1080,
  full_width: 1920,
  full_height: 1080,
};

// Captured at load: tests that fake the clock still wait in real time.
const realSetTimeout = globalThis.setTimeout;
export const realSleep = (ms: number) => new Promise<void>((r) => realSetTimeout(r, ms));

/** Waits, in real time, until `check` stops throwing (HTTP answers need real time). */
export async function until(check: () => void, ms = 8000): Promise<void> {
  const end = performance.now() + ms;
  for (;;) {
    try {
      check();
      return;
    } catch (err) {
      if (performance.now() > end) throw err;
    }
    await act(async () => {
      await realSleep(10);
    });
  }
}

/** Lets pending promise chains (bridge answers and what they set off) run to their end. */
export async function flush(rounds = 20): Promise<void> {
  await act(async () => {
    for (let i = 0; i < rounds; i++) await Promise.resolve();
  });
}

export async function renderApp(bridge: FakeBridge) {
  const utils = render(
    <BridgeContext.Provider value={bridge}>
      <AppRoot />
    </BridgeContext.Provider>,
  );
  await flush();
  return utils;
}
