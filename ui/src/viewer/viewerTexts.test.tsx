// Texts the user sees in the viewer's panels, rendered from fixed states.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { CapturePreviewCard } from "../input/CapturePreviewCard";
import { SpeedTestPanel } from "../input/ControlBlock";
import { StallOverlay } from "../screen/SessionStage";
import type { ViewerApi } from "./useViewer";

afterEach(cleanup);

const api = (over: Partial<ViewerApi>): ViewerApi => over as ViewerApi;

describe("stall notice", () => {
  it("says the host screen paused and why", () => {
    render(<StallOverlay />);
    expect(screen.getByText("Host screen paused")).toBeTruthy();
    expect(
      screen.getByText(
        "No new frames are arriving — the host may have locked their PC or signed out. The view will resume automatically when they're back. (Seeing the lock / sign-in screen needs Pellox's upcoming always-on service mode.)",
      ),
    ).toBeTruthy();
  });
});

describe("speed-test panel", () => {
  const results = [
    { label: "1280 · Q75", maxDim: 1280, quality: 75, fps: 60, kbps: 900, latency: 8 },
    { label: "Native · Q85", maxDim: 0, quality: 85, fps: 20, kbps: 4000, latency: 30 },
  ];
  it("stars the best row and numbers the others", () => {
    const { container } = render(
      <SpeedTestPanel
        v={api({ speedTestRunning: false, speedTestStatus: "Done — best: 1280 · Q75. Saved to /x", speedTestResults: results })}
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
    const { container } = render(<SpeedTestPanel v={api({ speedTestRunning: false, speedTestStatus: "", speedTestResults: [] })} />);
    expect(container.textContent).toBe("");
  });
});

describe("capture preview card", () => {
  it("shows the timings and the resolution line", () => {
    const monitor = { id: 9, name: "Main", x: 0, y: 0, width: 1920, height: 1080, is_primary: true };
    const { container } = render(
      <CapturePreviewCard
        v={api({
          previewWidth: 1280,
          previewQuality: 85,
          previewBusy: false,
          previewError: "no such monitor",
          monitors: [monitor],
          selectedMonitor: 9,
          previewResult: {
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
});
