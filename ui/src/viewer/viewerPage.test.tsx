// The viewer as a person uses it: through the page root with a fake native side.
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, KEY_FRAME_PACKET, nativeSide, renderApp } from "../testing/renderApp";
import type { FakeBridge } from "../testing/fakeBridge";

const packet = KEY_FRAME_PACKET;

function viewerNative(overrides: Record<string, unknown> = {}): FakeBridge {
  return nativeSide({
    connect_as_viewer: null,
    connect_via_relay: null,
    stop_viewer: null,
    send_input_event: null,
    set_quality_preset: null,
    set_remote_stream_params: null,
    save_diagnostics_log: "/home/u/Pellox/diag.txt",
    protect_text: (a: Record<string, unknown>) => `enc(${String(a.text)})`,
    unprotect_text: (a: Record<string, unknown>) => String(a.text).replace(/^enc\((.*)\)$/, "$1"),
    "shell:window.maximize": null,
    ...overrides,
  });
}

async function connectByAddress(bridge: FakeBridge, address = "10.0.0.5", password = "pw") {
  fireEvent.change(screen.getByPlaceholderText("Enter Pellox ID or IP address"), { target: { value: address } });
  fireEvent.change(screen.getByPlaceholderText("Password (if set)"), { target: { value: password } });
  fireEvent.click(screen.getByRole("button", { name: "Connect →" }));
  await flush();
  act(() => bridge.emit("video-packet", packet));
  await flush();
}

// Whole-page renders are slow on a busy machine; this bounds a hang, it times nothing.
vi.setConfig({ testTimeout: 30_000 });

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

describe("connect card", () => {
  it.each([
    ["", "", "Enter the remote ID or IP", true],
    ["10.0.0.5", "", "Enter the remote PC's password", true],
    ["10.0.0.5", "pw", "Connect", false],
  ])("id %j, password %j: title %s", async (id, pw, title, disabled) => {
    await renderApp(viewerNative());
    fireEvent.change(screen.getByPlaceholderText("Enter Pellox ID or IP address"), { target: { value: id } });
    fireEvent.change(screen.getByPlaceholderText("Password (if set)"), { target: { value: pw } });
    const button = screen.getByRole("button", { name: "Connect →" });
    expect(button.getAttribute("title")).toBe(title);
    expect((button as HTMLButtonElement).disabled).toBe(disabled);
  });

  it("connecting shows the session view, the pill, and remembers the session with its password protected", async () => {
    const bridge = viewerNative();
    await renderApp(bridge);
    await connectByAddress(bridge);
    expect(bridge.callsTo("connect_as_viewer")[0]?.args).toEqual({ address: "10.0.0.5:7878", password: "pw" });
    expect(bridge.callsTo("shell:window.maximize").length).toBeGreaterThan(0);
    const pill = screen.getByTitle("Your remote connection");
    expect(pill.textContent).toContain("Remote");
    // Entering the session view opens the menu bar.
    expect(screen.getByTitle("Hide controls").textContent).toBe("✕ Close");
    expect(screen.getByTitle("Fill the whole screen").textContent).toBe("⛶ Fullscreen");
    const saved = bridge.callsTo("save_settings").map((c) => JSON.parse(String(c.args.settings)) as { recents: unknown[] });
    expect(saved.at(-1)?.recents).toEqual([{ id: "10.0.0.5", pw: "enc(pw)", ts: expect.any(Number) }]);
  });

  it("a fullscreen the engine refuses is said in the menu bar", async () => {
    const bridge = viewerNative();
    await renderApp(bridge);
    await connectByAddress(bridge);
    const request = vi.fn(() => Promise.reject(new TypeError("Fullscreen request denied")));
    HTMLElement.prototype.requestFullscreen = request;
    fireEvent.click(screen.getByTitle("Fill the whole screen"));
    await flush();
    expect(request).toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe("Fullscreen is not available here (Fullscreen request denied)");
    delete (HTMLElement.prototype as Partial<HTMLElement>).requestFullscreen;
  });

  it("the menu bar's disconnect stops the viewer and goes home", async () => {
    const bridge = viewerNative();
    const { container } = await renderApp(bridge);
    expect(container.querySelector(".bg-fx")).not.toBeNull();
    await connectByAddress(bridge);
    // Behind the remote screen the animated background and the page's gradients would only cost frames.
    expect(container.querySelector(".bg-fx")).toBeNull();
    expect(document.documentElement.classList.contains("in-session")).toBe(true);
    fireEvent.click(screen.getByTitle("End this remote session"));
    await flush();
    expect(bridge.callsTo("stop_viewer")).toHaveLength(1);
    expect(screen.queryByTitle("Your remote connection")).toBeNull();
    expect(screen.getByText("Recent sessions")).toBeTruthy();
    expect(container.querySelector(".bg-fx")).not.toBeNull();
    expect(document.documentElement.classList.contains("in-session")).toBe(false);
    // Settings keeps no empty screen box behind.
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await flush();
    const canvas = container.querySelector("canvas");
    expect(canvas === null || canvas.style.display === "none").toBe(true);
  });
});

describe("recent sessions", () => {
  const stored = JSON.stringify({
    recents: [
      { id: "123456789", pw: "enc(s3cret)", ts: Date.now() - 5 * 60_000, name: "Office" },
      { id: "10.0.0.9", pw: "", ts: Date.now() - 3 * 3600_000 },
    ],
  });

  it("shows name, detail and age, online state, and connects with the unprotected password", async () => {
    const bridge = viewerNative({
      get_settings: stored,
      get_discovered_devices: [{ id: "123456789", name: "Office", ip: "10.0.0.20", port: 0, password_protected: true }],
    });
    await renderApp(bridge);
    const cards = document.querySelectorAll(".recent-card");
    expect(cards).toHaveLength(2);
    const first = within(cards[0] as HTMLElement);
    expect(first.getByText("Office")).toBeTruthy();
    expect(first.getByText("123456789")).toBeTruthy();
    expect(cards[0]?.textContent).toContain(" · 5m ago");
    expect(first.getByTitle("Online on your network").textContent).toContain("online");
    expect(cards[1]?.textContent).toContain("no password · 3h ago");
    expect(within(cards[1] as HTMLElement).getByTitle("Not seen on your network")).toBeTruthy();
    expect((cards[0] as HTMLElement).title).toBe("Double-click to connect to Office");

    fireEvent.click(cards[0]!.querySelector(".recent-thumb")!);
    await flush();
    expect(bridge.callsTo("connect_as_viewer")[0]?.args).toEqual({ address: "10.0.0.20:7878", password: "s3cret" });
  });

  it("rename and remove do not connect", async () => {
    const bridge = viewerNative({ get_settings: stored });
    await renderApp(bridge);
    fireEvent.click(screen.getAllByTitle("Rename")[1]!);
    const field = screen.getByPlaceholderText("Name this PC");
    fireEvent.change(field, { target: { value: "  Lab  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(document.querySelectorAll(".recent-card")[1]?.textContent).toContain("Lab");
    fireEvent.click(screen.getAllByTitle("Remove")[0]!);
    await flush();
    expect(document.querySelectorAll(".recent-card")).toHaveLength(1);
    expect(bridge.callsTo("connect_as_viewer")).toHaveLength(0);
    expect(bridge.callsTo("connect_via_relay")).toHaveLength(0);
  });
});

describe("reachable by keyboard and named for a reader", () => {
  const openSettingsAs = (role: RegExp) => {
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(screen.getByRole("button", { name: role }));
  };

  it.each([
    ["direct", ["Pellox ID or IP address", "Password"], ["Internet relay address"], ["MAC address of the PC to wake", "Host address", "PIN"]],
    ["internet", [], ["Internet relay address", "Relay address"], ["Host Pellox ID", "Relay address", "PIN"]],
  ])("the %s mode's fields have labels", async (connMode, home, host, viewer) => {
    await renderApp(viewerNative({ get_settings: JSON.stringify({ connMode }) }));
    for (const label of home) expect(screen.getByLabelText(label).tagName).toBe("INPUT");
    openSettingsAs(/Host this screen/);
    for (const label of host) expect(screen.getByLabelText(label).tagName).toBe("INPUT");
    openSettingsAs(/Connect as viewer/);
    for (const label of viewer) expect(screen.getByLabelText(label).tagName).toBe("INPUT");
  });

  it("the session pill's ✕ is a button of its own that disconnects", async () => {
    const bridge = viewerNative();
    await renderApp(bridge);
    await connectByAddress(bridge);
    const x = screen.getByRole("button", { name: "Disconnect" });
    expect(x.parentElement?.closest("button")).toBeNull();
    x.focus();
    expect(document.activeElement).toBe(x);
    fireEvent.click(x);
    await flush();
    expect(bridge.callsTo("stop_viewer")).toHaveLength(1);
    expect(screen.queryByTitle("Your remote connection")).toBeNull();
  });

  it("a recent card connects from the keyboard; Enter on its remove button does not", async () => {
    const bridge = viewerNative({
      get_settings: JSON.stringify({ recents: [{ id: "10.0.0.9", pw: "", ts: Date.now() }] }),
    });
    await renderApp(bridge);
    const card = screen.getByRole("button", { name: "Connect to 10.0.0.9" });
    expect(card.tabIndex).toBe(0);
    fireEvent.keyDown(within(card).getByTitle("Remove"), { key: "Enter" });
    await flush();
    expect(bridge.callsTo("connect_as_viewer")).toHaveLength(0);
    fireEvent.keyDown(card, { key: "Enter" });
    await flush();
    expect(bridge.callsTo("connect_as_viewer")[0]?.args).toEqual({ address: "10.0.0.9:7878", password: "" });
  });
});

describe("connected viewer controls", () => {
  it("monitor switcher, quality presets and combos", async () => {
    const bridge = viewerNative();
    await renderApp(bridge);
    await connectByAddress(bridge);
    fireEvent.click(screen.getByTitle("Back to Home (keeps the session open as a tab)"));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /Settings/ }));
    await flush();
    expect(screen.queryByText("Monitor:")).toBeNull();
    act(() =>
      bridge.emit("monitor-list", [
        { id: 1, name: "", x: 0, y: 0, width: 1280, height: 1024, is_primary: false },
        { id: 2, name: "Main", x: 1280, y: 0, width: 1920, height: 1080, is_primary: true },
      ]),
    );
    await flush();
    expect(screen.getByText("Monitor:")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Display 1 (1280×1024)" }));
    await flush();
    expect(bridge.callsTo("send_input_event").at(-1)?.argsText).toBe('{"event":{"SwitchMonitor":1}}');

    fireEvent.click(screen.getByTitle("Cap the stream at 1600px (sharper = bigger, faster = smaller)"));
    await flush();
    expect(bridge.callsTo("set_quality_preset").at(-1)?.args).toEqual({ maxDim: 1600 });
    const saved = bridge.callsTo("save_settings").at(-1)?.args.settings;
    expect(JSON.parse(String(saved)).qualityPreset).toBe("balanced");

    const before = bridge.callsTo("send_input_event").length;
    fireEvent.click(screen.getAllByTitle("may be blocked by Windows (secure attention)")[0]!);
    await flush();
    expect(bridge.callsTo("send_input_event").slice(before).map((c) => c.argsText)).toEqual([
      '{"event":{"Key":{"code":"ControlLeft","pressed":true,"modifiers":0}}}',
      '{"event":{"Key":{"code":"AltLeft","pressed":true,"modifiers":0}}}',
      '{"event":{"Key":{"code":"Delete","pressed":true,"modifiers":0}}}',
      '{"event":{"Key":{"code":"Delete","pressed":false,"modifiers":0}}}',
      '{"event":{"Key":{"code":"AltLeft","pressed":false,"modifiers":0}}}',
      '{"event":{"Key":{"code":"ControlLeft","pressed":false,"modifiers":0}}}',
    ]);
  });

  it("sticky Shift on the on-screen keyboard, then A", async () => {
    const bridge = viewerNative();
    await renderApp(bridge);
    await connectByAddress(bridge);
    fireEvent.click(screen.getByTitle("On-screen keyboard"));
    fireEvent.click(screen.getByTitle("Back to Home (keeps the session open as a tab)"));
    fireEvent.click(screen.getByRole("button", { name: /Settings/ }));
    await flush();
    const before = bridge.callsTo("send_input_event").length;
    fireEvent.click(screen.getByRole("button", { name: "Shift" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "A" }));
    await flush();
    expect(bridge.callsTo("send_input_event").slice(before).map((c) => c.argsText)).toEqual([
      '{"event":{"Key":{"code":"ShiftLeft","pressed":true,"modifiers":0}}}',
      '{"event":{"Key":{"code":"KeyA","pressed":true,"modifiers":1}}}',
      '{"event":{"Key":{"code":"KeyA","pressed":false,"modifiers":1}}}',
    ]);
  });

  it("turning control off lets go of a sticky Shift, and the keyboard shows it off", async () => {
    const bridge = viewerNative();
    await renderApp(bridge);
    await connectByAddress(bridge);
    fireEvent.click(screen.getByTitle("On-screen keyboard"));
    await flush();
    // The keyboard shows in the session view itself.
    const keyboard = screen.getByTestId("session-keyboard");
    const shift = () => within(keyboard).getByRole("button", { name: "Shift" });
    fireEvent.click(shift());
    await flush();
    expect(shift().style.background).toBe("var(--accent)");
    fireEvent.click(screen.getByTitle("You are controlling — click to switch to view-only"));
    await flush();
    expect(bridge.callsTo("send_input_event").at(-7)?.args.event).toEqual({ Key: { code: "ShiftLeft", pressed: false, modifiers: 0 } });
    expect(shift().style.background).toBe("");
    const before = bridge.callsTo("send_input_event").length;
    fireEvent.click(within(keyboard).getByRole("button", { name: "A" }));
    await flush();
    expect(bridge.callsTo("send_input_event").slice(before).map((c) => c.args.event)).toEqual([
      { Key: { code: "KeyA", pressed: true, modifiers: 0 } },
      { Key: { code: "KeyA", pressed: false, modifiers: 0 } },
    ]);
  });

  it("turning control off releases buttons and modifiers on the host", async () => {
    const bridge = viewerNative();
    await renderApp(bridge);
    await connectByAddress(bridge);
    const before = bridge.callsTo("send_input_event").length;
    fireEvent.click(screen.getByTitle("You are controlling — click to switch to view-only"));
    await flush();
    const sent = bridge.callsTo("send_input_event").slice(before).map((c) => c.args.event);
    expect(sent).toHaveLength(10);
    expect(sent[0]).toEqual({ MouseButton: { button: 0, pressed: false } });
    expect(sent[9]).toEqual({ Key: { code: "AltRight", pressed: false, modifiers: 0 } });
    expect(screen.getByTitle("View only — click to take control")).toBeTruthy();
  });
});
