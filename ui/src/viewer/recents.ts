// The recent-sessions list: most recent first, one item per id, bounded.

export const MAX_RECENTS = 8;
export const RECENTS_LOADED_AT_START = 6;

export interface RecentSession {
  id: string;
  /** The password in the protected form made by `protect_text`. */
  pw: string;
  ts: number;
  name?: string;
  thumb?: string;
}

/** Builds an item with its keys in the stored order and unset keys left out. */
export function makeRecent(
  id: string,
  pw: string,
  ts: number,
  name?: string,
  thumb?: string,
): RecentSession {
  const item: RecentSession = { id, pw, ts };
  if (name !== undefined) item.name = name;
  if (thumb !== undefined) item.thumb = thumb;
  return item;
}

export function rememberRecent(
  list: readonly RecentSession[],
  id: string,
  pw: string,
  now: number,
): RecentSession[] {
  if (id === "") return [...list];
  const old = list.find((r) => r.id === id);
  const item = makeRecent(id, pw, now, old?.name, old?.thumb);
  return [item, ...list.filter((r) => r.id !== id)].slice(0, MAX_RECENTS);
}

export function renameRecent(
  list: readonly RecentSession[],
  id: string,
  text: string,
): RecentSession[] {
  const name = text.trim();
  return list.map((r) =>
    r.id === id ? makeRecent(r.id, r.pw, r.ts, name === "" ? undefined : name, r.thumb) : r,
  );
}

export function removeRecent(list: readonly RecentSession[], id: string): RecentSession[] {
  return list.filter((r) => r.id !== id);
}

export function setRecentThumb(
  list: readonly RecentSession[],
  id: string,
  thumb: string,
): RecentSession[] {
  return list.map((r) => (r.id === id ? makeRecent(r.id, r.pw, r.ts, r.name, thumb) : r));
}

/**
 * Reads the stored `recents` value: of the items that are objects with a text
 * `id`, the first `limit` are taken; fields of the wrong type are dropped so
 * that a hand-edited settings file cannot put a non-text into the page.
 */
export function parseRecents(value: unknown, limit = RECENTS_LOADED_AT_START): RecentSession[] | null {
  if (!Array.isArray(value)) return null;
  const out: RecentSession[] = [];
  for (const raw of value) {
    if (out.length >= limit) break;
    if (typeof raw !== "object" || raw === null || Array.isArray(raw)) continue;
    const o = raw as Record<string, unknown>;
    if (typeof o.id !== "string") continue;
    out.push(
      makeRecent(
        o.id,
        typeof o.pw === "string" ? o.pw : "",
        typeof o.ts === "number" && Number.isFinite(o.ts) ? o.ts : 0,
        typeof o.name === "string" ? o.name : undefined,
        typeof o.thumb === "string" && o.thumb.startsWith("data:image/") ? o.thumb : undefined,
      ),
    );
  }
  return out;
}

/** "just now", "{m}m ago", "{h}h ago" or "{d}d ago". */
export function recentAge(ts: number, now: number): string {
  const m = Math.round((now - ts) / 60000);
  if (m < 1) return "just now";
  if (m < 60) return `${m}m ago`;
  if (m < 1440) return `${Math.round(m / 60)}h ago`;
  return `${Math.round(m / 1440)}d ago`;
}

/** The pill's label: the recent's trimmed name for this host, else the id, else "Remote". */
export function sessionLabel(recents: readonly RecentSession[], hostIdField: string): string {
  const name = recents.find((r) => r.id === hostIdField)?.name?.trim();
  if (name) return name;
  return hostIdField !== "" ? hostIdField : "Remote";
}
