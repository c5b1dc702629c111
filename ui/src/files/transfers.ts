// The page's list of file transfers, built from the native side's file events.
//
// Both ends of a connection number their own outgoing files from 1, so an
// incoming and an outgoing transfer may carry the same id at once. Rows are
// therefore kept per direction. Events that name no direction ("file-progress",
// "file-cancelled") go to the active row(s) of that id. A transfer whose link
// ended half-way ends as failed, with the native side's reason.

export type Dir = "out" | "in";

export interface TransferRow {
  /** `${dir}:${id}`, or `?:${id}` for a row whose direction no event has told yet. */
  key: string;
  id: number;
  name?: string;
  dir?: Dir;
  sending?: boolean;
  size?: number;
  received?: number;
  path?: string;
  bps?: number;
  lastTime?: number;
  done?: boolean;
  cancelled?: boolean;
  /** Why the transfer failed ("file-send-failed", "file-receive-failed"); may be empty. */
  failed?: string;
  /** Order in which rows finished, for the cap on finished rows. */
  finishedSeq?: number;
}

export interface Transfers {
  rows: ReadonlyMap<string, TransferRow>;
  finishedCount: number;
}

export const NO_TRANSFERS: Transfers = { rows: new Map(), finishedCount: 0 };

/** A peer can end any number of transfers; the list keeps only the latest finished ones. */
export const MAX_FINISHED_ROWS = 200;

export const FILE_EVENTS = [
  "file-send-started",
  "file-incoming",
  "file-progress",
  "file-received",
  "file-sent",
  "file-cancelled",
  "file-send-failed",
  "file-receive-failed",
] as const;
export type FileEventName = (typeof FILE_EVENTS)[number];

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

export const isActive = (r: TransferRow) => !r.done && !r.cancelled;
const isFinished = (r: TransferRow) => !isActive(r);

const keyOf = (dir: Dir | undefined, id: number) => `${dir ?? "?"}:${id}`;

function rowsWithId(rows: ReadonlyMap<string, TransferRow>, id: number): TransferRow[] {
  return [rows.get(keyOf("out", id)), rows.get(keyOf("in", id)), rows.get(keyOf(undefined, id))].filter(
    (r): r is TransferRow => r !== undefined,
  );
}

/**
 * The row a directional event belongs to: the row of that direction, else a
 * still-active row whose direction was not known yet, else a new one. A start
 * event whose row already finished begins afresh: a peer that restarted numbers
 * from 1 again, and rows outlive connections.
 */
function directedRow(
  rows: Map<string, TransferRow>,
  dir: Dir,
  id: number,
  starts: boolean,
): TransferRow {
  const key = keyOf(dir, id);
  const own = rows.get(key);
  if (own && !(starts && isFinished(own))) return own;
  const undirected = rows.get(keyOf(undefined, id));
  if (undirected && isActive(undirected)) {
    rows.delete(undirected.key);
    return { ...undirected, key, dir };
  }
  return { key, id, dir };
}

/** Where an id-only progress event goes when both directions are running with that id. */
function progressTarget(candidates: TransferRow[], size: number | undefined): TransferRow {
  if (candidates.length === 1) return candidates[0];
  // The incoming row knows its size from the offer; a size that differs names the other row.
  const bySize = candidates.filter((r) => r.size !== undefined && r.size === size);
  if (bySize.length === 1) return bySize[0];
  const unsized = candidates.filter((r) => r.size === undefined);
  if (bySize.length === 0 && unsized.length === 1) return unsized[0];
  return candidates.find((r) => r.dir === "in") ?? candidates[0];
}

/** The rate smoothing: the first progress only sets the baseline; backwards progress keeps the rate. */
export function withProgress(row: TransferRow, received: number | undefined, size: number | undefined, t: number): TransferRow {
  let bps = row.bps;
  if (row.received !== undefined && row.lastTime !== undefined && received !== undefined) {
    const seconds = (t - row.lastTime) / 1000;
    const bytes = received - row.received;
    if (seconds > 0 && bytes >= 0) {
      const instant = bytes / seconds;
      bps = bps === undefined ? instant : 0.6 * bps + 0.4 * instant;
    }
  }
  return { ...row, received, size, bps, lastTime: t };
}

function finish(row: TransferRow, seq: number, cancelled: boolean, failed?: string): TransferRow {
  const out: TransferRow = { ...row, done: true };
  if (cancelled) out.cancelled = true;
  if (failed !== undefined) out.failed = failed;
  if (row.finishedSeq === undefined) out.finishedSeq = seq;
  return out;
}

function capFinished(rows: Map<string, TransferRow>): void {
  const finished = [...rows.values()].filter(isFinished);
  if (finished.length <= MAX_FINISHED_ROWS) return;
  finished.sort((a, b) => (a.finishedSeq ?? 0) - (b.finishedSeq ?? 0));
  for (const r of finished.slice(0, finished.length - MAX_FINISHED_ROWS)) rows.delete(r.key);
}

/** The list after one file event that arrived at wall-clock time `t` (ms). Malformed payloads change nothing. */
export function applyFileEvent(state: Transfers, event: FileEventName, payload: unknown, t: number): Transfers {
  if (typeof payload !== "object" || payload === null) return state;
  const p = payload as Record<string, unknown>;
  const id = num(p.id);
  if (id === undefined) return state;
  const rows = new Map(state.rows);
  let seq = state.finishedCount;
  const put = (row: TransferRow) => rows.set(row.key, row);

  switch (event) {
    case "file-send-started": {
      const row = directedRow(rows, "out", id, true);
      put({ ...row, name: text(p.name), sending: true });
      break;
    }
    case "file-incoming": {
      const row = directedRow(rows, "in", id, true);
      put({ ...row, name: text(p.name), size: num(p.size), received: 0, path: text(p.path) });
      break;
    }
    case "file-progress": {
      const all = rowsWithId(rows, id);
      const active = all.filter(isActive);
      if (active.length === 0) {
        // Progress of a transfer that already ended is late; one never seen gets a row.
        if (all.length > 0) return state;
        put(withProgress({ key: keyOf(undefined, id), id }, num(p.received), num(p.size), t));
        break;
      }
      put(withProgress(progressTarget(active, num(p.size)), num(p.received), num(p.size), t));
      break;
    }
    case "file-received": {
      // The reveal uses only the path this event gives.
      const row = directedRow(rows, "in", id, false);
      put(finish({ ...row, name: text(p.name), path: text(p.path) }, ++seq, false));
      break;
    }
    case "file-sent": {
      put(finish(directedRow(rows, "out", id, false), ++seq, false));
      break;
    }
    case "file-cancelled": {
      // The cancel on the wire does not say which direction it means, and the
      // native side stops both our send and our receive with that id, so every
      // active row of the id is cancelled; a row already finished stays as it is.
      const all = rowsWithId(rows, id);
      const active = all.filter(isActive);
      if (active.length === 0) {
        if (all.length > 0) return state;
        put(finish({ key: keyOf(undefined, id), id }, ++seq, true));
        break;
      }
      for (const row of active) put(finish(row, ++seq, true));
      break;
    }
    case "file-send-failed":
    case "file-receive-failed": {
      // The link ended before the file was through; a row that already ended keeps its end.
      const row = directedRow(rows, event === "file-send-failed" ? "out" : "in", id, false);
      if (isFinished(row)) return state;
      put(finish({ ...row, name: text(p.name) ?? row.name }, ++seq, false, text(p.error) ?? ""));
      break;
    }
  }
  capFinished(rows);
  return { rows, finishedCount: seq };
}

/** Drops every row that is done or cancelled. */
export function clearFinished(state: Transfers): Transfers {
  const rows = new Map([...state.rows].filter(([, r]) => isActive(r)));
  return { rows, finishedCount: state.finishedCount };
}

const DIR_ORDER: Record<string, number> = { out: 0, in: 1, "?": 2 };

/** Rows in ascending order of id (outgoing before incoming for one id). */
export function listRows(state: Transfers): TransferRow[] {
  return [...state.rows.values()].sort(
    (a, b) => a.id - b.id || DIR_ORDER[a.dir ?? "?"] - DIR_ORDER[b.dir ?? "?"],
  );
}

export const hasFinished = (state: Transfers) => [...state.rows.values()].some(isFinished);

function scaled(value: number, units: readonly string[]): [number, string] {
  let v = value;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i += 1;
  }
  return [v, units[i]];
}

export function formatRate(rate: unknown): string {
  if (typeof rate !== "number" || !Number.isFinite(rate) || rate <= 0) return "";
  const [v, unit] = scaled(rate, ["B/s", "KB/s", "MB/s", "GB/s"]);
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${unit}`;
}

export function formatSize(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "";
  const [v, unit] = scaled(bytes, ["B", "KB", "MB", "GB", "TB"]);
  return `${v < 10 && unit !== "B" ? v.toFixed(1) : Math.round(v)} ${unit}`;
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatDuration(seconds: unknown): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds < 0) return "";
  const r = Math.round(seconds);
  if (r < 60) return `${r}s`;
  const m = Math.floor(r / 60);
  if (m < 60) return `${m}m ${two(r % 60)}s`;
  return `${Math.floor(m / 60)}h ${two(m % 60)}m`;
}

export interface RowView {
  active: boolean;
  percentage: number;
  /** Rate and time left, " · " between them; may be empty. */
  details: string;
  statusWord: string;
  /** The compact panel's mark. */
  mark: string;
  /** The row offers "Open" (reveal in its folder). */
  canReveal: boolean;
  /** Cancelled or failed: the status word is shown as a warning. */
  stopped: boolean;
}

export function rowView(r: TransferRow): RowView {
  const active = isActive(r);
  const received = r.received ?? 0;
  const sizeKnown = r.size !== undefined;
  const percentage =
    sizeKnown && r.size !== 0 ? Math.min(100, Math.round((received / (r.size as number)) * 100)) : r.done ? 100 : 0;
  const rate = active && r.bps !== undefined ? formatRate(r.bps) : "";
  const remaining =
    active && r.bps !== undefined && sizeKnown ? formatDuration(((r.size as number) - received) / r.bps) : "";
  const details = [rate, remaining === "" ? "" : `~${remaining} left`].filter((s) => s !== "").join(" · ");
  const total = r.size ?? r.received ?? 0;
  let statusWord = "";
  if (r.cancelled) statusWord = "✕ cancelled";
  else if (r.failed !== undefined) statusWord = r.failed === "" ? "✕ failed" : `✕ failed: ${r.failed}`;
  else if (r.done) statusWord = total === 0 ? "✓" : `✓ ${formatSize(total)}`;
  else if (sizeKnown) statusWord = `${percentage}%`;
  else if (r.sending) statusWord = "sending…";
  const stopped = !!r.cancelled || r.failed !== undefined;
  const mark = stopped ? "✕" : r.done ? "✓" : sizeKnown ? `${percentage}%` : "…";
  const canReveal = r.dir === "in" && !!r.done && !stopped && !!r.path;
  return { active, percentage, details, statusWord, mark, canReveal, stopped };
}
