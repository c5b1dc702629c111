// The viewer session's parts as the feature components see them, each made
// by the page root with a stable identity that changes only with its own
// state, so a component handed one part re-renders only when that part does.

import type { CSSProperties, MutableRefObject } from "react";
import type { RecentSession } from "../settings";
import type { DiscoveredDevice } from "../commands";
import type { ConnMode, ConnStatus, PageRole, QualityPresetKey } from "./ports";

/** The root's state the viewer components read, with the setters they call. */
export interface SessionFrame {
  pageRole: PageRole;
  connStatus: ConnStatus;
  statusText: string;
  view: "home" | "session";
  filePanelOpen: boolean;
  connMode: ConnMode;
  relayAddr: string;
  qualityPreset: QualityPresetKey;
  orgMembers: ReadonlySet<string>;
  recents: readonly RecentSession[];
  lanDevices: readonly DiscoveredDevice[];
  setView(view: "home" | "session"): void;
  setFilePanelOpen(open: boolean): void;
  updateRecents(update: (list: readonly RecentSession[]) => RecentSession[]): void;
  applyQualityPreset(key: QualityPresetKey): void;
  /** Ends the viewer's session. */
  disconnect(): void;
}

/** The session view around the stage: fullscreen, the header's edge, the menu bar. */
export interface StageChrome {
  fullscreenOn: boolean;
  fullscreenError: string | null;
  menuOpen: boolean;
  setMenuOpen(open: boolean): void;
  menuHot: boolean;
  headerBottom: number;
  immersive: boolean;
  stageRef: MutableRefObject<HTMLDivElement | null>;
  toggleFullscreen(): void;
}

/** A button of the session's menu bar. */
export const barButton = (on: boolean, extra: CSSProperties = {}): CSSProperties => ({
  fontSize: 12,
  padding: "6px 10px",
  borderRadius: 6,
  border: "1px solid rgba(255,255,255,0.14)",
  color: on ? "#000" : "#fff",
  background: on ? "var(--accent)" : "rgba(255,255,255,0.07)",
  ...extra,
});
