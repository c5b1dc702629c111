import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandName } from "../commands";
import { createFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { ADMIN_CONNECT_PW_KEY } from "../protectedStore";
import { LISTENER_SLOTS, ViewerConnection } from "./connection";
import type { ScreenPort, ShellPatch, ShellPort, ShellSnapshot } from "../shared/ports";
import type { RecentSession } from "./recents";

interface Harness {
  bridge: FakeBridge;
  viewer: ViewerConnection;
  state: Partial<ShellPatch>;
  snap: ShellSnapshot;
  log: string[];
  onceLog: string[];
  screen: ScreenPort & { calls: string[] };
  controlResets: number;
  storage: Storage;
}

function harness(snapOverrides: Partial<ShellSnapshot> = {}): Harness {
  const bridge = createFakeBridge({
    connect_as_viewer: null,
    send_input_event: null,
    connect_via_relay: null,
    stop_viewer: null,
    get_discovered_devices: [],
    set_quality_preset: null,
    protect_text: (a: Record<string, unknown>) => `enc(${String(a.text)})`,
    unprotect_text: (a: Record<string, unknown>) => String(a.text).replace(/^enc\((.*)\)$/, "$1"),
  });
  const h = {
    bridge,
    state: {} as Partial<ShellPatch>,
    snap: {
      connStatus: "idle",
      relayAddr: "relay.example:9000",
      orgMembers: new Set<string>(),
      directoryToken: null,
      qualityPreset: "auto",
      recents: [] as RecentSession[],
      ...snapOverrides,
    } as ShellSnapshot,
    log: [] as string[],
    onceLog: [] as string[],
    controlResets: 0,
    storage: window.localStorage,
  } as Harness;
  const shell: ShellPort = {
    get: () => ({ ...h.snap, connStatus: h.state.connStatus ?? "idle" }),
    set: (patch) => Object.assign(h.state, patch),
    updateRecents: (f) => {
      h.snap = { ...h.snap, recents: f(h.snap.recents) };
    },
    addOrgMembers: (ids) => {
      h.snap = { ...h.snap, orgMembers: new Set([...h.snap.orgMembers, ...ids]) };
    },
    logLine: (m) => h.log.push(m),
    logOnce: (m) => h.onceLog.push(m),
    resetLog: () => {
      h.log.length = 0;
      h.onceLog.length = 0;
    },
  };
  const calls: string[] = [];
  h.screen = {
    calls,
    startRenderLoop: () => calls.push("start"),
    stopRenderLoop: () => calls.push("stop"),
    resetAttempt: () => calls.push("reset"),
    clearDecoderConfigured: () => calls.push("decoder"),
    noteAlive: () => calls.push("alive"),
    handleVideoPacket: () => calls.push("packet"),
    handleEncoderReady: () => calls.push("encoder"),
    handleCursorUpdate: () => calls.push("cursor"),
    handleMonitorList: () => calls.push("monitors"),
    thumbnail: () => "data:image/jpeg;base64,THUMB",
    teardown: () => calls.push("teardown"),
  };
  h.viewer = new ViewerConnection({
    bridge,
    shell,
    screen: h.screen,
    input: {
      resetControl: () => h.controlResets++,
      releaseAll: () => void bridge.invoke("send_input_event", { event: { MouseButton: { button: 0, pressed: false } } }),
    },
    now: () => 1_000,
  });
  return h;
}

const packet = { codec: "jpeg", data_base64: "AAAA", crop_x: 0, crop_y: 0, crop_width: 2, crop_height: 2, full_width: 2, full_height: 2 };

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  window.localStorage.clear();
  for (const [slot] of LISTENER_SLOTS) delete (globalThis as Record<string, unknown>)[slot];
});

describe("smart_connect routing", () => {
  it.each([
    ["192.168.1.20", "connect_as_viewer", { address: "192.168.1.20:7878", password: "pw" }, "Dialing 192.168.1.20:7878 directly (LAN)…"],
    ["  192.168.1.20:9999 ", "connect_as_viewer", { address: "192.168.1.20:9999", password: "pw" }, "Dialing 192.168.1.20:9999 directly (LAN)…"],
  ])("%s dials directly", async (input, cmd, args, line) => {
    const h = harness();
    await h.viewer.smartConnect(input, "pw");
    expect(h.bridge.callsTo("get_discovered_devices")).toHaveLength(0);
    expect(h.bridge.callsTo(cmd as CommandName).map((c) => c.args)).toEqual([args]);
    expect(h.log[0]).toBe(line);
    expect(h.state).toMatchObject({ connMode: "direct", pageRole: "viewer", activeTab: "home", statusText: "Waiting for the host to accept…" });
  });

  it("an ID found on the LAN with port 0 is dialled on 7878", async () => {
    const h = harness();
    h.bridge.answer("get_discovered_devices", [{ id: 123456789, name: "PC", ip: "192.168.1.9", port: 0, password_protected: true }]);
    await h.viewer.smartConnect("123456789", "pw");
    expect(h.bridge.callsTo("connect_as_viewer")[0]?.args).toEqual({ address: "192.168.1.9:7878", password: "pw" });
    expect(h.log).toEqual(["Looking up ID 123456789 on the local network…", "Found on LAN at 192.168.1.9:7878 — connecting directly…"]);
    expect(h.state.directAddress).toBe("192.168.1.9:7878");
  });

  it("an ID not on the LAN goes to the relay with the directory token", async () => {
    const h = harness({ directoryToken: "tok" });
    h.bridge.answer("get_discovered_devices", [{ id: 5, ip: "10.0.0.5", port: 7878 }]);
    await h.viewer.smartConnect("123456789", "pw");
    expect(h.log[1]).toBe("Not found on LAN (1 device(s) seen) — trying relay relay.example:9000…");
    expect(h.bridge.callsTo("connect_via_relay")[0]?.argsText).toBe(
      '{"relayAddr":"relay.example:9000","hostId":"123456789","password":"pw","token":"tok"}',
    );
    expect(h.state).toMatchObject({ connMode: "internet", hostIdField: "123456789" });
  });

  it("failed discovery goes to the relay without a token key", async () => {
    const h = harness();
    h.bridge.fail("get_discovered_devices", "boom");
    await h.viewer.smartConnect("123456789", "");
    expect(h.log[1]).toBe("Discovery unavailable (boom) — trying relay…");
    expect(h.bridge.callsTo("connect_via_relay")[0]?.argsText).toBe(
      '{"relayAddr":"relay.example:9000","hostId":"123456789","password":""}',
    );
  });

  it("an organization member is sent the kept admin password", async () => {
    const h = harness({ orgMembers: new Set(["10.0.0.9"]) });
    h.storage.setItem(ADMIN_CONNECT_PW_KEY, "enc(admin!)");
    await h.viewer.smartConnect("10.0.0.9", "typed");
    expect(h.bridge.callsTo("connect_as_viewer")[0]?.args.password).toBe("admin!");
  });

  it("a blank input does nothing", async () => {
    const h = harness();
    await h.viewer.smartConnect("   ", "pw");
    expect(h.bridge.calls).toHaveLength(0);
  });

  it("a failing connect command shows its error", async () => {
    const h = harness();
    h.bridge.fail("connect_as_viewer", "Command connect_as_viewer not found");
    await h.viewer.smartConnect("10.0.0.1", "");
    expect(h.state).toMatchObject({ connStatus: "error", statusText: "Connection failed: Command connect_as_viewer not found" });
  });
});

describe("one connect at a time", () => {
  it("clicks while a connect is being started or waits for its host start nothing more", async () => {
    const h = harness();
    let unprotect!: (v: string) => void;
    h.bridge.answer("unprotect_text", () => new Promise<string>((r) => (unprotect = r)));
    const pw = h.bridge.invoke("unprotect_text", { text: "enc(pw)" });
    const first = h.viewer.smartConnect("10.0.0.1", pw);
    const second = h.viewer.smartConnect("10.0.0.1", "pw");
    unprotect("pw");
    await Promise.all([first, second]);
    expect(h.state.connStatus).toBe("connecting");
    await h.viewer.smartConnect("123456789", "pw");
    expect(h.bridge.callsTo("connect_as_viewer").map((c) => c.args)).toEqual([{ address: "10.0.0.1:7878", password: "pw" }]);
    expect(h.bridge.callsTo("connect_via_relay")).toHaveLength(0);
    // Once that attempt has ended, the next click connects.
    h.viewer.disconnect();
    await h.viewer.smartConnect("10.0.0.2", "pw");
    expect(h.bridge.callsTo("connect_as_viewer")).toHaveLength(2);
  });
});

describe("listeners", () => {
  it("the seven listeners exist from subscription until teardown", async () => {
    const h = harness();
    await h.viewer.smartConnect("10.0.0.1", "");
    for (const [, event] of LISTENER_SLOTS) expect(h.bridge.listenerCount(event)).toBe(1);
    await h.viewer.smartConnect("10.0.0.1", "");
    for (const [, event] of LISTENER_SLOTS) expect(h.bridge.listenerCount(event)).toBe(1);
    h.viewer.disconnect();
    for (const [, event] of LISTENER_SLOTS) expect(h.bridge.listenerCount(event)).toBe(0);
    expect(h.state).toMatchObject({ connStatus: "idle", statusText: "", sessionControlsShown: false, filePanelOpen: false });
    expect(h.bridge.callsTo("stop_viewer")).toHaveLength(1);
  });

  it("viewer-log lines are logged with their sign; empty ones are not", async () => {
    const h = harness();
    await h.viewer.smartConnect("10.0.0.1", "");
    h.bridge.emit("viewer-log", "secure channel established (encrypted)");
    h.bridge.emit("viewer-log", "");
    expect(h.log.filter((l) => l.startsWith("·"))).toEqual(["· secure channel established (encrypted)"]);
  });

  it("the video-event line is written once per attempt, not once per packet length", async () => {
    const h = harness();
    await h.viewer.smartConnect("10.0.0.1", "");
    h.bridge.emit("video-packet", packet);
    h.bridge.emit("video-packet", { ...packet, data_base64: "AAAAAAAA" });
    expect(h.onceLog).toEqual(["got video event (jpeg, 4 b64)"]);
    expect(h.screen.calls.filter((c) => c === "packet")).toHaveLength(2);
  });
});

describe("first video", () => {
  it("marks the connection, re-sends the preset and remembers the protected password", async () => {
    const h = harness({ qualityPreset: "balanced" });
    await h.viewer.smartConnect("10.0.0.1", "secret");
    h.bridge.emit("video-packet", packet);
    h.bridge.emit("video-packet", packet);
    await settle();
    expect(h.state).toMatchObject({ connStatus: "connected", statusText: "Connected" });
    expect(h.log).toContain("✓ video received — connected");
    expect(h.bridge.callsTo("set_quality_preset").map((c) => c.args)).toEqual([{ maxDim: 1600 }]);
    expect(h.snap.recents).toEqual([{ id: "10.0.0.1", pw: "enc(secret)", ts: 1_000 }]);
  });

  it("a password that cannot be protected is not stored in clear", async () => {
    const h = harness();
    h.bridge.fail("protect_text", "no key");
    await h.viewer.smartConnect("10.0.0.1", "secret");
    h.bridge.emit("video-packet", packet);
    await settle();
    expect(h.snap.recents[0]?.pw).toBe("");
  });

  it("the connect answer arriving after the first picture keeps 'Connected'", async () => {
    const h = harness();
    let release!: () => void;
    h.bridge.answer("connect_as_viewer", () => new Promise<null>((r) => (release = () => r(null))));
    const done = h.viewer.smartConnect("10.0.0.1", "");
    await settle();
    h.bridge.emit("video-packet", packet);
    release();
    await done;
    expect(h.state.statusText).toBe("Connected");
  });
});

describe("lost connection and reconnects", () => {
  it("a timed-out address is tried three more times, then shows the friendly text", async () => {
    const h = harness();
    await h.viewer.smartConnect("10.0.0.1", "");
    const statuses: string[] = [];
    for (let i = 0; i < 4; i++) {
      h.bridge.emit("connection-lost", "no response from host (timed out)");
      statuses.push(String(h.state.statusText));
      await vi.advanceTimersByTimeAsync(2000);
    }
    expect(statuses).toEqual([
      "Connection lost — reconnecting (attempt 1/5)…",
      "Connection lost — reconnecting (attempt 2/5)…",
      "Connection lost — reconnecting (attempt 3/5)…",
      "No response from the host. Make sure Pellox is open on that PC and you used the right address (IP for same-network, ID for internet via the relay).",
    ]);
    expect(h.state.connStatus).toBe("error");
    expect(h.bridge.callsTo("connect_as_viewer")).toHaveLength(4);
    expect(h.log.at(-1)).toBe("✗ connect failed: no response from host (timed out)");
  });

  // A path that drops everything for longer than the rule allows: the engine
  // finds the streaming link dead ("link error: " and the system's text once
  // its data goes unacknowledged), then each connect gives up at its 10 s
  // deadline with "connect failed: " and the same text. The page reconnects
  // three times and then shows its error text, not "Connecting…" for as
  // long as the cut lasts.
  it("a black-hole cut after video ends in the error text after three failed reconnects", async () => {
    const CONNECT_DEADLINE_MS = 10_000;
    const h = harness();
    let connects = 0;
    h.bridge.answer("connect_as_viewer", () => {
      connects += 1;
      if (connects > 1) {
        setTimeout(() => h.bridge.emit("connection-lost", "connect failed: Connection timed out"), CONNECT_DEADLINE_MS);
      }
      return null;
    });
    await h.viewer.smartConnect("10.0.0.1", "");
    h.bridge.emit("video-packet", packet);
    await settle();
    h.bridge.emit("connection-lost", "link error: Connection timed out");
    await settle();
    const lostAt = Date.now();
    const statuses = [String(h.state.statusText)];
    let errorAt: number | null = null;
    for (let ms = 0; ms < 300_000 && errorAt === null; ms += 100) {
      await vi.advanceTimersByTimeAsync(100);
      const status = String(h.state.statusText);
      if (status !== statuses.at(-1)) statuses.push(status);
      if (h.state.connStatus === "error") errorAt = Date.now();
    }
    expect(statuses.filter((s) => s.startsWith("Connection lost") || s.startsWith("No response"))).toEqual([
      "Connection lost — reconnecting (attempt 1/5)…",
      "Connection lost — reconnecting (attempt 2/5)…",
      "Connection lost — reconnecting (attempt 3/5)…",
      "No response from the host. Make sure Pellox is open on that PC and you used the right address (IP for same-network, ID for internet via the relay).",
    ]);
    expect(h.log).toContain("⚠ dropped after connecting: link error: Connection timed out");
    expect(h.log.at(-1)).toBe("✗ connect failed: connect failed: Connection timed out");
    // Three waits of the rule and three connect deadlines after the drop.
    expect(errorAt).not.toBeNull();
    expect((errorAt ?? 0) - lostAt).toBe(3 * (2000 + CONNECT_DEADLINE_MS));
    // And it stays given up however long the cut lasts.
    await vi.advanceTimersByTimeAsync(300_000);
    expect(h.bridge.callsTo("connect_as_viewer")).toHaveLength(4);
    expect(h.state.connStatus).toBe("error");
  });

  it("the reconnect waits 2000 ms", async () => {
    const h = harness();
    await h.viewer.smartConnect("10.0.0.1", "");
    h.bridge.emit("connection-lost", "link error: early eof");
    await vi.advanceTimersByTimeAsync(1999);
    expect(h.bridge.callsTo("connect_as_viewer")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.bridge.callsTo("connect_as_viewer")).toHaveLength(2);
  });

  it("a denied direct connection by address is not retried", async () => {
    const h = harness();
    await h.viewer.smartConnect("10.0.0.1", "");
    h.bridge.emit("connection-lost", "Connection request was denied.");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.bridge.callsTo("connect_as_viewer")).toHaveLength(1);
    expect(h.state.statusText).toMatch(/^The host declined/);
  });

  it("a direct-by-ID failure is rerouted through the relay with the same ID and password, no token", async () => {
    const h = harness({ directoryToken: "tok" });
    h.bridge.answer("get_discovered_devices", [{ id: 42, ip: "10.0.0.42", port: 7878 }]);
    await h.viewer.smartConnect("42", "pw");
    h.bridge.emit("connection-lost", "Connection request was denied.");
    expect(h.log.at(-1)).toBe(
      "⚠ direct LAN link failed before video (Connection request was denied.) — rerouting through the internet relay relay.example:9000…",
    );
    expect(h.state.statusText).toBe("Connection lost — reconnecting (attempt 1/5)…");
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.bridge.callsTo("connect_via_relay")[0]?.argsText).toBe(
      '{"relayAddr":"relay.example:9000","hostId":"42","password":"pw"}',
    );
  });

  it("a drop after video reconnects once after 2 s", async () => {
    const h = harness();
    await h.viewer.smartConnect("10.0.0.1", "");
    h.bridge.emit("video-packet", packet);
    await settle();
    h.bridge.emit("connection-lost", "link error: early eof");
    await settle();
    expect(h.log).toContain("⚠ dropped after connecting: link error: early eof");
    expect(h.state).toMatchObject({ connStatus: "connecting", statusText: "Connection lost — reconnecting (attempt 1/5)…" });
    expect(h.snap.recents[0]?.thumb).toBe("data:image/jpeg;base64,THUMB");
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.bridge.callsTo("connect_as_viewer")).toHaveLength(2);
  });

  it("disconnecting during the wait cancels the attempt", async () => {
    const h = harness();
    await h.viewer.smartConnect("10.0.0.1", "");
    h.bridge.emit("connection-lost", "link error: early eof");
    h.viewer.disconnect();
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.bridge.callsTo("connect_as_viewer")).toHaveLength(1);
    expect(h.state.connStatus).toBe("idle");
  });

  it("an empty reason reads '(no reason given)' in the log", async () => {
    const h = harness();
    await h.viewer.smartConnect("10.0.0.1", "");
    h.bridge.emit("connection-lost", null);
    expect(h.log.at(-1)).toBe("✗ connect failed: (no reason given)");
    expect(h.state.statusText).toBe("Connection failed: ");
  });

  it("teardown stops the render loop, forgets the screen and turns control back on", async () => {
    const h = harness();
    await h.viewer.smartConnect("10.0.0.1", "");
    h.viewer.disconnect();
    expect(h.screen.calls.slice(-2)).toEqual(["stop", "teardown"]);
    // What the viewer holds is let go before the link closes.
    expect(h.bridge.calls.map((c) => c.cmd).slice(-2)).toEqual(["send_input_event", "stop_viewer"]);
    expect(h.controlResets).toBe(1);
  });
});

describe("thumbnail", () => {
  it("a drop right after the first picture still gives the new recent its thumbnail", async () => {
    const h = harness();
    let release!: (v: string) => void;
    h.bridge.answer("protect_text", () => new Promise<string>((r) => (release = r)));
    await h.viewer.smartConnect("10.0.0.1", "pw");
    h.bridge.emit("video-packet", packet);
    h.bridge.emit("connection-lost", "link error: early eof");
    await settle();
    release("enc(pw)");
    await settle();
    expect(h.snap.recents).toEqual([
      { id: "10.0.0.1", pw: "enc(pw)", ts: 1_000, thumb: "data:image/jpeg;base64,THUMB" },
    ]);
  });
});

describe("directory connect", () => {
  it("keeps the admin password protected and connects with it", async () => {
    const h = harness();
    await h.viewer.directoryConnect("10.0.0.7", "tok", "adminpw");
    expect(h.storage.getItem(ADMIN_CONNECT_PW_KEY)).toBe("enc(adminpw)");
    expect(h.snap.orgMembers.has("10.0.0.7")).toBe(true);
    expect(h.bridge.callsTo("connect_as_viewer")[0]?.args.password).toBe("adminpw");
  });
  it("without one, the kept password is used", async () => {
    const h = harness();
    h.storage.setItem(ADMIN_CONNECT_PW_KEY, "enc(kept)");
    await h.viewer.directoryConnect("10.0.0.7", null, "");
    expect(h.bridge.callsTo("connect_as_viewer")[0]?.args.password).toBe("kept");
  });
});
