// The remote screen's state: the renderer, the stream's statistics, the stall
// notice, the host's monitors and the host-pointer overlay. React reads the
// rendered part through subscribe/snapshot; the busy paths (pictures, pointer
// moves) never go through React.

import type { Bridge } from "../bridge";
import type { MonitorInfo } from "../commands";
import { contentBox } from "../shared/coords";
import type { ScreenPort } from "../shared/ports";
import { asVideoPacket, validSide, type FrameSize } from "./packets";
import { ScreenRenderer, type RendererEnv } from "./renderer";

export type { MonitorInfo };

export interface StreamInfo {
  codec: string | undefined;
  width: number | undefined;
  height: number | undefined;
}

export interface NetStats {
  latency: number;
  fps: number;
  kbps: number;
}

export interface ScreenSnapshot {
  streamInfo: StreamInfo | null;
  netStats: NetStats;
  stalled: boolean;
  remoteMonitors: readonly MonitorInfo[];
  selectedRemoteMonitor: number | null;
  fullSize: FrameSize;
}

export const STALL_AFTER_MS = 4500;
export const CURSOR_HIDE_AFTER_MS = 1200;
export const LOCAL_MOVE_QUIET_MS = 600;

export interface RemoteScreenDeps {
  bridge: Bridge;
  env: RendererEnv;
  setStatusText(text: string): void;
  logOnce(message: string): void;
  videoSeen(): boolean;
  controlEnabled(): boolean;
  /** Monotonic milliseconds. */
  now(): number;
  makeCanvas(width: number, height: number): HTMLCanvasElement;
}

interface OverlayElements {
  stage: HTMLElement;
  canvas: HTMLCanvasElement;
  overlay: HTMLElement;
}

export function statsText(s: NetStats): string {
  return `⚡${s.latency}ms · ${s.fps}fps · ${s.kbps}KB/s`;
}

export function streamBadge(info: StreamInfo | null): string {
  if (!info) return "";
  const codec = info.codec ?? "video";
  return info.width ? `${codec} · ${info.width}×${info.height ?? "?"}` : codec;
}

export function monitorLabel(m: MonitorInfo, index: number): string {
  return `${m.is_primary ? "★ " : ""}${m.name || `Display ${index + 1}`} (${m.width}×${m.height})`;
}

export class RemoteScreen implements ScreenPort {
  readonly renderer: ScreenRenderer;
  private snap: ScreenSnapshot = {
    streamInfo: null,
    netStats: { latency: 0, fps: 0, kbps: 0 },
    stalled: false,
    remoteMonitors: [],
    selectedRemoteMonitor: null,
    fullSize: { width: 1920, height: 1080 },
  };
  private readonly watchers = new Set<() => void>();
  private frames = 0;
  private bytes = 0;
  totalFrames = 0;
  totalBytes = 0;
  latestLatency = 0;
  private lastFrameTime = 0;
  private tick: ReturnType<typeof setInterval> | null = null;
  private stopNetStats: (() => void) | null = null;
  private elements: OverlayElements | null = null;
  private lastLocalMove = -Infinity;
  private hideTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: RemoteScreenDeps) {
    this.renderer = new ScreenRenderer(deps.env);
  }

  // --- store for React ---

  subscribe = (watch: () => void): (() => void) => {
    this.watchers.add(watch);
    return () => this.watchers.delete(watch);
  };

  snapshot = (): ScreenSnapshot => this.snap;

  private update(patch: Partial<ScreenSnapshot>): void {
    this.snap = { ...this.snap, ...patch };
    for (const w of [...this.watchers]) w();
  }

  // --- page-lifetime ticks ---

  /** Starts the statistics and stall ticks and the round-trip listener; answers their stop. */
  start(): () => void {
    this.stopTicks();
    this.tick = setInterval(() => this.everySecond(), 1000);
    this.stopNetStats = this.deps.bridge.listen("net-stats", (p) => this.onNetStats(p));
    return () => this.stopTicks();
  }

  private stopTicks(): void {
    if (this.tick !== null) clearInterval(this.tick);
    this.tick = null;
    this.stopNetStats?.();
    this.stopNetStats = null;
  }

  private everySecond(): void {
    const netStats = { ...this.snap.netStats, fps: this.frames, kbps: Math.round(this.bytes / 1024) };
    this.frames = 0;
    this.bytes = 0;
    const stalled =
      this.snap.stalled ||
      (this.deps.videoSeen() &&
        this.lastFrameTime !== 0 &&
        this.deps.now() - this.lastFrameTime > STALL_AFTER_MS);
    const cur = this.snap;
    const fullSize = this.renderer.fullSize;
    const same =
      cur.stalled === stalled &&
      cur.netStats.fps === netStats.fps &&
      cur.netStats.kbps === netStats.kbps &&
      cur.fullSize.width === fullSize.width &&
      cur.fullSize.height === fullSize.height;
    // An idle page is not re-rendered every second for nothing.
    if (!same) this.update({ netStats, stalled, fullSize });
  }

  private onNetStats(payload: unknown): void {
    const latency = (payload as { latency_ms?: unknown } | null)?.latency_ms;
    if (typeof latency !== "number" || !Number.isFinite(latency)) return;
    this.latestLatency = latency;
    this.update({ netStats: { ...this.snap.netStats, latency } });
  }

  // --- ScreenPort ---

  startRenderLoop(): void {
    this.renderer.startRenderLoop();
  }

  stopRenderLoop(): void {
    this.renderer.stopRenderLoop();
  }

  resetAttempt(): void {
    this.lastFrameTime = 0;
    if (this.snap.stalled) this.update({ stalled: false });
  }

  clearDecoderConfigured(): void {
    this.renderer.clearDecoderConfigured();
  }

  noteAlive(): void {
    this.lastFrameTime = this.deps.now();
    if (this.snap.stalled) this.update({ stalled: false });
  }

  handleVideoPacket(payload: unknown): void {
    const packet = asVideoPacket(payload);
    if (!packet) return;
    const size = packet.data_base64.length * 0.75;
    this.frames += 1;
    this.totalFrames += 1;
    this.bytes += size;
    this.totalBytes += size;
    this.renderer.handleVideoPacket(packet);
  }

  handleEncoderReady(payload: unknown): void {
    this.deps.logOnce("got encoder-ready");
    const p = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
    const width = typeof p.width === "number" ? p.width : undefined;
    const height = typeof p.height === "number" ? p.height : undefined;
    const codec = typeof p.codec === "string" ? p.codec : undefined;
    if (validSide(width) && validSide(height)) {
      this.renderer.sizeFor(width, height);
    }
    console.log("[Pellox] Encoder ready:", payload);
    this.update({ streamInfo: { codec, width, height }, fullSize: this.renderer.fullSize });
    this.deps.setStatusText(`Streaming ${codec ?? "video"} @ ${width ?? "?"}×${height ?? "?"}`);
  }

  handleMonitorList(payload: unknown): void {
    const list = Array.isArray(payload) ? (payload as MonitorInfo[]) : [];
    this.deps.logOnce(`got monitor list (${list.length})`);
    let selected = this.snap.selectedRemoteMonitor;
    if (selected === null) {
      selected = (list.find((m) => m.is_primary) ?? list[0])?.id ?? null;
    }
    this.update({ remoteMonitors: list, selectedRemoteMonitor: selected });
  }

  async switchMonitor(id: number): Promise<void> {
    this.update({ selectedRemoteMonitor: id });
    try {
      await this.deps.bridge.invoke("send_input_event", { event: { SwitchMonitor: id } });
    } catch {
      // The next monitor list tells what the host really shows.
    }
  }

  thumbnail(): string | null {
    return this.renderer.thumbnail(this.deps.makeCanvas);
  }

  teardown(): void {
    this.lastFrameTime = 0;
    this.renderer.clearVisible();
    this.update({
      stalled: false,
      remoteMonitors: [],
      selectedRemoteMonitor: null,
      streamInfo: null,
    });
  }

  // --- host pointer overlay ---

  attachOverlay(elements: OverlayElements | null): void {
    this.elements = elements;
  }

  /** The host's frame in its own pixels (the canvases may have fewer). */
  frameSize(): FrameSize {
    return this.renderer.fullSize;
  }

  noteLocalMouseMove(): void {
    this.lastLocalMove = this.deps.now();
  }

  /** Control changed: the host's pointer shows at once in view-only mode and hides while controlling. */
  controlChanged(enabled: boolean): void {
    if (this.hideTimer !== null) clearTimeout(this.hideTimer);
    this.hideTimer = null;
    if (this.elements) this.elements.overlay.style.opacity = enabled ? "0" : "0.95";
  }

  handleCursorUpdate(payload: unknown): void {
    if (!Array.isArray(payload) || payload.length < 2) return;
    const [x, y] = payload as unknown[];
    if (typeof x !== "number" || typeof y !== "number") return;
    this.placeCursorOverlay(x, y);
  }

  placeCursorOverlay(x: number, y: number): void {
    const el = this.elements;
    if (!el) return;
    const { canvas, stage, overlay } = el;
    const rect = canvas.getBoundingClientRect();
    const box = contentBox(rect, canvas.width, canvas.height);
    const stageRect = stage.getBoundingClientRect();
    // The pointer is in frame pixels; the canvas may have fewer (a scaled stream).
    const frame = this.renderer.fullSize;
    const sx = frame.width > 0 ? box.width / frame.width : 1;
    const sy = frame.height > 0 ? box.height / frame.height : 1;
    const left = box.left - stageRect.left + x * sx;
    const top = box.top - stageRect.top + y * sy;
    overlay.style.transform = `translate(${left}px, ${top}px)`;

    const control = this.deps.controlEnabled();
    if (control && this.deps.now() - this.lastLocalMove < LOCAL_MOVE_QUIET_MS) return;
    overlay.style.opacity = control ? "0.9" : "0.95";
    if (this.hideTimer !== null) clearTimeout(this.hideTimer);
    this.hideTimer = null;
    if (control) {
      this.hideTimer = setTimeout(() => {
        this.hideTimer = null;
        overlay.style.opacity = "0";
      }, CURSOR_HIDE_AFTER_MS);
    }
  }
}
