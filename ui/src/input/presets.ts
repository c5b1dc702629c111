// Stream quality presets and the speed test's settings.

import { QUALITY_MAX_DIM, type QualityPresetKey } from "../shared/ports";

export { QUALITY_MAX_DIM };

export const QUALITY_PRESETS: readonly { key: QualityPresetKey; label: string }[] = [
  { key: "auto", label: "Auto" },
  { key: "sharpest", label: "Sharpest" },
  { key: "balanced", label: "Balanced" },
  { key: "fastest", label: "Fastest" },
];


export function presetTitle(key: QualityPresetKey): string {
  return key === "auto"
    ? "Adaptive — Pellox picks (default)"
    : `Cap the stream at ${QUALITY_MAX_DIM[key]}px (sharper = bigger, faster = smaller)`;
}

export interface SpeedTestCombo {
  label: string;
  maxDim: number;
  quality: number;
}

export const SPEED_TEST_COMBOS: readonly SpeedTestCombo[] = [
  { label: "Native · Q85", maxDim: 0, quality: 85 },
  { label: "Native · Q65", maxDim: 0, quality: 65 },
  { label: "1600 · Q85", maxDim: 1600, quality: 85 },
  { label: "1600 · Q65", maxDim: 1600, quality: 65 },
  { label: "1280 · Q75", maxDim: 1280, quality: 75 },
  { label: "1280 · Q55", maxDim: 1280, quality: 55 },
  { label: "1024 · Q60", maxDim: 1024, quality: 60 },
];

export const SPEED_TEST_SETTLE_MS = 1300;
export const SPEED_TEST_SAMPLE_MS = 3500;

export type PreviewWidth = 1280 | 1600 | 1920 | "Native";
export const PREVIEW_WIDTHS: readonly PreviewWidth[] = [1280, 1600, 1920, "Native"];
