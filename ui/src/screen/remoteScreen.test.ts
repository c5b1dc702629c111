import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBridge } from "../testing/fakeBridge";
import { createFakeEnv } from "../testing/fakeSurface";
import { RemoteScreen, monitorLabel, statsText, streamBadge, type MonitorInfo } from "./remoteScreen";

function setup(opts: { videoSeen?: boolean; control?: boolean } = {}) {
  const bridge = createFakeBridge({ send_input_event: null });
  const status: string[] = [];
  const once: string[] = [];
  const state = { videoSeen: opts.videoSeen ?? true, control: opts.control ?? true };
  const env = createFakeEnv();
  const screen = new RemoteScreen({
    bridge,
    env,
    setStatusText: (t) => status.push(t),
    logOnce: (m) => once.push(m),
    videoSeen: () => state.videoSeen,
    controlEnabled: () => state.control,
    now: () => Date.now(),
    makeCanvas: () => document.createElement("canvas"),
  });
  return { bridge, screen, status, once, state, env };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

describe("stall notice", () => {
  it("heartbeats every second never stall; 4.5 s of silence stalls within the next second", () => {
    const { screen } = setup();
    const stop = screen.start();
    screen.noteAlive();
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(1000);
      screen.noteAlive();
    }
    expect(screen.snapshot().stalled).toBe(false);
    vi.advanceTimersByTime(4000);
    expect(screen.snapshot().stalled).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(screen.snapshot().stalled).toBe(true);
    screen.noteAlive();
    expect(screen.snapshot().stalled).toBe(false);
    stop();
  });
  it("no stall before the first picture of the attempt", () => {
    const { screen } = setup({ videoSeen: false });
    screen.start();
    screen.noteAlive();
    vi.advanceTimersByTime(10_000);
    expect(screen.snapshot().stalled).toBe(false);
  });
});

describe("statistics", () => {
  it("counts frames and kilobytes per second, and takes latency from net-stats", () => {
    const { screen, bridge } = setup();
    screen.start();
    const data = "A".repeat(4096); // 3072 bytes
    for (let i = 0; i < 5; i++) screen.handleVideoPacket({ codec: "other", data_base64: data });
    bridge.emit("net-stats", { latency_ms: 17 });
    bridge.emit("net-stats", { latency_ms: "x" });
    vi.advanceTimersByTime(1000);
    expect(screen.snapshot().netStats).toEqual({ latency: 17, fps: 5, kbps: 15 });
    expect(statsText(screen.snapshot().netStats)).toBe("⚡17ms · 5fps · 15KB/s");
    vi.advanceTimersByTime(1000);
    expect(screen.snapshot().netStats.fps).toBe(0);
    expect([screen.totalFrames, screen.totalBytes]).toEqual([5, 5 * 3072]);
  });
  it("ignores a packet without data", () => {
    const { screen } = setup();
    screen.handleVideoPacket({ codec: "jpeg" });
    screen.handleVideoPacket(null);
    expect(screen.totalFrames).toBe(0);
  });
});

describe("encoder-ready and monitors", () => {
  it("announces the stream", () => {
    const { screen, status, once, env } = setup();
    screen.handleEncoderReady({ codec: "jpeg-delta", width: 2560, height: 1440, hardware: false });
    expect(status).toEqual(["Streaming jpeg-delta @ 2560×1440"]);
    expect(screen.snapshot().fullSize).toEqual({ width: 2560, height: 1440 });
    expect(streamBadge(screen.snapshot().streamInfo)).toBe("jpeg-delta · 2560×1440");
    expect(once).toEqual(["got encoder-ready"]);
    expect(env.once).toEqual(["backing canvas 2560x1440 ok"]);
  });

  const mon = (id: number, primary: boolean, name = ""): MonitorInfo => ({ id, name, x: 0, y: 0, width: 1920, height: 1080, is_primary: primary });
  it.each([
    ["the primary one starts selected", [mon(1, false), mon(2, true)], 2],
    ["else the first", [mon(7, false), mon(8, false)], 7],
    ["none for an empty list", [], null],
  ])("%s", (_n, list, selected) => {
    const { screen } = setup();
    screen.handleMonitorList(list);
    expect(screen.snapshot().selectedRemoteMonitor).toBe(selected);
  });
  it("keeps a selection already made", () => {
    const { screen } = setup();
    screen.handleMonitorList([mon(1, true), mon(2, false)]);
    void screen.switchMonitor(2);
    screen.handleMonitorList([mon(1, true), mon(2, false)]);
    expect(screen.snapshot().selectedRemoteMonitor).toBe(2);
  });
  it("switching sends SwitchMonitor with the id", async () => {
    const { screen, bridge } = setup();
    await screen.switchMonitor(65537);
    expect(bridge.callsTo("send_input_event")[0]?.argsText).toBe('{"event":{"SwitchMonitor":65537}}');
  });
  it("labels", () => {
    expect(monitorLabel(mon(1, true, "DP-1"), 0)).toBe("★ DP-1 (1920×1080)");
    expect(monitorLabel(mon(1, false), 1)).toBe("Display 2 (1920×1080)");
  });
});

describe("host pointer overlay", () => {
  function elements(screen: RemoteScreen) {
    const stage = document.createElement("div");
    const canvas = document.createElement("canvas");
    canvas.width = 1920;
    canvas.height = 1080;
    const overlay = document.createElement("div");
    stage.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1000, height: 600 }) as DOMRect;
    canvas.getBoundingClientRect = () => ({ left: 20, top: 10, width: 960, height: 540 }) as DOMRect;
    screen.attachOverlay({ stage, canvas, overlay });
    return overlay;
  }
  it("moves with the host pointer, scaled to the drawn picture", () => {
    const { screen } = setup();
    const overlay = elements(screen);
    screen.handleCursorUpdate([100, 200]);
    expect(overlay.style.transform).toBe("translate(70px, 110px)");
  });
  it("while controlling it shows for 1.2 s, and not while the local pointer moves", () => {
    const { screen } = setup({ control: true });
    const overlay = elements(screen);
    screen.handleCursorUpdate([1, 1]);
    expect(overlay.style.opacity).toBe("0.9");
    vi.advanceTimersByTime(1199);
    expect(overlay.style.opacity).toBe("0.9");
    vi.advanceTimersByTime(1);
    expect(overlay.style.opacity).toBe("0");
    screen.noteLocalMouseMove();
    screen.handleCursorUpdate([2, 2]);
    expect(overlay.style.opacity).toBe("0");
    vi.advanceTimersByTime(600);
    screen.handleCursorUpdate([3, 3]);
    expect(overlay.style.opacity).toBe("0.9");
  });
  it("in view-only mode it stays at 0.95", () => {
    const { screen } = setup({ control: false });
    const overlay = elements(screen);
    screen.controlChanged(false);
    expect(overlay.style.opacity).toBe("0.95");
    screen.handleCursorUpdate([1, 1]);
    vi.advanceTimersByTime(5000);
    expect(overlay.style.opacity).toBe("0.95");
  });
});
