import { describe, expect, it } from "vitest";
import { DEFAULT_DIRECTORY_URL, DEFAULT_RELAY_ADDR } from "./config";
import {
  DEFAULT_SETTINGS,
  THUMB_MAX_CHARS,
  applyStoredSettings,
  autoHostWanted,
  serializeSettings,
  type Settings,
} from "./settings";

const load = (stored: Record<string, unknown>) => applyStoredSettings(DEFAULT_SETTINGS, JSON.stringify(stored));

describe("settings taken from the stored text", () => {
  // key, stored value, expected value after loading
  const table: [keyof Settings, unknown, unknown][] = [
    ["relayAddr", "relay.example.invalid:9000", "relay.example.invalid:9000"],
    ["relayAddr", "127.0.0.1:9000", DEFAULT_RELAY_ADDR],
    ["relayAddr", "localhost:9000", DEFAULT_RELAY_ADDR],
    ["relayAddr", "", DEFAULT_RELAY_ADDR],
    ["relayAddr", 9000, DEFAULT_RELAY_ADDR],
    ["deviceName", "Office", "Office"],
    ["deviceName", "", "My PC"],
    ["deviceName", null, "My PC"],
    ["connMode", "internet", "internet"],
    ["connMode", "relay", "direct"],
    ["discoverable", false, false],
    ["discoverable", "false", true],
    ["discoverable", 0, true],
    ["targetFps", 60, 60],
    ["targetFps", 15, 15],
    ["targetFps", 45, 30],
    ["targetFps", "30", 30],
    ["targetFps", "60", 30],
    ["wolMac", "AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"],
    ["wolMac", "", ""],
    ["wolMac", 12, ""],
    ["theme", "dark", "dark"],
    ["theme", "blue", "light"],
    ["directoryBaseUrl", "https://dir.example.invalid", "https://dir.example.invalid"],
    ["directoryBaseUrl", "http://127.0.0.1:8090/", DEFAULT_DIRECTORY_URL],
    ["directoryBaseUrl", "https://127.0.0.1:8090", DEFAULT_DIRECTORY_URL],
    ["directoryBaseUrl", "http://127.0.0.1:8090//", "http://127.0.0.1:8090//"],
    ["directoryBaseUrl", "http://127.0.0.1:8091/", "http://127.0.0.1:8091/"],
    ["directoryBaseUrl", "", DEFAULT_DIRECTORY_URL],
    ["autoHostOnStartup", false, false],
    ["autoHostOnStartup", null, true],
    ["qualityPreset", "fastest", "fastest"],
    ["qualityPreset", "sharpest", "sharpest"],
    ["qualityPreset", "best", "auto"],
    ["recents", {}, []],
    ["recents", "[]", []],
  ];
  it.each(table)("%s = %j loads as %j", (key, stored, expected) => {
    const loaded = load({ [key]: stored });
    expect(loaded[key]).toEqual(expected);
    // no other key moves
    for (const other of Object.keys(DEFAULT_SETTINGS) as (keyof Settings)[]) {
      if (other !== key) expect(loaded[other]).toEqual(DEFAULT_SETTINGS[other]);
    }
  });

  it.each([
    ["empty", ""],
    ["{}", "{}"],
    ["not JSON", "{relayAddr:"],
    ["an array", '["x"]'],
    ["null", "null"],
  ])("a %s text leaves every value", (_, text) => {
    expect(applyStoredSettings(DEFAULT_SETTINGS, text)).toEqual(DEFAULT_SETTINGS);
  });

  it("keeps the current value (not the default) when a stored value is refused", () => {
    const current = { ...DEFAULT_SETTINGS, deviceName: "Laptop", targetFps: 60 as const };
    const loaded = applyStoredSettings(current, JSON.stringify({ deviceName: "", targetFps: "15" }));
    expect(loaded.deviceName).toBe("Laptop");
    expect(loaded.targetFps).toBe(60);
  });
});

describe("stored recents", () => {
  const thumb = "data:image/jpeg;base64,AAAA";
  it("takes the first six items with a text id, dropping the others before counting", () => {
    const items = [{ id: 5 }, "x", null, ...Array.from({ length: 7 }, (_, i) => ({ id: `h${i}` }))];
    expect(load({ recents: items }).recents.map((r) => r.id)).toEqual(["h0", "h1", "h2", "h3", "h4", "h5"]);
  });

  it.each([
    ["all fields good", { id: "a", pw: "p", ts: 5, name: "n", thumb }, { id: "a", pw: "p", ts: 5, name: "n", thumb }],
    ["pw not text", { id: "a", pw: 5 }, { id: "a" }],
    ["name not text", { id: "a", name: { x: 1 } }, { id: "a" }],
    ["ts as text", { id: "a", ts: "5" }, { id: "a" }],
    ["ts null", { id: "a", ts: null }, { id: "a" }],
    ["thumb of another type", { id: "a", thumb: "data:image/png;base64,AAAA" }, { id: "a" }],
    ["script as thumb", { id: "a", thumb: "javascript:alert(1)" }, { id: "a" }],
    ["thumb too large", { id: "a", thumb: thumb + "A".repeat(THUMB_MAX_CHARS) }, { id: "a" }],
    ["extra keys", { id: "a", evil: "<b>" }, { id: "a" }],
  ])("%s", (_, item, expected) => {
    expect(load({ recents: [item] }).recents).toEqual([expected]);
  });
});

describe("settings text", () => {
  it("has the eleven keys in their fixed order, compact, recents keys in order without unset ones", () => {
    const s: Settings = {
      ...DEFAULT_SETTINGS,
      relayAddr: "r:9000",
      directoryBaseUrl: "https://d",
      recents: [{ thumb, name: "N", ts: 1, pw: "p", id: "x" } as never, { id: "y", ts: 2 }],
    };
    expect(serializeSettings(s)).toBe(
      '{"relayAddr":"r:9000","deviceName":"My PC","connMode":"direct","discoverable":true,"targetFps":30,' +
        '"wolMac":"","theme":"light","directoryBaseUrl":"https://d","autoHostOnStartup":true,"qualityPreset":"auto",' +
        `"recents":[{"id":"x","pw":"p","ts":1,"name":"N","thumb":"${thumb}"},{"id":"y","ts":2}]}`,
    );
  });

  it("loads back what it wrote", () => {
    const s: Settings = { ...DEFAULT_SETTINGS, theme: "dark", targetFps: 60, recents: [{ id: "z", pw: "q", ts: 3 }] };
    expect(applyStoredSettings(DEFAULT_SETTINGS, serializeSettings(s))).toEqual(s);
  });
});
const thumb = "data:image/jpeg;base64,AAAA";

describe("auto-host decision", () => {
  it.each([
    ['{"autoHostOnStartup":false}', false],
    ['{"autoHostOnStartup":true}', true],
    ['{"autoHostOnStartup":"false"}', true],
    ["{}", true],
    ["", true],
    ["garbage", true],
  ])("%s → %s", (text, wanted) => {
    expect(autoHostWanted(text)).toBe(wanted);
  });
});
