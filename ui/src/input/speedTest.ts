// The speed test: tries each size/quality setting, measures what arrives, puts
// the host back on its own settings and saves a report.

import { errorText, type Bridge } from "../bridge";
import { SPEED_TEST_COMBOS, SPEED_TEST_SAMPLE_MS, SPEED_TEST_SETTLE_MS, type SpeedTestCombo } from "./presets";

export interface SpeedTestResult {
  label: string;
  maxDim: number;
  quality: number;
  fps: number;
  kbps: number;
  latency: number;
}

export interface StreamInfoLike {
  codec: string | undefined;
  width: number | undefined;
  height: number | undefined;
}

/** Best fps first; equal fps keep the order they were tested in. */
export function sortResults(results: readonly SpeedTestResult[]): SpeedTestResult[] {
  return results
    .map((r, i) => ({ r, i }))
    .sort((a, b) => b.r.fps - a.r.fps || a.i - b.i)
    .map(({ r }) => r);
}

export function speedTestReport(
  results: readonly SpeedTestResult[],
  stream: StreamInfoLike | null,
  when: string,
): string {
  const lines = [
    `Pellox diagnostics — ${when}`,
    `Host stream: ${stream?.width ?? "?"}×${stream?.height ?? "?"}  codec=${stream?.codec ?? "jpeg"}`,
    `Method: ${SPEED_TEST_SAMPLE_MS}ms sample per combo after ${SPEED_TEST_SETTLE_MS}ms settle`,
    "",
    "rank  combo             fps    bandwidth   latency",
    ...results.map(
      (r, i) =>
        `${String(i + 1).padEnd(4)}  ${r.label.padEnd(16)}  ${String(r.fps).padStart(3)}    ${String(r.kbps).padStart(5)}KB/s   ${r.latency}ms`,
    ),
    "",
  ];
  const best = results[0];
  lines.push(
    best
      ? `Best FPS: ${best.label} — ${best.fps} fps, ${best.kbps}KB/s, ${best.latency}ms latency`
      : "No results.",
  );
  return lines.join("\n");
}

export interface SpeedTestDeps {
  bridge: Bridge;
  sleep(ms: number): Promise<void>;
  /** Monotonic milliseconds. */
  now(): number;
  totals(): { frames: number; bytes: number };
  latency(): number;
  streamInfo(): StreamInfoLike | null;
  localDateTime(): string;
  setStatus(text: string): void;
  setResults(results: SpeedTestResult[]): void;
  combos?: readonly SpeedTestCombo[];
}

export async function runSpeedTest(deps: SpeedTestDeps): Promise<void> {
  const { bridge } = deps;
  const combos = deps.combos ?? SPEED_TEST_COMBOS;
  const results: SpeedTestResult[] = [];
  deps.setResults([]);
  try {
    for (const [index, combo] of combos.entries()) {
      deps.setStatus(`Testing ${index + 1}/${combos.length}: ${combo.label}…`);
      await bridge.invoke("set_remote_stream_params", {
        active: true,
        maxDim: combo.maxDim,
        quality: combo.quality,
      });
      await deps.sleep(SPEED_TEST_SETTLE_MS);
      const before = deps.totals();
      const t0 = deps.now();
      await deps.sleep(SPEED_TEST_SAMPLE_MS);
      const after = deps.totals();
      const s = (deps.now() - t0) / 1000 || 1;
      results.push({
        label: combo.label,
        maxDim: combo.maxDim,
        quality: combo.quality,
        fps: Math.round((after.frames - before.frames) / s),
        kbps: Math.round((after.bytes - before.bytes) / s / 1024),
        latency: deps.latency(),
      });
      deps.setResults(sortResults(results));
    }
  } catch (err) {
    deps.setStatus(`Error during test: ${errorText(err)}`);
  }
  await bridge
    .invoke("set_remote_stream_params", { active: false, maxDim: 0, quality: 0 })
    .catch(() => undefined);
  const sorted = sortResults(results);
  deps.setResults(sorted);
  const report = speedTestReport(sorted, deps.streamInfo(), deps.localDateTime());
  const best = sorted[0]?.label ?? "n/a";
  try {
    const path = await bridge.invoke("save_diagnostics_log", { content: report });
    deps.setStatus(`Done — best: ${best}. Saved to ${String(path)}`);
  } catch (err) {
    deps.setStatus(`Done — best: ${best}. (couldn't save log: ${errorText(err)})`);
  }
}
