// The recent-sessions list: most recent first, one item per id, bounded.

import type { RecentSession } from "../settings";

export const MAX_RECENTS = 8;
export type { RecentSession } from "../settings";

/** Builds an item with its keys in the stored order and unset keys left out. */
export function makeRecent(
  id: string,
  pw: string | undefined,
  ts: number | undefined,
  name?: string,
  thumb?: string,
): RecentSession {
  const item: RecentSession = { id };
  if (pw !== undefined) item.pw = pw;
  if (ts !== undefined) item.ts = ts;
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
