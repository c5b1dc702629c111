import { describe, expect, it } from "vitest";
import { createFakeBridge } from "../testing/fakeBridge";
import { runSpeedTest, sortResults, speedTestReport, type SpeedTestResult } from "./speedTest";

const result = (label: string, fps: number, kbps = 100, latency = 12): SpeedTestResult => ({ label, maxDim: 0, quality: 85, fps, kbps, latency });

describe("speed-test report", () => {
  it("lays out the header, the table and the best line", () => {
    const text = speedTestReport(
      [result("1280 · Q55", 58, 1234, 9), result("Native · Q85", 7, 98765, 120)],
      { codec: "jpeg-delta", width: 1920, height: 1080 },
      "12/16/2026, 2:15:00 PM",
    );
    expect(text.split("\n")).toEqual([
      "Pellox diagnostics — 12/16/2026, 2:15:00 PM",
      "Host stream: 1920×1080  codec=jpeg-delta",
      "Method: 3500ms sample per combo after 1300ms settle",
      "",
      "rank  combo             fps    bandwidth   latency",
      "1     1280 · Q55         58     1234KB/s   9ms",
      "2     Native · Q85        7    98765KB/s   120ms",
      "",
      "Best FPS: 1280 · Q55 — 58 fps, 1234KB/s, 9ms latency",
    ]);
  });
  it("without stream information or results", () => {
    const lines = speedTestReport([], null, "now").split("\n");
    expect(lines[1]).toBe("Host stream: ?×?  codec=jpeg");
    expect(lines.at(-1)).toBe("No results.");
  });
  it("equal fps keep their test order", () => {
    expect(sortResults([result("a", 10), result("b", 20), result("c", 10), result("d", 20)]).map((r) => r.label)).toEqual(["b", "d", "a", "c"]);
  });
});

function deps(bridge = createFakeBridge({ set_remote_stream_params: null, save_diagnostics_log: "/home/u/Pellox/diag.txt" })) {
  let clock = 0;
  let frames = 0;
  let bytes = 0;
  const status: string[] = [];
  const shown: SpeedTestResult[][] = [];
  const fpsPerCombo = [10, 30, 30, 5, 60, 12, 8];
  let combo = -1;
  bridge.answer("set_remote_stream_params", (a: Record<string, unknown>) => {
    if (a.active) combo++;
    return null;
  });
  return {
    bridge,
    status,
    shown,
    d: {
      bridge,
      sleep: async (ms: number) => {
        if (ms === 3500) {
          frames += fpsPerCombo[combo]! * 3.5;
          bytes += 1024 * 100 * 3.5;
        }
        clock += ms;
      },
      now: () => clock,
      totals: () => ({ frames, bytes }),
      latency: () => 15,
      streamInfo: () => ({ codec: "jpeg-delta", width: 1920, height: 1080 }),
      localDateTime: () => "when",
      setStatus: (t: string) => void status.push(t),
      setResults: (r: SpeedTestResult[]) => void shown.push(r),
    },
  };
}

describe("running the speed test", () => {
  it("tries the seven settings in order, resets the stream and saves the report", async () => {
    const { bridge, status, shown, d } = deps();
    await runSpeedTest(d);
    const params = bridge.callsTo("set_remote_stream_params").map((c) => c.argsText);
    expect(params).toEqual([
      '{"active":true,"maxDim":0,"quality":85}',
      '{"active":true,"maxDim":0,"quality":65}',
      '{"active":true,"maxDim":1600,"quality":85}',
      '{"active":true,"maxDim":1600,"quality":65}',
      '{"active":true,"maxDim":1280,"quality":75}',
      '{"active":true,"maxDim":1280,"quality":55}',
      '{"active":true,"maxDim":1024,"quality":60}',
      '{"active":false,"maxDim":0,"quality":0}',
    ]);
    expect(status[0]).toBe("Testing 1/7: Native · Q85…");
    expect(status.at(-1)).toBe("Done — best: 1280 · Q75. Saved to /home/u/Pellox/diag.txt");
    const final = shown.at(-1)!;
    expect(final.map((r) => [r.label, r.fps, r.kbps, r.latency])).toEqual([
      ["1280 · Q75", 60, 100, 15],
      ["Native · Q65", 30, 100, 15],
      ["1600 · Q85", 30, 100, 15],
      ["1280 · Q55", 12, 100, 15],
      ["Native · Q85", 10, 100, 15],
      ["1024 · Q60", 8, 100, 15],
      ["1600 · Q65", 5, 100, 15],
    ]);
    const report = String(bridge.callsTo("save_diagnostics_log")[0]?.args.content);
    expect(report.split("\n").slice(5, 8)).toEqual([
      "1     1280 · Q75         60      100KB/s   15ms",
      "2     Native · Q65       30      100KB/s   15ms",
      "3     1600 · Q85         30      100KB/s   15ms",
    ]);
  });

  it("a failing step ends the test, still resets the stream and saves what was measured", async () => {
    const { bridge, status, d } = deps();
    let n = 0;
    bridge.answer("set_remote_stream_params", (a: Record<string, unknown>) => {
      if (a.active && ++n === 3) throw new Error("no available capacity");
      return null;
    });
    bridge.fail("save_diagnostics_log", "disk full");
    await runSpeedTest(d);
    expect(status).toContain("Error during test: no available capacity");
    expect(bridge.callsTo("set_remote_stream_params").at(-1)?.args).toEqual({ active: false, maxDim: 0, quality: 0 });
    const report = String(bridge.callsTo("save_diagnostics_log")[0]?.args.content).split("\n");
    expect(report.filter((l) => /^\d /.test(l))).toHaveLength(2);
    expect(status.at(-1)).toMatch(/^Done — best: .+\. \(couldn't save log: disk full\)$/);
  });

  it("with no results the best label is n/a", async () => {
    const { bridge, status, d } = deps();
    bridge.fail("set_remote_stream_params", "Not connected to a host");
    await runSpeedTest(d);
    expect(status.at(-1)).toBe("Done — best: n/a. Saved to /home/u/Pellox/diag.txt");
  });
});
