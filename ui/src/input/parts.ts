// The input feature's parts of a viewer session, made by the page root.

import type { MonitorInfo, PreviewResult } from "../commands";
import type { ModifierName, StickyModifiers } from "./keys";
import type { PreviewWidth } from "./presets";
import type { SpeedTestResult } from "./speedTest";

/** Control, the on-screen keyboard and what goes to the host from the buttons. */
export interface ViewerInput {
  controlEnabled: boolean;
  toggleControl(): void;
  keyboardOpen: boolean;
  setKeyboardOpen(open: boolean): void;
  sticky: StickyModifiers;
  toggleStickyModifier(mod: ModifierName, code: string): void;
  tapKey(code: string): void;
  sendCombo(codes: readonly string[]): void;
}

export interface SpeedTest {
  running: boolean;
  status: string;
  setStatus(status: string): void;
  results: SpeedTestResult[];
  setResults(results: SpeedTestResult[]): void;
  start(): Promise<void>;
}

/** The tools tab's timed local capture of one of this PC's monitors. */
export interface CapturePreview {
  monitors: readonly MonitorInfo[];
  selectedMonitor: number | null;
  setSelectedMonitor(id: number | null): void;
  detectMonitors(): Promise<number | null>;
  result: PreviewResult | null;
  busy: boolean;
  error: string | null;
  width: PreviewWidth;
  setWidth(width: PreviewWidth): void;
  quality: number;
  setQuality(quality: number): void;
  capture(): Promise<void>;
}
