// Texts the user sees in the viewer's panels, rendered from fixed states.
import { cleanup, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { CapturePreviewCard } from "../input/CapturePreviewCard";
import { SpeedTestPanel } from "../input/ControlBlock";
import { StallOverlay } from "../screen/SessionStage";
import { ViewerSection } from "./ViewerCards";
import type { AppBindings, ViewerApi } from "./useViewer";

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

// The colour variables of each theme, read from the page's own style sheet.
const sheet = readFileSync(join(process.cwd(), "src/styles/app.css"), "utf8");
function themeVars(theme: "dark" | "light"): Map<string, string> {
  const vars = new Map<string, string>();
  const blocks = [...sheet.matchAll(/([^{}]*)\{([^}]*)\}/g)].filter(([, selector]) =>
    theme === "dark" ? /:root\[data-theme="dark"\]/.test(selector ?? "") : selector?.includes('[data-theme="light"]'),
  );
  for (const [, , body] of blocks) {
    for (const [, name, value] of (body ?? "").matchAll(/(--[\w-]+):\s*([^;]+);/g)) vars.set(name ?? "", (value ?? "").trim());
  }
  return vars;
}
function resolve(colour: string, vars: Map<string, string>): string {
  const named = /^var\((--[\w-]+)\)$/.exec(colour);
  return named ? (vars.get(named[1] ?? "") ?? "") : colour;
}
function rgb(colour: string): [number, number, number] {
  const hex = /^#([0-9a-f]{6})$/i.exec(colour);
  if (hex) return [0, 2, 4].map((i) => parseInt((hex[1] ?? "").slice(i, i + 2), 16)) as [number, number, number];
  const parts = /^rgba?\(([^)]*)\)$/.exec(colour)?.[1]?.split(",").map(Number);
  if (!parts || parts.length < 3) throw new Error(`not a colour: ${colour}`);
  return [parts[0] ?? 0, parts[1] ?? 0, parts[2] ?? 0];
}
function contrast(a: string, b: string): number {
  const luminance = (c: string) => {
    const [r, g, bl] = rgb(c).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    }) as [number, number, number];
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}
// The colour an element shows: its own, else the page text colour it inherits.
function shownColour(el: HTMLElement, vars: Map<string, string>): string {
  for (let at: HTMLElement | null = el; at; at = at.parentElement) {
    if (at.style.color) return resolve(at.style.color, vars);
  }
  return resolve("var(--text)", vars);
}

describe("status lines in both themes", () => {
  const themes = ["dark", "light"] as const;

  it.each(themes)("the viewer form's status line is readable on the %s panel", (theme) => {
    const vars = themeVars(theme);
    for (const connStatus of ["idle", "connecting", "connected", "disconnected"] as const) {
      cleanup();
      render(
        <ViewerSection
          v={api({
            app: { connStatus, connMode: "direct", relayAddr: "" } as AppBindings,
            statusText: "Wake-on-LAN sent to AA:BB:CC:DD:EE:FF",
            directAddress: "",
            hostIdField: "",
            pinField: "",
          })}
        />,
      );
      const line = screen.getByText("Wake-on-LAN sent to AA:BB:CC:DD:EE:FF");
      expect(contrast(shownColour(line, vars), resolve("var(--panel)", vars)), connStatus).toBeGreaterThanOrEqual(3);
    }
  });

  it.each(themes)("the stall notice's title is readable on its veil in the %s theme", (theme) => {
    const vars = themeVars(theme);
    render(<StallOverlay />);
    const title = screen.getByText("Host screen paused");
    const veil = (title.parentElement as HTMLElement).style.background;
    expect(contrast(shownColour(title, vars), veil)).toBeGreaterThanOrEqual(4.5);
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
    render(<CapturePreviewCard v={api({ previewWidth: 1280, previewQuality: 85, previewBusy: false, previewError: null, monitors: [monitor], selectedMonitor: 9, previewResult: result })} />);
    expect(screen.queryByAltText("Screen preview") !== null).toBe(shown);
  });
});
