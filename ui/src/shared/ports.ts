// What the viewer parts need from the page root and from each other. The root
// component implements ShellPort over its own state; tests implement it with a
// plain object.

import type { RecentSession } from "../settings";

export type ConnStatus = "idle" | "connecting" | "connected" | "disconnected" | "error";
export type PageRole = "host" | "viewer";
export type QualityPresetKey = "auto" | "sharpest" | "balanced" | "fastest";
export type ConnMode = "direct" | "internet";

/** 0 leaves the host at its own default cap. */
export const QUALITY_MAX_DIM: Readonly<Record<QualityPresetKey, number>> = {
  auto: 0,
  sharpest: 4096,
  balanced: 1600,
  fastest: 1280,
};

/** Values of the root's state that the viewer reads at the moment it acts. */
export interface ShellSnapshot {
  connStatus: ConnStatus;
  relayAddr: string;
  orgMembers: ReadonlySet<string>;
  directoryToken: string | null;
  qualityPreset: QualityPresetKey;
  recents: readonly RecentSession[];
}

export interface ShellPatch {
  pageRole: PageRole;
  connStatus: ConnStatus;
  statusText: string;
  activeTab: "home" | "directory" | "tools" | "about";
  connMode: ConnMode;
  directAddress: string;
  hostIdField: string;
  sessionControlsShown: boolean;
  filePanelOpen: boolean;
}

export interface ShellPort {
  get(): ShellSnapshot;
  set(patch: Partial<ShellPatch>): void;
  updateRecents(update: (list: readonly RecentSession[]) => RecentSession[]): void;
  addOrgMembers(ids: readonly string[]): void;
  logLine(message: string): void;
  logOnce(message: string): void;
  /** Empties the connection log shown on screen and the log-once memory. */
  resetLog(): void;
}

/** The remote screen as the connection manager drives it. */
export interface ScreenPort {
  startRenderLoop(): void;
  stopRenderLoop(): void;
  /** A new attempt starts: no frame time, not stalled, decoder to be configured again. */
  resetAttempt(): void;
  clearDecoderConfigured(): void;
  /** A packet or heartbeat arrived: the stream is alive. */
  noteAlive(): void;
  handleVideoPacket(packet: unknown): void;
  handleEncoderReady(payload: unknown): void;
  handleCursorUpdate(payload: unknown): void;
  handleMonitorList(payload: unknown): void;
  /** A JPEG data URL of the last picture, 240 px wide, or null. */
  thumbnail(): string | null;
  /** Forgets the connection's screen state and clears the visible canvas. */
  teardown(): void;
}

export interface InputPort {
  /** Control goes back on after every teardown. */
  resetControl(): void;
  /** Lets go of every button and key on the host while the link still carries it. */
  releaseAll(): void;
}
