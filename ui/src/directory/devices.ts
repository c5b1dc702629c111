// How the directory panel orders and describes an organization's devices.
import type { DirectoryDevice } from "./client";

/** A device is online when it was seen less than this long before the drawing. */
export const ONLINE_WINDOW_MS = 90_000;
export const DEFAULT_GROUPS = ["Admin PCs", "Servers", "Workstations", "Laptops"] as const;
export const NEW_GROUP_CHOICE = "＋ New group…";

/** The trimmed group, "" for none. */
export const groupOf = (d: DirectoryDevice): string => (typeof d.group === "string" ? d.group.trim() : "");

export function isOnline(d: DirectoryDevice, now: number): boolean {
  return typeof d.last_seen_ms === "number" && now - d.last_seen_ms < ONLINE_WINDOW_MS;
}

export function lastSeenText(d: DirectoryDevice, now: number): string {
  if (typeof d.last_seen_ms !== "number") return "never connected";
  const m = Math.round((now - d.last_seen_ms) / 60_000);
  if (m < 1) return "active now";
  if (m < 60) return `last seen ${m}m ago`;
  if (m < 1440) return `last seen ${Math.round(m / 60)}h ago`;
  return `last seen ${Math.round(m / 1440)}d ago`;
}

const collator = new Intl.Collator();
const nameOf = (d: DirectoryDevice) => (typeof d.name === "string" ? d.name : "");

/** Grouped first (groups by name), then online, then favourites, then by name. */
export function orderDevices(
  devices: readonly DirectoryDevice[],
  favorites: ReadonlySet<string>,
  now: number,
): DirectoryDevice[] {
  const rank = (d: DirectoryDevice) => ({
    group: groupOf(d),
    online: isOnline(d, now),
    fav: favorites.has(d.id),
  });
  return [...devices].sort((a, b) => {
    const ra = rank(a);
    const rb = rank(b);
    if ((ra.group === "") !== (rb.group === "")) return ra.group === "" ? 1 : -1;
    if (ra.group !== rb.group) {
      const byGroup = collator.compare(ra.group, rb.group);
      if (byGroup !== 0) return byGroup;
    }
    if (ra.online !== rb.online) return ra.online ? -1 : 1;
    if (ra.fav !== rb.fav) return ra.fav ? -1 : 1;
    return collator.compare(nameOf(a), nameOf(b));
  });
}

/** The default groups, then every other group of the list in its order, each once. */
export function groupChoices(devices: readonly DirectoryDevice[]): string[] {
  const out: string[] = [...DEFAULT_GROUPS];
  for (const d of devices) {
    const g = groupOf(d);
    if (g !== "" && !out.includes(g)) out.push(g);
  }
  return out;
}

export function initialOf(d: DirectoryDevice): string {
  const first = [...nameOf(d).trim()][0];
  return first === undefined ? "?" : first.toUpperCase();
}

/** The name a registration or join gives this PC. */
export function pcName(typed: string, defaultDeviceName: string): string {
  return typed.trim() || defaultDeviceName || "My PC";
}
