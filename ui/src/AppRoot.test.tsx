import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UPDATE_PROGRESS_EVENT } from "./AppRoot";
import { DEFAULT_RELAY_ADDR } from "./config";
import { CONSENT_QUEUE_MAX, CONSENT_WAIT_MS } from "./hosting/consentQueue";
import { DEFAULT_SETTINGS, serializeSettings } from "./settings";
import { createFakeBridge } from "./testing/fakeBridge";
import { flush, nativeSide, renderApp } from "./testing/renderApp";

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const advance = async (ms: number) => {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await flush();
};

const openTab = (label: string) => fireEvent.click(screen.getByRole("button", { name: label }));

describe("start-up and the background host", () => {
  it("starts the host with the loaded frame rate, relay and name, and a generated password", async () => {
    const stored = { targetFps: 60, relayAddr: "relay.example.invalid:9000", deviceName: "Office" };
    const bridge = nativeSide({ get_settings: JSON.stringify(stored) });
    await renderApp(bridge);

    const starts = bridge.callsTo("start_streaming_session");
    expect(starts).toHaveLength(1);
    expect(starts[0].argsText).toBe('{"monitorId":9,"targetFps":60,"relayAddr":"relay.example.invalid:9000"}');
    expect(bridge.callsTo("set_discoverable").map((c) => c.args)).toEqual([{ visible: true, name: "Office" }]);
    const pw = String(bridge.callsTo("set_unattended_password")[0].args.password);
    expect(pw).toMatch(/^[abcdefghijkmnpqrstuvwxyz23456789]{8}$/);
    expect(screen.getByTestId("address-password").textContent).toBe(pw);
    expect(screen.getByText("Online — ready for connections")).toBeTruthy();
    expect(screen.getByTestId("own-id").textContent).toBe("123456789");
    expect(console.log).toHaveBeenCalledWith("[Pellox] background host listening (reachable)");

    // The footer names only what a user of this build can do.
    const footer = document.querySelector("footer")?.textContent ?? "";
    expect(footer).toContain("through a relay with no port forwarding (set the relay's address in Settings).");
    expect(footer).not.toMatch(/pellox-relay|H\.264|PELLOX_H264/);

    // Sharing in the background, someone connecting is still told; while
    // viewers watch, the decorative background is not drawn.
    const background = () => document.querySelector(".bg-fx") !== null;
    expect(screen.getByTestId("status-badge").textContent).toBe("Idle");
    expect(background()).toBe(true);
    act(() => bridge.emit("viewers", 2));
    expect(screen.getByTestId("status-badge").textContent).toBe("👁 2 viewers connected");
    expect(background()).toBe(false);
    act(() => bridge.emit("viewers", 0));
    expect(screen.getByTestId("status-badge").textContent).toBe("Idle");
    expect(background()).toBe(true);
  });

  it("keeps a stored password and starts only once however often the settings change", async () => {
    const bridge = nativeSide({ get_unattended_password: "keepme22" });
    await renderApp(bridge);
    fireEvent.click(screen.getByTitle("Toggle light / dark theme"));
    await flush();
    expect(bridge.callsTo("set_unattended_password")).toHaveLength(0);
    expect(bridge.callsTo("start_streaming_session")).toHaveLength(1);
    expect(screen.getByTestId("address-password").textContent).toBe("keepme22");
  });

  it("does not host when autoHostOnStartup is false", async () => {
    const bridge = nativeSide({ get_settings: '{"autoHostOnStartup":false}' });
    await renderApp(bridge);
    expect(bridge.callsTo("start_streaming_session")).toHaveLength(0);
    expect(screen.getByText("Starting…")).toBeTruthy();
    openTab("Settings");
    expect(screen.getByRole("button", { name: "▶ Start Hosting" })).toBeTruthy();
  });

  it("hosts with the defaults when the settings cannot be read", async () => {
    const bridge = nativeSide().fail("get_settings", "disk on fire");
    await renderApp(bridge);
    expect(bridge.callsTo("start_streaming_session")[0].args).toEqual({
      monitorId: 9,
      targetFps: 30,
      relayAddr: DEFAULT_RELAY_ADDR,
    });
  });

  it("does not host without a monitor, and reports a start failure on the console", async () => {
    const none = nativeSide({ get_monitors: [] });
    await renderApp(none);
    expect(none.callsTo("start_streaming_session")).toHaveLength(0);
    cleanup();

    const failing = nativeSide().fail("start_streaming_session", "port 7878 busy");
    await renderApp(failing);
    expect(console.error).toHaveBeenCalledWith("[Pellox] background host failed to start:", "port 7878 busy");
    expect(screen.getByText("Starting…")).toBeTruthy();
    expect(failing.callsTo("set_discoverable")).toHaveLength(0);
  });

  it("stops the background host and unannounces it under its name", async () => {
    const bridge = nativeSide({ get_settings: '{"deviceName":"Office"}' });
    await renderApp(bridge);
    openTab("Settings");
    fireEvent.click(screen.getByRole("button", { name: "■ Stop sharing" }));
    await flush();
    expect(bridge.callsTo("stop_streaming_session")).toHaveLength(1);
    expect(bridge.callsTo("set_discoverable").at(-1)?.args).toEqual({ visible: false, name: "Office" });
    expect(screen.getByText("Sharing stopped — others can no longer connect.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "▶ Start Hosting" })).toBeTruthy();
  });
});

describe("settings persistence", () => {
  it("saves nothing before the stored text was read", async () => {
    let release: (text: string) => void = () => undefined;
    const bridge = nativeSide();
    bridge.answer("get_settings", () => new Promise<string>((r) => (release = r)));
    await renderApp(bridge);
    fireEvent.click(screen.getByTitle("Toggle light / dark theme"));
    await flush();
    expect(bridge.callsTo("save_settings")).toHaveLength(0);
    release('{"deviceName":"Office"}');
    await flush();
    const saves = bridge.callsTo("save_settings");
    expect(saves).toHaveLength(1);
    expect(saves[0].args.settings).toBe(serializeSettings({ ...DEFAULT_SETTINGS, theme: "dark", deviceName: "Office" }));
  });

  it.each([
    ["a text that is already clean", serializeSettings({ ...DEFAULT_SETTINGS, theme: "dark" }), 0],
    ["a text with a refused value", '{"targetFps":"30","theme":"dark"}', 1],
    ["an empty object", "{}", 1],
  ])("after loading %s, saves %i times", async (_, text, saves) => {
    const bridge = nativeSide({ get_settings: text });
    await renderApp(bridge);
    expect(bridge.callsTo("save_settings")).toHaveLength(saves);
  });

  it("saves each change as the whole text in order", async () => {
    const bridge = nativeSide({ get_settings: serializeSettings(DEFAULT_SETTINGS) });
    await renderApp(bridge);
    fireEvent.click(screen.getByTitle("Toggle light / dark theme"));
    await flush();
    expect(bridge.callsTo("save_settings").map((c) => c.args.settings)).toEqual([
      serializeSettings({ ...DEFAULT_SETTINGS, theme: "dark" }),
    ]);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it.each([
    ["the host name when the name is still My PC", "{}", "desk-7", "desk-7"],
    ["a stored name over the host name", '{"deviceName":"Office"}', "desk-7", "Office"],
    ["My PC when the host name is My PC", "{}", "My PC", "My PC"],
    ["My PC when the host name is empty", "{}", "", "My PC"],
  ])("announces %s", async (_, stored, host, name) => {
    const bridge = nativeSide({ get_settings: stored, get_hostname: host });
    await renderApp(bridge);
    const texts = bridge.callsTo("save_settings").map((c) => JSON.parse(String(c.args.settings)).deviceName);
    expect(texts.at(-1) ?? "My PC").toBe(name);
  });

  it("tells the native side the directory address at start", async () => {
    const bridge = nativeSide({ get_settings: '{"directoryBaseUrl":"https://dir.example.invalid"}' });
    await renderApp(bridge);
    expect(bridge.callsTo("set_directory_base_url").at(-1)?.args).toEqual({ url: "https://dir.example.invalid" });
  });
});

describe("logs", () => {
  it("shows the last 14 host lines, keeps 300 in storage and recovers them at the next start", async () => {
    const bridge = nativeSide();
    await renderApp(bridge);
    act(() => {
      for (let i = 1; i <= 305; i++) bridge.emit("host-log", `line ${i}`);
      bridge.emit("host-log", "");
    });
    openTab("Settings");
    const card = screen.getByText("Connection log").closest(".card") as HTMLElement;
    const shown = (within(card).getByText(/line 305/).textContent ?? "").split("\n");
    expect(shown).toHaveLength(14);
    expect(shown[0]).toMatch(/ {2}\[host\] line 292$/);
    const kept = (localStorage.getItem("pellox_live_log") ?? "").split("\n");
    expect(kept).toHaveLength(300);
    expect(kept[0]).toMatch(/\[host\] line 6$/);

    fireEvent.click(within(card).getByRole("button", { name: "Clear" }));
    expect(screen.queryByText("Connection log")).toBeNull();
    cleanup();

    await renderApp(nativeSide());
    openTab("Settings");
    const banner = screen.getByText("Recovered log from your last session").parentElement?.parentElement as HTMLElement;
    const recovered = banner.querySelector("pre")?.textContent ?? "";
    expect(recovered.split("\n")).toHaveLength(300);
    expect(localStorage.getItem("pellox_live_log")).toBeNull();
  });

  it("puts the native crash report in front of the recovered log", async () => {
    localStorage.setItem("pellox_live_log", "12:00  earlier");
    await renderApp(nativeSide({ get_crash_report: "panicked at x" }));
    openTab("Settings");
    expect(document.querySelector("pre")?.textContent).toBe(
      "=== NATIVE CRASH ===\npanicked at x\n\n=== SESSION LOG ===\n12:00  earlier",
    );
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText("Recovered log from your last session")).toBeNull();
  });

  it("logs uncaught errors and promise rejections", async () => {
    await renderApp(nativeSide());
    act(() => {
      window.dispatchEvent(new ErrorEvent("error", { message: "boom", filename: "index.js", lineno: 3, colno: 9 }));
      const rejection = new Event("unhandledrejection") as PromiseRejectionEvent;
      Object.defineProperty(rejection, "reason", { value: new Error("nope") });
      window.dispatchEvent(rejection);
    });
    openTab("Settings");
    const text = screen.getByText(/JS ERROR/).textContent ?? "";
    expect(text).toContain("✗ JS ERROR: boom @ index.js:3:9");
    expect(text).toContain("✗ PROMISE REJECTION: nope");
  });
});

describe("consent", () => {
  const modal = () => screen.queryByRole("dialog");

  it("shows the oldest request with the count of the others, and answers strictly in order", async () => {
    const bridge = nativeSide();
    await renderApp(bridge);
    act(() => {
      bridge.emit("connection-request", { peer: "10.77.0.2:5000", request_id: 4 });
      bridge.emit("connection-request", { request_id: 5 });
    });
    expect(within(modal() as HTMLElement).getByText("10.77.0.2:5000").tagName).toBe("B");
    expect(screen.getByText("+1 more waiting")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    await flush();
    expect(screen.getByText("A device")).toBeTruthy();
    expect(screen.queryByText(/more waiting/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    await flush();
    expect(bridge.callsTo("respond_to_connection").map((c) => c.args)).toEqual([
      { requestId: 4, allow: false },
      { requestId: 5, allow: true },
    ]);
    expect(modal()).toBeNull();
  });

  it("holds the focus on Deny, keeps Tab inside, answers Escape with Deny and lets no key out", async () => {
    const bridge = nativeSide();
    await renderApp(bridge);
    const outside = vi.fn();
    window.addEventListener("keydown", outside);
    try {
      act(() => {
        bridge.emit("connection-request", { peer: "first", request_id: 1 });
        bridge.emit("connection-request", { peer: "second", request_id: 2 });
      });
      const deny = screen.getByRole("button", { name: "Deny" });
      const allow = screen.getByRole("button", { name: "Allow" });
      expect(document.activeElement).toBe(deny);
      fireEvent.keyDown(deny, { key: "Tab" });
      expect(document.activeElement).toBe(allow);
      fireEvent.keyDown(allow, { key: "Tab", shiftKey: true });
      expect(document.activeElement).toBe(deny);
      fireEvent.keyDown(deny, { key: "a", code: "KeyA" });
      fireEvent.keyDown(deny, { key: "Escape" });
      await flush();
      expect(screen.getByText("second")).toBeTruthy();
      expect(document.activeElement).toBe(screen.getByRole("button", { name: "Deny" }));
      expect(outside).not.toHaveBeenCalled();
      expect(bridge.callsTo("respond_to_connection").map((c) => c.args)).toEqual([{ requestId: 1, allow: false }]);
    } finally {
      window.removeEventListener("keydown", outside);
    }
  });

  it("is drawn inside the fullscreen element, where a fullscreen viewer sees it", async () => {
    const bridge = nativeSide();
    await renderApp(bridge);
    const stage = document.createElement("div");
    document.body.appendChild(stage);
    const own = Object.getOwnPropertyDescriptor(document, "fullscreenElement");
    Object.defineProperty(document, "fullscreenElement", { configurable: true, get: () => stage });
    try {
      act(() => {
        document.dispatchEvent(new Event("fullscreenchange"));
        bridge.emit("connection-request", { peer: "10.77.0.2:5000", request_id: 7 });
      });
      expect(stage.contains(modal())).toBe(true);
    } finally {
      if (own) Object.defineProperty(document, "fullscreenElement", own);
      else delete (document as { fullscreenElement?: unknown }).fullscreenElement;
      act(() => document.dispatchEvent(new Event("fullscreenchange")));
      stage.remove();
    }
    expect(stage.contains(modal())).toBe(false);
    expect(modal()).toBeTruthy();
  });

  it("drops a request after the 30 s the host waits, so a click answers the live one", async () => {
    const bridge = nativeSide();
    await renderApp(bridge);
    act(() => bridge.emit("connection-request", { peer: "old", request_id: 1 }));
    await advance(20_000);
    act(() => bridge.emit("connection-request", { peer: "new", request_id: 2 }));
    await advance(CONSENT_WAIT_MS - 20_000);
    expect(screen.queryByText("old")).toBeNull();
    expect(screen.getByText("new")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    await flush();
    expect(bridge.callsTo("respond_to_connection").map((c) => c.args)).toEqual([{ requestId: 2, allow: true }]);
    act(() => bridge.emit("connection-request", { peer: "late", request_id: 3 }));
    await advance(CONSENT_WAIT_MS);
    expect(modal()).toBeNull();
  });

  it("beyond 20 waiting, turns away the oldest request so the newest is still shown", async () => {
    const bridge = nativeSide();
    await renderApp(bridge);
    act(() => {
      for (let i = 1; i <= CONSENT_QUEUE_MAX + 1; i++) bridge.emit("connection-request", { peer: `p${i}`, request_id: i });
    });
    await flush();
    expect(screen.getByText(`+${CONSENT_QUEUE_MAX - 1} more waiting`)).toBeTruthy();
    expect(within(modal() as HTMLElement).getByText("p2")).toBeTruthy();
    expect(bridge.callsTo("respond_to_connection").map((c) => c.args)).toEqual([{ requestId: 1, allow: false }]);
  });
});

describe("manual hosting", () => {
  const manual = (overrides: Record<string, unknown> = {}) =>
    nativeSide({ get_settings: '{"autoHostOnStartup":false,"deviceName":"Office"}', ...overrides });

  it("starts directly, shows the address, and on stop unannounces with the name", async () => {
    const bridge = manual();
    await renderApp(bridge);
    openTab("Settings");
    fireEvent.click(screen.getByRole("button", { name: "▶ Start Hosting" }));
    await flush();
    expect(bridge.callsTo("start_streaming_session")[0].argsText).toBe(
      '{"monitorId":9,"targetFps":30,"relayAddr":""}',
    );
    expect(screen.getByText("Hosting on 10.77.0.1:7878 — waiting for viewers")).toBeTruthy();
    expect(screen.getByText("Waiting for viewers to connect.")).toBeTruthy();
    expect(screen.getByTestId("status-badge").textContent).toBe("Hosting");
    expect(bridge.callsTo("set_discoverable").map((c) => c.args)).toEqual([{ visible: true, name: "Office" }]);

    act(() => bridge.emit("viewers", 1));
    expect(screen.getByText("👁 1 viewer connected.")).toBeTruthy();
    expect(screen.getByTestId("status-badge").textContent).toBe("👁 1 viewer connected");
    expect(screen.getByText("👁 1 viewer")).toBeTruthy();
    act(() => bridge.emit("viewers", 2));
    expect(screen.getByText("👁 2 viewers connected.")).toBeTruthy();
    expect(screen.getByText("👁 2 viewers")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "■ Stop Hosting" }));
    await flush();
    expect(bridge.callsTo("stop_streaming_session")).toHaveLength(1);
    expect(bridge.callsTo("set_discoverable").at(-1)?.argsText).toBe('{"visible":false,"name":"Office"}');
    expect(screen.getByTestId("status-badge").textContent).toBe("Idle");
  });

  it("a failed monitor detection shows its error on the preview card", async () => {
    const bridge = manual();
    bridge.failOnce("get_monitors", "cannot open X display :9");
    await renderApp(bridge);
    openTab("Settings");
    fireEvent.click(screen.getByRole("button", { name: "Detect Monitors" }));
    await flush();
    expect(screen.getByText("Error: cannot open X display :9")).toBeTruthy();
  });

  it("a stop by hand tears the session down: the host's frame-rate controls go", async () => {
    const bridge = manual();
    await renderApp(bridge);
    openTab("Settings");
    fireEvent.click(screen.getByRole("button", { name: "▶ Start Hosting" }));
    await flush();
    expect(screen.getByText("FPS:")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "■ Stop Hosting" }));
    await flush();
    expect(screen.queryByText("FPS:")).toBeNull();
    expect(screen.getByRole("button", { name: "▶ Start Hosting" })).toBeTruthy();
  });

  it("starts through the relay in internet mode and shows the ID", async () => {
    const bridge = manual({ get_settings: '{"autoHostOnStartup":false,"connMode":"internet","discoverable":false}' });
    await renderApp(bridge);
    openTab("Settings");
    fireEvent.click(screen.getByRole("button", { name: "▶ Start Hosting" }));
    await flush();
    expect(bridge.callsTo("start_streaming_session_relay")[0].args).toEqual({
      monitorId: 9,
      targetFps: 30,
      relayAddr: DEFAULT_RELAY_ADDR,
    });
    expect(screen.getByText("Hosting via relay — your Pellox ID is 123456789")).toBeTruthy();
    expect(bridge.callsTo("set_discoverable")).toHaveLength(0);
  });

  it("shows a failure, which clears itself after 12 s", async () => {
    const bridge = manual().fail("start_streaming_session", "no display");
    await renderApp(bridge);
    openTab("Settings");
    fireEvent.click(screen.getByRole("button", { name: "▶ Start Hosting" }));
    await flush();
    const toast = screen.getByRole("alert");
    expect(within(toast).getByText("Connection failed")).toBeTruthy();
    expect(within(toast).getByText("Failed to host: no display")).toBeTruthy();
    expect(screen.getByTestId("status-badge").textContent).toBe("Error");
    await advance(11_999);
    expect(screen.queryByRole("alert")).toBeTruthy();
    await advance(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a chosen monitor that is no longer listed gives way to the primary", async () => {
    const bridge = manual();
    await renderApp(bridge);
    openTab("Settings");
    fireEvent.click(screen.getByRole("button", { name: "Detect Monitors" }));
    await flush();
    const chosen = bridge.callsTo("get_monitors").length;
    expect(chosen).toBeGreaterThan(0);
    bridge.answer("get_monitors", [{ id: 77, name: "New", x: 0, y: 0, width: 1280, height: 720, is_primary: true }]);
    fireEvent.click(screen.getByRole("button", { name: "▶ Start Hosting" }));
    await flush();
    expect(bridge.callsTo("start_streaming_session")[0]?.args.monitorId).toBe(77);
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("77");
  });

  it("alerts when there is no monitor", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    const bridge = manual({ get_monitors: [] });
    await renderApp(bridge);
    openTab("Settings");
    fireEvent.click(screen.getByRole("button", { name: "▶ Start Hosting" }));
    await flush();
    expect(alert).toHaveBeenCalledWith("Please detect monitors first (button above)");
    expect(bridge.callsTo("start_streaming_session")).toHaveLength(0);
  });
});

describe("host switches", () => {
  it("turning on unattended access without a password makes one, stores it and shows it", async () => {
    const bridge = nativeSide({ get_settings: '{"autoHostOnStartup":false}' });
    await renderApp(bridge);
    openTab("Settings");
    fireEvent.click(screen.getByLabelText(/Unattended access/));
    await flush();
    const pw = String(bridge.callsTo("set_unattended_password")[0].args.password);
    expect(pw).toMatch(/^[a-km-np-z2-9]{8}$/);
    expect(bridge.callsTo("set_ask_consent").map((c) => c.args)).toEqual([{ value: false }]);
    expect((screen.getByPlaceholderText("(optional)") as HTMLInputElement).value).toBe(pw);
  });

  it("flips the autostart box back when the command fails", async () => {
    const bridge = nativeSide().fail("set_autostart", "no autostart folder");
    await renderApp(bridge);
    openTab("Settings");
    const box = screen.getByLabelText(/Launch Pellox when you log in/) as HTMLInputElement;
    fireEvent.click(box);
    await flush();
    expect(box.checked).toBe(false);
    expect(console.error).toHaveBeenCalledWith("set_autostart failed:", "no autostart folder");
  });
});

describe("network list and wake-on-LAN", () => {
  const devices = [
    { id: "123456789", name: "Me", ip: "10.77.0.1", port: 7878, password_protected: false },
    { id: "222333444", name: "", ip: "10.77.0.9", port: 7878, password_protected: true },
  ];

  it("lists the other devices only, by name or id", async () => {
    await renderApp(nativeSide({ get_discovered_devices: devices }));
    expect(screen.getByText("On your network")).toBeTruthy();
    expect(screen.queryByText("Me")).toBeNull();
    expect(screen.getByText("222333444")).toBeTruthy();
    expect(screen.getByText("222333444 · 10.77.0.9 · 🔒")).toBeTruthy();
  });

  it("polls every 3 s and keeps the old list when a poll fails", async () => {
    const bridge = nativeSide({ get_discovered_devices: devices });
    await renderApp(bridge);
    bridge.fail("get_discovered_devices", "busy");
    await advance(3000);
    expect(bridge.callsTo("get_discovered_devices")).toHaveLength(2);
    expect(screen.getByText("222333444")).toBeTruthy();
  });

  it.each([
    ["success", null, "Wake-on-LAN sent to AA:BB:CC:DD:EE:FF"],
    ["failure", "invalid MAC address", "Wake failed: invalid MAC address"],
  ])("wake: %s", async (_, error, text) => {
    const bridge = nativeSide({ get_discovered_devices: devices });
    if (error) bridge.fail("wake_on_lan", error);
    await renderApp(bridge);
    openTab("Settings");
    fireEvent.click(screen.getByRole("button", { name: /Connect as viewer/ }));
    const wake = screen.getByRole("button", { name: "Wake" }) as HTMLButtonElement;
    expect(wake.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("AA:BB:CC:DD:EE:FF"), { target: { value: "AA:BB:CC:DD:EE:FF" } });
    fireEvent.click(wake);
    await flush();
    expect(bridge.callsTo("wake_on_lan").map((c) => c.args)).toEqual([{ mac: "AA:BB:CC:DD:EE:FF" }]);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Select" })).toHaveLength(1);
  });
});

describe("update toast", () => {
  it("installs, then restarts", async () => {
    const bridge = nativeSide({
      "shell:updater.check": { version: "1.4.0", notes: "", pub_date: "" },
      "shell:updater.download_and_install": null,
      "shell:process.restart": null,
    });
    await renderApp(bridge);
    expect(screen.getByText("Pellox 1.4.0 is ready.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Install & restart" }));
    await flush();
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith("shell:"))).toEqual([
      "shell:updater.check",
      "shell:updater.download_and_install",
      "shell:process.restart",
    ]);
  });

  it("shows the download, then the install while the package is checked and installed", async () => {
    let installed: (value: null) => void = () => undefined;
    const bridge = nativeSide({
      "shell:updater.check": { version: "1.4.0" },
      "shell:updater.download_and_install": () => new Promise<null>((resolve) => (installed = resolve)),
      "shell:process.restart": null,
    });
    await renderApp(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Install & restart" }));
    await flush();
    expect(screen.getByText("Pellox 1.4.0 is ready · Downloading….")).toBeTruthy();
    act(() => bridge.emit(UPDATE_PROGRESS_EVENT, { event: "Finished" }));
    expect(screen.getByText("Pellox 1.4.0 is ready · Installing….")).toBeTruthy();
    expect(bridge.callsTo("shell:process.restart")).toHaveLength(0);
    installed(null);
    await flush();
    expect(bridge.callsTo("shell:process.restart")).toHaveLength(1);
    expect(bridge.listenerCount(UPDATE_PROGRESS_EVENT)).toBe(0);
  });

  it("shows a failure and lets the user try again or dismiss", async () => {
    const bridge = nativeSide({ "shell:updater.check": { version: "1.4.0" } }).fail(
      "shell:updater.download_and_install",
      "bad signature",
    );
    await renderApp(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Install & restart" }));
    await flush();
    expect(screen.getByText("Pellox 1.4.0 is ready · Update failed — try again later..")).toBeTruthy();
    expect(bridge.callsTo("shell:process.restart")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByText(/Update available/)).toBeNull();
  });

  it("shows nothing when there is no update", async () => {
    await renderApp(nativeSide());
    expect(screen.queryByText("Update available")).toBeNull();
  });
});

describe("copy feedback", () => {
  it("shows the copied label for 1500 ms, and nothing when the clipboard refuses", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await renderApp(nativeSide());
    fireEvent.click(screen.getAllByRole("button", { name: "Copy" })[0]);
    await flush();
    expect(writeText).toHaveBeenCalledWith("123456789");
    expect(screen.getByRole("button", { name: "✓ Copied" })).toBeTruthy();
    await advance(1500);
    expect(screen.queryByRole("button", { name: "✓ Copied" })).toBeNull();

    writeText.mockRejectedValue(new Error("denied"));
    fireEvent.click(screen.getAllByRole("button", { name: "Copy" })[0]);
    await flush();
    expect(screen.queryByRole("button", { name: "✓ Copied" })).toBeNull();
  });
});

describe("frame", () => {
  it.each([
    ["Home", "home"],
    ["Directory", "directory"],
    ["Settings", "tools"],
    ["About", "about"],
  ])("tab %s becomes the active one", async (label) => {
    await renderApp(nativeSide());
    openTab(label);
    const active = document.querySelectorAll(".navtab-active");
    expect(active).toHaveLength(1);
    expect(active[0].textContent).toBe(label);
  });

  it("renders peer texts as text, never as markup", async () => {
    const bridge = nativeSide({
      get_discovered_devices: [
        { id: "1", name: "<img src=x onerror=alert(1)>", ip: "10.77.0.3", port: 7878, password_protected: false },
      ],
    });
    await renderApp(bridge);
    act(() => bridge.emit("connection-request", { peer: "<b>evil</b>", request_id: 1 }));
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText("<img src=x onerror=alert(1)>")).toBeTruthy();
    expect(screen.getByText("<b>evil</b>")).toBeTruthy();
  });

  it("runs with a bare native side that fails every command", async () => {
    const bridge = createFakeBridge();
    await renderApp(bridge);
    expect(screen.getByText("…")).toBeTruthy();
    expect(screen.getByText("Starting…")).toBeTruthy();
    // Settings count as loaded after the failed read, so the defaults are saved (and that fails quietly).
    expect(bridge.callsTo("save_settings")[0].args.settings).toBe(serializeSettings(DEFAULT_SETTINGS));
    expect(bridge.callsTo("start_streaming_session")).toHaveLength(0);
  });
});
