// The page's eleven settings, kept by the native side as one JSON text. The page
// owns the shape: every stored value is checked before it is taken.
import { DEFAULT_DIRECTORY_URL, DEFAULT_RELAY_ADDR } from "./config";

export type ConnMode = "direct" | "internet";
export type Theme = "light" | "dark";
export type QualityPreset = "auto" | "sharpest" | "balanced" | "fastest";
export type TargetFps = 15 | 30 | 60;

export interface RecentSession {
  id: string;
  /** Protected form of the password that connected. */
  pw?: string;
  ts?: number;
  name?: string;
  thumb?: string;
}

export interface Settings {
  relayAddr: string;
  deviceName: string;
  connMode: ConnMode;
  discoverable: boolean;
  targetFps: TargetFps;
  wolMac: string;
  theme: Theme;
  directoryBaseUrl: string;
  autoHostOnStartup: boolean;
  qualityPreset: QualityPreset;
  recents: RecentSession[];
}

export const DEFAULT_SETTINGS: Settings = {
  relayAddr: DEFAULT_RELAY_ADDR,
  deviceName: "My PC",
  connMode: "direct",
  discoverable: true,
  targetFps: 30,
  wolMac: "",
  theme: "light",
  directoryBaseUrl: DEFAULT_DIRECTORY_URL,
  autoHostOnStartup: true,
  qualityPreset: "auto",
  recents: [],
};

export const RECENTS_LOADED_MAX = 6;
export const THUMB_PREFIX = "data:image/jpeg;base64,";
export const THUMB_MAX_CHARS = 256 * 1024;

/** A relay on this machine is a leftover of testing, never a usable default for others. */
export function isLocalRelay(addr: string): boolean {
  return addr.startsWith("127.") || addr.startsWith("localhost");
}

const DEV_DIRECTORY_URL = /^https?:\/\/127\.0\.0\.1:8090\/?$/;

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

/** A stored recent session with only the fields that have their proper type. */
export function readRecent(raw: unknown): RecentSession | null {
  if (!isObject(raw) || typeof raw.id !== "string") return null;
  const item: RecentSession = { id: raw.id };
  if (typeof raw.pw === "string") item.pw = raw.pw;
  if (typeof raw.ts === "number" && Number.isFinite(raw.ts)) item.ts = raw.ts;
  if (typeof raw.name === "string") item.name = raw.name;
  if (
    typeof raw.thumb === "string" &&
    raw.thumb.startsWith(THUMB_PREFIX) &&
    raw.thumb.length <= THUMB_MAX_CHARS
  ) {
    item.thumb = raw.thumb;
  }
  return item;
}

type Check = (v: unknown) => unknown;

// In stored order; a check answers the value to take, or undefined to keep the current one.
const CHECKS: { [K in keyof Settings]: Check } = {
  relayAddr: (v) => (typeof v === "string" && v !== "" && !isLocalRelay(v) ? v : undefined),
  deviceName: (v) => (typeof v === "string" && v !== "" ? v : undefined),
  connMode: (v) => (v === "direct" || v === "internet" ? v : undefined),
  discoverable: (v) => (typeof v === "boolean" ? v : undefined),
  targetFps: (v) => (v === 15 || v === 30 || v === 60 ? v : undefined),
  wolMac: (v) => (typeof v === "string" ? v : undefined),
  theme: (v) => (v === "light" || v === "dark" ? v : undefined),
  directoryBaseUrl: (v) => {
    if (typeof v !== "string" || v === "") return undefined;
    return DEV_DIRECTORY_URL.test(v) ? DEFAULT_DIRECTORY_URL : v;
  },
  autoHostOnStartup: (v) => (typeof v === "boolean" ? v : undefined),
  qualityPreset: (v) =>
    v === "auto" || v === "sharpest" || v === "balanced" || v === "fastest" ? v : undefined,
  recents: (v) => {
    if (!Array.isArray(v)) return undefined;
    const items: RecentSession[] = [];
    for (const raw of v) {
      const item = readRecent(raw);
      if (item) items.push(item);
      if (items.length === RECENTS_LOADED_MAX) break;
    }
    return items;
  },
};

export const SETTINGS_KEYS = Object.keys(CHECKS) as (keyof Settings)[];

function parseObject(text: string): Record<string, unknown> | null {
  try {
    const parsed: unknown = JSON.parse(text === "" ? "{}" : text);
    return isObject(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** Applies the stored text onto `current`: each key that passes its check replaces the current value. */
export function applyStoredSettings(current: Settings, text: string): Settings {
  const stored = parseObject(text);
  if (!stored) return current;
  const next: Record<string, unknown> = { ...current };
  for (const key of SETTINGS_KEYS) {
    const taken = CHECKS[key](stored[key]);
    if (taken !== undefined) next[key] = taken;
  }
  return next as unknown as Settings;
}

/** Whether the stored text asks to start without the background host. */
export function autoHostWanted(text: string): boolean {
  const stored = parseObject(text);
  return !(stored && stored.autoHostOnStartup === false);
}

function serializeRecent(r: RecentSession): RecentSession {
  const out: RecentSession = { id: r.id };
  if (r.pw !== undefined) out.pw = r.pw;
  if (r.ts !== undefined) out.ts = r.ts;
  if (r.name !== undefined) out.name = r.name;
  if (r.thumb !== undefined) out.thumb = r.thumb;
  return out;
}

/** Compact JSON with the eleven keys in their fixed order. */
export function serializeSettings(s: Settings): string {
  const ordered: Record<string, unknown> = {};
  for (const key of SETTINGS_KEYS) ordered[key] = key === "recents" ? s.recents.map(serializeRecent) : s[key];
  return JSON.stringify(ordered);
}
