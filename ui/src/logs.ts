export const UI_LOG_MAX = 14;
export const LIVE_LOG_MAX = 300;
export const LIVE_LOG_KEY = "pellox_live_log";

export function timedLine(message: string, now: Date = new Date()): string {
  return `${now.toLocaleTimeString()}  ${message}`;
}

/** Keeps the newest `max` lines, the new one last. */
export function appendCapped(lines: readonly string[], line: string, max: number): string[] {
  const next = [...lines, line];
  return next.length > max ? next.slice(next.length - max) : next;
}

const hasText = (s: string | null | undefined): s is string => !!s && s.trim() !== "";

/** The previous run's log, with the native crash report in front when there is one. */
export function lastRunLog(previous: string | null, crash: string | null | undefined): string {
  const prev = hasText(previous) ? previous : "";
  if (crash === undefined) return prev;
  if (!hasText(crash)) return prev;
  const text = `=== NATIVE CRASH ===\n${crash}\n\n=== SESSION LOG ===\n${prev}`;
  return hasText(text) ? text : "";
}

export function hasVisibleText(s: string | null | undefined): boolean {
  return hasText(s);
}
