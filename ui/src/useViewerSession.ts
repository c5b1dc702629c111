// Binds the viewer parts (connection manager, remote screen, input) to the
// page root: the root hands in its state and setters, this hook owns the
// viewer's own state and the long-lived objects, and answers the parts the
// viewer components render from, each rebuilt only when its own state changes.

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { errorText, type Bridge } from "./bridge";
import { useLatest } from "./shared/useLatest";
import type { DiscoveredDevice, MonitorInfo, PreviewResult } from "./commands";
import { attachInputCapture, captureActive } from "./input/capture";
import { NO_STICKY_MODIFIERS, type ModifierName, type StickyModifiers } from "./input/keys";
import { QUALITY_MAX_DIM, type PreviewWidth } from "./input/presets";
import { InputSender } from "./input/sender";
import { runSpeedTest, type SpeedTestResult } from "./input/speedTest";
import { RemoteScreen } from "./screen/remoteScreen";
import { browserRendererEnv } from "./screen/browserEnv";
import type { ConnMode } from "./viewer/routing";
import type { RecentSession } from "./viewer/recents";
import { ViewerConnection } from "./viewer/connection";
import type { ConnStatus, PageRole, QualityPresetKey, ShellPort } from "./shared/ports";
import type { SessionFrame, StageChrome } from "./shared/viewerParts";
import type { CapturePreview, SpeedTest, ViewerInput } from "./input/parts";
import type { ScreenPart } from "./screen/parts";
import type { ConnectionPart } from "./viewer/parts";

export type ActiveTab = "home" | "directory" | "tools" | "about";

/** What the page root shares with the viewer. */
export interface AppBindings {
  bridge: Bridge;
  pageRole: PageRole;
  connStatus: ConnStatus;
  statusText: string;
  view: "home" | "session";
  filePanelOpen: boolean;
  relayAddr: string;
  connMode: ConnMode;
  qualityPreset: QualityPresetKey;
  orgMembers: ReadonlySet<string>;
  directoryToken: string | null;
  recents: readonly RecentSession[];
  lanDevices: readonly DiscoveredDevice[];
  /** This PC's monitors, shared with hosting. */
  monitors: readonly MonitorInfo[];
  selectedMonitor: number | null;
  selectMonitor(id: number | null): void;
  /** The primary monitor, else the first; keeps an earlier choice; null when there is none. */
  detectMonitors(onError?: (message: string) => void): Promise<number | null>;
  setPageRole(role: PageRole): void;
  setConnStatus(status: ConnStatus): void;
  setStatusText(text: string): void;
  setView(view: "home" | "session"): void;
  setActiveTab(tab: ActiveTab): void;
  setConnMode(mode: ConnMode): void;
  setQualityPreset(key: QualityPresetKey): void;
  updateRecents(update: (list: readonly RecentSession[]) => RecentSession[]): void;
  addOrgMembers(ids: readonly string[]): void;
  setSessionControlsShown(shown: boolean): void;
  setFilePanelOpen(open: boolean): void;
  logLine(message: string): void;
  logOnce(message: string): void;
  resetLog(): void;
}

/** The header's bottom edge in window coordinates; 72 until there is a header. */
function measureHeaderBottom(): number {
  const header = document.querySelector("header");
  return header ? header.getBoundingClientRect().bottom : 72;
}

export function useViewerSession(app: AppBindings) {
  const appRef = useLatest(app);

  const [directAddress, setDirectAddress] = useState("127.0.0.1:7878");
  const [hostIdField, setHostIdField] = useState("");
  const [pinField, setPinField] = useState("");
  const [formId, setFormId] = useState("");
  const [formPassword, setFormPassword] = useState("");
  const [renameId, setRenameId] = useState<string | null>(null);
  const [renameText, setRenameText] = useState("");
  const [controlEnabled, setControlEnabledState] = useState(true);
  const controlRef = useRef(true);
  const [keyboardOpen, setKeyboardOpen] = useState(false);
  const [sticky, setSticky] = useState<StickyModifiers>(NO_STICKY_MODIFIERS);
  const stickyRef = useRef(sticky);
  const [speedTestRunning, setSpeedTestRunning] = useState(false);
  const speedTestRunningRef = useRef(false);
  const [speedTestStatus, setSpeedTestStatus] = useState("");
  const [speedTestResults, setSpeedTestResults] = useState<SpeedTestResult[]>([]);
  const [previewResult, setPreviewResult] = useState<PreviewResult | null>(null);
  const [previewBusy, setPreviewBusy] = useState(false);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [previewWidth, setPreviewWidth] = useState<PreviewWidth>("Native");
  const [previewQuality, setPreviewQuality] = useState(88);

  const [fullscreenOn, setFullscreenOn] = useState(false);
  const [fullscreenError, setFullscreenError] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [menuHot, setMenuHot] = useState(false);
  const [headerBottom, setHeaderBottom] = useState(72);
  const stageRef = useRef<HTMLDivElement | null>(null);

  const setControlEnabled = useCallback((on: boolean) => {
    controlRef.current = on;
    setControlEnabledState(on);
  }, []);

  // The long-lived objects, made once per page.
  const parts = useMemo(() => {
    const a = () => appRef.current;
    const shell: ShellPort = {
      get: () => ({
        connStatus: a().connStatus,
        relayAddr: a().relayAddr,
        orgMembers: a().orgMembers,
        directoryToken: a().directoryToken,
        qualityPreset: a().qualityPreset,
        recents: a().recents,
      }),
      set: (p) => {
        if (p.pageRole !== undefined) a().setPageRole(p.pageRole);
        if (p.connStatus !== undefined) a().setConnStatus(p.connStatus);
        if (p.statusText !== undefined) a().setStatusText(p.statusText);
        if (p.activeTab !== undefined) a().setActiveTab(p.activeTab);
        if (p.connMode !== undefined) a().setConnMode(p.connMode);
        if (p.directAddress !== undefined) setDirectAddress(p.directAddress);
        if (p.hostIdField !== undefined) setHostIdField(p.hostIdField);
        if (p.sessionControlsShown !== undefined) a().setSessionControlsShown(p.sessionControlsShown);
        if (p.filePanelOpen !== undefined) a().setFilePanelOpen(p.filePanelOpen);
      },
      updateRecents: (f) => a().updateRecents(f),
      addOrgMembers: (ids) => a().addOrgMembers(ids),
      logLine: (m) => a().logLine(m),
      logOnce: (m) => a().logOnce(m),
      resetLog: () => a().resetLog(),
    };
    const env = browserRendererEnv({ logOnce: (m) => a().logOnce(m), logLine: (m) => a().logLine(m) });
    let connection: ViewerConnection | null = null;
    const screen = new RemoteScreen({
      bridge: app.bridge,
      env,
      setStatusText: (t) => a().setStatusText(t),
      logOnce: (m) => a().logOnce(m),
      videoSeen: () => connection?.videoSeen ?? false,
      controlEnabled: () => controlRef.current,
      now: () => performance.now(),
      makeCanvas: (w, h) => {
        const c = document.createElement("canvas");
        c.width = w;
        c.height = h;
        return c;
      },
    });
    const linkUp = () => a().pageRole === "viewer" && a().connStatus === "connected";
    const sender = new InputSender({
      bridge: app.bridge,
      linkUp,
      controlAllowed: () => linkUp() && controlRef.current,
      // The host let go of the sticky modifiers too: the keyboard shows them off.
      releasedAll: () => {
        stickyRef.current = NO_STICKY_MODIFIERS;
        setSticky(NO_STICKY_MODIFIERS);
      },
      requestFrame: (cb) => requestAnimationFrame(cb),
      cancelFrame: (id) => cancelAnimationFrame(id),
    });
    connection = new ViewerConnection({
      bridge: app.bridge,
      shell,
      screen,
      input: {
        resetControl: () => {
          controlRef.current = true;
          setControlEnabledState(true);
        },
        releaseAll: () => sender.releaseAll(),
      },
    });
    return { connection, screen, sender };
    // The bridge is fixed for the life of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const { connection, screen, sender } = parts;

  const screenState = useSyncExternalStore(screen.subscribe, screen.snapshot);

  // Statistics, stall detector and round-trip listener live as long as the page.
  useEffect(() => screen.start(), [screen]);

  // Session-view driver.
  const { pageRole, connStatus, view } = app;
  useEffect(() => {
    const a = appRef.current;
    if (pageRole === "viewer" && (connStatus === "connecting" || connStatus === "connected")) {
      a.setView("session");
      a.bridge.invoke("shell:window.maximize").catch(() => undefined);
    } else if (connStatus === "idle" || connStatus === "disconnected" || connStatus === "error") {
      a.setView("home");
      if (document.fullscreenElement) document.exitFullscreen().catch(() => undefined);
    }
  }, [appRef, pageRole, connStatus]);

  // Input capture over the canvas.
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const capture = captureActive({ pageRole, connStatus, controlEnabled, view });
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!capture || !canvas) return undefined;
    return attachInputCapture(canvas, window, sender, {
      localMove: () => screen.noteLocalMouseMove(),
      frameSize: () => screen.frameSize(),
    });
  }, [capture, sender, screen]);

  // The host pointer overlay follows the control switch at once.
  useEffect(() => screen.controlChanged(controlEnabled), [screen, controlEnabled]);

  // Header position, measured at start and on every resize.
  useEffect(() => {
    const measure = () => setHeaderBottom(measureHeaderBottom());
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, []);

  // The session view turns the document's own scrolling off and opens the menu.
  useEffect(() => {
    if (view !== "session") return undefined;
    const root = document.documentElement;
    const previous = root.style.overflow;
    root.style.overflow = "hidden";
    setHeaderBottom(measureHeaderBottom());
    setMenuOpen(true);
    return () => {
      root.style.overflow = previous;
    };
  }, [view]);

  useEffect(() => {
    // Entering fullscreen shows the menu for a moment; leaving it closes the menu and the file panel.
    let shown = false;
    let menuTimer: ReturnType<typeof setTimeout> | undefined;
    const onChange = () => {
      const on = document.fullscreenElement !== null && document.fullscreenElement !== undefined;
      setFullscreenOn(on);
      if (on === shown) return;
      shown = on;
      clearTimeout(menuTimer);
      if (!on) {
        setMenuOpen(false);
        appRef.current.setFilePanelOpen(false);
        return;
      }
      setMenuOpen(true);
      menuTimer = setTimeout(() => setMenuOpen(false), 2200);
    };
    document.addEventListener("fullscreenchange", onChange);
    return () => {
      document.removeEventListener("fullscreenchange", onChange);
      clearTimeout(menuTimer);
    };
  }, [appRef]);

  // Near the top edge the menu button shows up.
  const immersive = fullscreenOn || view === "session";
  useEffect(() => {
    if (!immersive || pageRole !== "viewer") {
      setMenuHot(false);
      return undefined;
    }
    const onMove = (e: MouseEvent) =>
      setMenuHot(fullscreenOn ? e.clientY <= 70 : e.clientY <= headerBottom + 78);
    window.addEventListener("mousemove", onMove);
    return () => window.removeEventListener("mousemove", onMove);
  }, [immersive, pageRole, fullscreenOn, headerBottom]);

  const toggleFullscreen = useCallback(() => {
    // Said where the user clicked, not swallowed: the session view stays as it was.
    const failed = (err: unknown) => setFullscreenError(`Fullscreen is not available here (${errorText(err)})`);
    setFullscreenError(null);
    try {
      const done = document.fullscreenElement
        ? document.exitFullscreen()
        : stageRef.current?.requestFullscreen();
      done?.catch(failed);
    } catch (err) {
      failed(err);
    }
  }, []);

  const toggleControl = useCallback(() => {
    const on = !controlRef.current;
    setControlEnabled(on);
    if (on) setTimeout(() => canvasRef.current?.focus(), 50);
  }, [setControlEnabled]);

  const toggleStickyModifier = useCallback(
    (mod: ModifierName, code: string) => {
      const on = !stickyRef.current[mod];
      stickyRef.current = { ...stickyRef.current, [mod]: on };
      setSticky(stickyRef.current);
      void sender.sendKey(code, on, 0);
    },
    [sender],
  );

  const tapKey = useCallback((code: string) => void sender.tapKey(code, stickyRef.current), [sender]);

  const applyQualityPreset = useCallback(
    (key: QualityPresetKey) => {
      appRef.current.setQualityPreset(key);
      appRef.current.bridge
        .invoke("set_quality_preset", { maxDim: QUALITY_MAX_DIM[key] })
        .catch((err) => console.warn("set_quality_preset:", err));
    },
    [appRef],
  );

  const startSpeedTest = useCallback(async () => {
    if (speedTestRunningRef.current || !connection.videoSeen) return;
    speedTestRunningRef.current = true;
    setSpeedTestRunning(true);
    try {
      await runSpeedTest({
        bridge: appRef.current.bridge,
        sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
        now: () => performance.now(),
        totals: () => ({ frames: screen.totalFrames, bytes: screen.totalBytes }),
        latency: () => screen.latestLatency,
        streamInfo: () => screen.snapshot().streamInfo,
        localDateTime: () => new Date().toLocaleString(),
        setStatus: setSpeedTestStatus,
        setResults: setSpeedTestResults,
      });
    } finally {
      speedTestRunningRef.current = false;
      setSpeedTestRunning(false);
    }
  }, [appRef, connection, screen]);

  const detectMonitors = useCallback(async (): Promise<number | null> => {
    setPreviewError(null);
    return appRef.current.detectMonitors((message) => setPreviewError(message));
  }, [appRef]);

  const capturePreview = useCallback(async () => {
    const id = appRef.current.selectedMonitor;
    if (id === null) return;
    setPreviewBusy(true);
    setPreviewError(null);
    setPreviewResult(null);
    try {
      const result = await appRef.current.bridge.invoke("capture_monitor_preview", {
        monitorId: id,
        maxWidth: previewWidth === "Native" ? 0 : previewWidth,
        quality: previewQuality,
      });
      setPreviewResult(result);
    } catch (err) {
      setPreviewError(errorText(err));
    } finally {
      setPreviewBusy(false);
    }
  }, [appRef, previewWidth, previewQuality]);

  const connectRecent = useCallback(
    async (item: RecentSession) => {
      const pw = connection.recentPassword(item.pw ?? "").then((clear) => {
        setFormId(item.id);
        setFormPassword(clear);
        return clear;
      });
      await connection.smartConnect(item.id, pw);
    },
    [connection],
  );

  const { statusText, filePanelOpen, connMode, relayAddr, qualityPreset, orgMembers, recents, lanDevices } = app;
  const session = useMemo<SessionFrame>(
    () => ({
      pageRole,
      connStatus,
      statusText,
      view,
      filePanelOpen,
      connMode,
      relayAddr,
      qualityPreset,
      orgMembers,
      recents,
      lanDevices,
      setView: (next) => appRef.current.setView(next),
      setFilePanelOpen: (open) => appRef.current.setFilePanelOpen(open),
      updateRecents: (f) => appRef.current.updateRecents(f),
      applyQualityPreset,
      disconnect: () => connection.disconnect(),
    }),
    [
      appRef,
      connection,
      pageRole,
      connStatus,
      statusText,
      view,
      filePanelOpen,
      connMode,
      relayAddr,
      qualityPreset,
      orgMembers,
      recents,
      lanDevices,
      applyQualityPreset,
    ],
  );

  const chrome = useMemo<StageChrome>(
    () => ({ fullscreenOn, fullscreenError, menuOpen, setMenuOpen, menuHot, headerBottom, immersive, stageRef, toggleFullscreen }),
    [fullscreenOn, fullscreenError, menuOpen, menuHot, headerBottom, immersive, toggleFullscreen],
  );

  const remote = useMemo<ScreenPart>(() => ({ screen, state: screenState, canvasRef }), [screen, screenState]);

  const form = useMemo<ConnectionPart>(
    () => ({
      connection,
      directAddress,
      setDirectAddress,
      hostIdField,
      setHostIdField,
      pinField,
      setPinField,
      formId,
      setFormId,
      formPassword,
      setFormPassword,
      renameId,
      setRenameId,
      renameText,
      setRenameText,
      connectRecent,
    }),
    [connection, directAddress, hostIdField, pinField, formId, formPassword, renameId, renameText, connectRecent],
  );

  const sendCombo = useCallback((codes: readonly string[]) => void sender.sendCombo(codes), [sender]);
  const input = useMemo<ViewerInput>(
    () => ({ controlEnabled, toggleControl, keyboardOpen, setKeyboardOpen, sticky, toggleStickyModifier, tapKey, sendCombo }),
    [controlEnabled, toggleControl, keyboardOpen, sticky, toggleStickyModifier, tapKey, sendCombo],
  );

  const speedTest = useMemo<SpeedTest>(
    () => ({
      running: speedTestRunning,
      status: speedTestStatus,
      setStatus: setSpeedTestStatus,
      results: speedTestResults,
      setResults: setSpeedTestResults,
      start: startSpeedTest,
    }),
    [speedTestRunning, speedTestStatus, speedTestResults, startSpeedTest],
  );

  const { monitors, selectedMonitor, selectMonitor } = app;
  const preview = useMemo<CapturePreview>(
    () => ({
      monitors,
      selectedMonitor,
      setSelectedMonitor: selectMonitor,
      detectMonitors,
      result: previewResult,
      busy: previewBusy,
      error: previewError,
      width: previewWidth,
      setWidth: setPreviewWidth,
      quality: previewQuality,
      setQuality: setPreviewQuality,
      capture: capturePreview,
    }),
    [
      monitors,
      selectedMonitor,
      selectMonitor,
      detectMonitors,
      previewResult,
      previewBusy,
      previewError,
      previewWidth,
      previewQuality,
      capturePreview,
    ],
  );

  return { session, chrome, remote, form, input, speedTest, preview };
}
