// The viewer's connection manager: picks the road, subscribes to the viewer
// events for the time of one attempt, and decides what a lost link leads to.

import { errorText, type Bridge } from "../bridge";
import type { CommandArgsOf } from "../commands";
import { QUALITY_MAX_DIM, type InputPort, type ScreenPort, type ShellPort } from "../shared/ports";
import { rememberRecent, setRecentThumb } from "./recents";
import {
  MAX_RECONNECTS,
  RECONNECT_DELAY_MS,
  decideLost,
  findLanDevice,
  friendlyError,
  isAddress,
  lanAddress,
  withDefaultPort,
  type ConnectParams,
} from "./routing";
import { ADMIN_CONNECT_PW_KEY, readProtected, storeProtected } from "../protectedStore";


/** Where each viewer-event listener's stop function is kept, in teardown order. */
export const LISTENER_SLOTS = [
  ["__pelloxUnlisten", "video-packet"],
  ["__pelloxEncoderUnlisten", "encoder-ready"],
  ["__pelloxLostUnlisten", "connection-lost"],
  ["__pelloxVlogUnlisten", "viewer-log"],
  ["__pelloxCursorUnlisten", "cursor-update"],
  ["__pelloxMonUnlisten", "monitor-list"],
  ["__pelloxHbUnlisten", "host-heartbeat"],
] as const;

type SlotName = (typeof LISTENER_SLOTS)[number][0];
type SlotHolder = Partial<Record<SlotName, (() => void) | undefined>>;

export interface ReconnectState {
  params: ConnectParams | null;
  attempts: number;
  intentional: boolean;
}

export interface ViewerDeps {
  bridge: Bridge;
  shell: ShellPort;
  screen: ScreenPort;
  input: InputPort;
  now?: () => number;
}

export class ViewerConnection {
  readonly reconnect: ReconnectState = { params: null, attempts: 0, intentional: false };
  private videoSeenFlag = false;
  private thumbDue = false;
  private recentsTarget: { id: string; pw: string } | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  /** The recent being stored (its password is protected first); a thumbnail waits for it. */
  private remembering: Promise<void> = Promise.resolve();
  /** Bumped by each attempt and each teardown, so late command answers of an old attempt are dropped. */
  private generation = 0;
  private videoEventLogged = false;
  /** A connect is being started (before its status says "connecting"). */
  private starting = false;
  private readonly slots: SlotHolder = globalThis as unknown as SlotHolder;

  constructor(private readonly deps: ViewerDeps) {}

  get videoSeen(): boolean {
    return this.videoSeenFlag;
  }

  private setVideoSeen(value: boolean): void {
    this.videoSeenFlag = value;
  }

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  /** A connection started from the card's own fields is not remembered among the recents. */
  clearRecentsTarget(): void {
    this.recentsTarget = null;
  }

  async storedAdminPassword(): Promise<string> {
    return (await readProtected(this.deps.bridge, ADMIN_CONNECT_PW_KEY)) ?? "";
  }

  /**
   * Connects by ID or address. Ignored while a connect is under way (being
   * started, or waiting for its host): a double click would otherwise ask the
   * host's user once per click.
   */
  async smartConnect(rawInput: string, password: string | Promise<string>): Promise<void> {
    if (this.starting || this.deps.shell.get().connStatus === "connecting") return;
    this.starting = true;
    try {
      await this.smartConnectNow(rawInput, await password);
    } finally {
      this.starting = false;
    }
  }

  private async smartConnectNow(rawInput: string, password: string): Promise<void> {
    const { bridge, shell } = this.deps;
    const input = rawInput.trim();
    if (input === "") return;
    let pw = password;
    if (shell.get().orgMembers.has(input)) {
      const admin = await this.storedAdminPassword();
      if (admin !== "") pw = admin;
    }
    this.recentsTarget = { id: input, pw };
    this.thumbDue = false;
    shell.resetLog();
    this.reconnect.attempts = 0;
    shell.set({ activeTab: "home", pageRole: "viewer" });
    const relayAddr = shell.get().relayAddr;

    if (isAddress(input)) {
      const address = withDefaultPort(input);
      shell.logLine(`Dialing ${address} directly (LAN)…`);
      shell.set({ connMode: "direct", directAddress: address });
      await this.connectWithParams({ mode: "direct", address, hostId: "", relayAddr, pin: pw });
      return;
    }

    shell.logLine(`Looking up ID ${input} on the local network…`);
    try {
      const devices = await bridge.invoke("get_discovered_devices");
      const list = Array.isArray(devices) ? devices : [];
      const found = findLanDevice(list, input);
      if (found) {
        const address = lanAddress(found);
        shell.logLine(`Found on LAN at ${address} — connecting directly…`);
        shell.set({
          connMode: "direct",
          directAddress: address,
          statusText: `Found ${input} on your network — connecting directly…`,
        });
        await this.connectWithParams({ mode: "direct", address, hostId: input, relayAddr, pin: pw });
        return;
      }
      shell.logLine(`Not found on LAN (${list.length} device(s) seen) — trying relay ${relayAddr}…`);
    } catch (err) {
      shell.logLine(`Discovery unavailable (${errorText(err)}) — trying relay…`);
    }

    shell.set({ connMode: "internet", hostIdField: input });
    const token = shell.get().directoryToken;
    const params: ConnectParams = { mode: "internet", address: "", hostId: input, relayAddr, pin: pw };
    if (token) params.token = token;
    await this.connectWithParams(params);
  }

  async connectWithParams(params: ConnectParams): Promise<void> {
    const { bridge, shell, screen } = this.deps;
    shell.set({ pageRole: "viewer" });
    this.thumbDue = false;
    this.reconnect.params = params;
    this.reconnect.intentional = false;
    this.setVideoSeen(false);
    this.videoEventLogged = false;
    screen.resetAttempt();
    const generation = ++this.generation;

    shell.set({ connStatus: "connecting" });
    this.subscribeViewerEvents();

    try {
      if (params.mode === "internet") {
        shell.set({ statusText: `Reaching ${params.hostId}…` });
        const args: CommandArgsOf<"connect_via_relay"> = {
          relayAddr: params.relayAddr,
          hostId: params.hostId,
          password: params.pin,
        };
        if (params.token) args.token = params.token;
        await bridge.invoke("connect_via_relay", args);
      } else {
        shell.set({ statusText: `Connecting to ${params.address}…` });
        await bridge.invoke("connect_as_viewer", { address: params.address, password: params.pin });
      }
      // The attempt's events may have overtaken the answer (a refused connect,
      // or the first picture); their status stands.
      if (generation === this.generation && !this.videoSeenFlag) {
        shell.set({ statusText: "Waiting for the host to accept…" });
      }
    } catch (err) {
      if (generation !== this.generation) return;
      shell.set({ connStatus: "error", statusText: `Connection failed: ${errorText(err)}` });
    }
  }

  subscribeViewerEvents(): void {
    const { bridge, shell, screen } = this.deps;
    shell.set({ sessionControlsShown: true });
    screen.clearDecoderConfigured();
    screen.startRenderLoop();

    const handlers: Record<(typeof LISTENER_SLOTS)[number][1], (payload: unknown) => void> = {
      "video-packet": (p) => this.onVideoPacket(p),
      "encoder-ready": (p) => screen.handleEncoderReady(p),
      "connection-lost": (p) => this.onConnectionLost(p),
      "viewer-log": (p) => {
        if (typeof p === "string" && p !== "") shell.logLine(`· ${p}`);
      },
      "cursor-update": (p) => screen.handleCursorUpdate(p),
      "monitor-list": (p) => screen.handleMonitorList(p),
      "host-heartbeat": () => screen.noteAlive(),
    };
    for (const [slot, event] of LISTENER_SLOTS) {
      this.stopSlot(slot);
      this.slots[slot] = bridge.listen(event, handlers[event]);
    }
  }

  private stopSlot(slot: SlotName): void {
    const stop = this.slots[slot];
    this.slots[slot] = undefined;
    if (typeof stop !== "function") return;
    try {
      stop();
    } catch {
      // A listener that is already gone is as good as stopped.
    }
  }

  private onVideoPacket(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const p = payload as { codec?: unknown; data_base64?: unknown };
    if (!this.videoEventLogged) {
      // Once per attempt: keyed on the packet's length this would log at frame rate.
      this.videoEventLogged = true;
      const length = typeof p.data_base64 === "string" ? p.data_base64.length : 0;
      this.deps.shell.logOnce(`got video event (${String(p.codec)}, ${length} b64)`);
    }
    this.onFirstVideo();
    this.deps.screen.noteAlive();
    this.deps.screen.handleVideoPacket(payload);
  }

  onFirstVideo(): void {
    if (this.videoSeenFlag) return;
    const { bridge, shell } = this.deps;
    this.setVideoSeen(true);
    this.thumbDue = true;
    this.reconnect.attempts = 0;
    shell.set({ connStatus: "connected", statusText: "Connected" });
    shell.logLine("✓ video received — connected");
    const preset = shell.get().qualityPreset;
    if (preset !== "auto") {
      bridge.invoke("set_quality_preset", { maxDim: QUALITY_MAX_DIM[preset] }).catch(() => undefined);
    }
    if (this.recentsTarget) {
      this.remembering = this.rememberRecent(this.recentsTarget.id, this.recentsTarget.pw);
    }
  }

  private onConnectionLost(payload: unknown): void {
    const { shell } = this.deps;
    const reason = typeof payload === "string" ? payload : "";
    console.warn("[Pellox] Connection lost:", reason);
    const p = this.reconnect.params;
    const decision = decideLost({
      videoSeen: this.videoSeenFlag,
      params: p,
      intentional: this.reconnect.intentional,
      attempts: this.reconnect.attempts,
      reason,
    });
    switch (decision.kind) {
      case "dropped":
        this.setVideoSeen(false);
        shell.logLine(`⚠ dropped after connecting: ${reason}`);
        this.teardown();
        shell.set({ connStatus: "disconnected", statusText: `Disconnected: ${reason}` });
        this.scheduleReconnect();
        return;
      case "reroute":
        if (!p) return;
        shell.logLine(
          `⚠ direct LAN link failed before video (${reason}) — rerouting through the internet relay ${p.relayAddr}…`,
        );
        shell.set({ statusText: "Direct link reset — switching to the internet relay…" });
        this.reconnect.params = { ...p, mode: "internet" };
        this.reconnect.attempts = 0;
        this.teardown();
        this.scheduleReconnect();
        return;
      case "retry":
        shell.logLine(`⚠ connection reset before video (${reason}) — retrying…`);
        this.teardown();
        this.scheduleReconnect();
        return;
      case "fail":
        shell.logLine(`✗ connect failed: ${reason === "" ? "(no reason given)" : reason}`);
        this.reconnect.intentional = true;
        this.teardown();
        shell.set({ connStatus: "error", statusText: friendlyError(reason, shell.get().relayAddr) });
        return;
    }
  }

  scheduleReconnect(): void {
    const r = this.reconnect;
    if (r.intentional || r.params === null || r.attempts >= MAX_RECONNECTS) return;
    r.attempts += 1;
    this.deps.shell.set({
      connStatus: "connecting",
      statusText: `Connection lost — reconnecting (attempt ${r.attempts}/${MAX_RECONNECTS})…`,
    });
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      if (r.intentional || r.params === null) return;
      void this.connectWithParams(r.params);
    }, RECONNECT_DELAY_MS);
  }

  disconnect(): void {
    this.reconnect.intentional = true;
    this.reconnect.attempts = 0;
    if (this.retryTimer !== null) {
      clearTimeout(this.retryTimer);
      this.retryTimer = null;
    }
    // Commands are served in order: these releases leave before the link closes.
    this.deps.input.releaseAll();
    this.deps.bridge.invoke("stop_viewer").catch(() => undefined);
    this.teardown();
    this.deps.shell.set({ connStatus: "idle", statusText: "" });
  }

  teardown(): void {
    const { shell, screen, input } = this.deps;
    this.generation++;
    const target = this.recentsTarget;
    if (this.thumbDue && target && target.id !== "") {
      try {
        // Taken now, before the canvas changes; stored once the recent itself is.
        const thumb = screen.thumbnail();
        if (thumb) {
          void this.remembering.then(() => shell.updateRecents((list) => setRecentThumb(list, target.id, thumb)));
        }
      } catch {
        // A missing thumbnail only costs the recent card its picture.
      }
    }
    this.thumbDue = false;
    screen.stopRenderLoop();
    for (const [slot] of LISTENER_SLOTS) this.stopSlot(slot);
    screen.teardown();
    shell.set({ filePanelOpen: false, sessionControlsShown: false });
    input.resetControl();
  }

  async rememberRecent(id: string, pw: string): Promise<void> {
    if (id === "") return;
    const stored = await this.protect(pw);
    const now = this.now();
    this.deps.shell.updateRecents((list) => rememberRecent(list, id, stored, now));
  }

  /** The protected form of a password; never the clear text, so a failure stores nothing. */
  private async protect(text: string): Promise<string> {
    if (text === "") return "";
    try {
      const out = await this.deps.bridge.invoke("protect_text", { text });
      return typeof out === "string" ? out : "";
    } catch {
      return "";
    }
  }

  /** The clear password of a recent session, empty when none or unreadable. */
  async recentPassword(stored: string): Promise<string> {
    if (stored === "") return "";
    try {
      const out = await this.deps.bridge.invoke("unprotect_text", { text: stored });
      return typeof out === "string" ? out : "";
    } catch {
      return "";
    }
  }

  /** The directory panel's connect action. */
  async directoryConnect(pelloxId: string, _token: string | null, adminPassword: string): Promise<void> {
    const { shell } = this.deps;
    shell.addOrgMembers([pelloxId]);
    if (adminPassword !== "") await storeProtected(this.deps.bridge, ADMIN_CONNECT_PW_KEY, adminPassword);
    shell.set({ activeTab: "home" });
    const pw = adminPassword !== "" ? adminPassword : await this.storedAdminPassword();
    await this.smartConnect(pelloxId, pw);
  }
}
