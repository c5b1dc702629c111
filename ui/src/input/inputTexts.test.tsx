// Texts the user sees in the input's panels, rendered from fixed states.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { CapturePreviewCard } from "./CapturePreviewCard";
import { SpeedTestPanel } from "./ControlBlock";
import type { CapturePreview, SpeedTest } from "./parts";

afterEach(cleanup);

const part = <T,>(over: Partial<T>): T => over as T;

describe("speed-test panel", () => {
  const results = [
    { label: "1280 · Q75", maxDim: 1280, quality: 75, fps: 60, kbps: 900, latency: 8 },
    { label: "Native · Q85", maxDim: 0, quality: 85, fps: 20, kbps: 4000, latency: 30 },
  ];
  it("stars the best row and numbers the others", () => {
    const { container } = render(
      <SpeedTestPanel
        speedTest={part<SpeedTest>({ running: false, status: "Done — best: 1280 · Q75. Saved to /x", results })}
      />,
    );
    const rows = [...container.querySelectorAll("tbody tr")].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ["★", "1280 · Q75", "60", "900 KB/s", "8 ms"],
      ["2", "Native · Q85", "20", "4000 KB/s", "30 ms"],
    ]);
    expect([...container.querySelectorAll("th")].map((t) => t.textContent)).toEqual(["#", "Setting", "FPS", "Bandwidth", "Latency"]);
    expect(screen.getByText("🔬 Connection speed test")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Clear" })).toBeTruthy();
  });
  it("is absent with nothing to show", () => {
    const { container } = render(<SpeedTestPanel speedTest={part<SpeedTest>({ running: false, status: "", results: [] })} />);
    expect(container.textContent).toBe("");
  });
});

describe("capture preview card", () => {
  it("shows the timings and the resolution line", () => {
    const monitor = { id: 9, name: "Main", x: 0, y: 0, width: 1920, height: 1080, is_primary: true };
    const { container } = render(
      <CapturePreviewCard
        preview={part<CapturePreview>({
          width: 1280,
          quality: 85,
          busy: false,
          error: "no such monitor",
          monitors: [monitor],
          selectedMonitor: 9,
          result: {
            monitor,
            image_base64: "data:image/jpeg;base64,AAAA",
            total_time_ms: 41,
            capture_time_ms: 12,
            resize_time_ms: 9,
            encode_time_ms: 20,
          },
        })}
      />,
    );
    expect(screen.getByText("Main — 1920×1080 (Primary)")).toBeTruthy();
    expect(screen.getByText("1280px wide")).toBeTruthy();
    expect(screen.getByText("Error: no such monitor")).toBeTruthy();
    expect(screen.getByText("41 ms total")).toBeTruthy();
    expect(screen.getByText("Capture: 12ms")).toBeTruthy();
    expect(screen.getByAltText("Screen preview").getAttribute("src")).toBe("data:image/jpeg;base64,AAAA");
    const last = [...container.querySelectorAll("div")].map((d) => d.textContent).find((t) => t?.startsWith("Native: "));
    expect(last).toBe("Native: 1920 × 1080\u00a0\u00a0•\u00a0\u00a0 Sent at: 1280px wide \u00a0\u00a0•\u00a0\u00a0 JPEG q85");
  });
  it.each([
    ["a JPEG data URL", "data:image/jpeg;base64,/9j/4AAQ+w==", true],
    ["an SVG data URL", "data:image/svg+xml;base64,PHN2Zz4=", false],
    ["a web address", "https://example.invalid/x.jpg", false],
    ["a script address", "javascript:alert(1)", false],
    ["JPEG data with text after it", "data:image/jpeg;base64,AAAA\" onerror=\"x", false],
    ["no text", 42, false],
  ])("shows the preview image only from %s when it is one", (_, image, shown) => {
    const monitor = { id: 9, name: "Main", x: 0, y: 0, width: 1920, height: 1080, is_primary: true };
    const result = { monitor, image_base64: image as string, total_time_ms: 1, capture_time_ms: 1, resize_time_ms: 0, encode_time_ms: 0 };
    render(<CapturePreviewCard preview={part<CapturePreview>({ width: 1280, quality: 85, busy: false, error: null, monitors: [monitor], selectedMonitor: 9, result })} />);
    expect(screen.queryByAltText("Screen preview") !== null).toBe(shown);
  });
});
