// The page's root: owns the page state, runs the start-up steps, keeps the
// settings and lays out the frame around the regions.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { errorText, useBridge } from "./bridge";
import { AddressCard } from "./hosting/AddressCard";
import { ConsentDialog } from "./hosting/ConsentDialog";
import { NetworkDevicesCard } from "./hosting/NetworkDevicesCard";
import { useHosting, type ConnStatus, type PageRole } from "./hosting/useHosting";
import { BackgroundFx } from "./look/BackgroundFx";
import { LIVE_LOG_KEY, lastRunLog } from "./logs";
import { DEFAULT_SETTINGS, applyStoredSettings, autoHostWanted, serializeSettings, type Settings } from "./settings";
import {
  AboutTab,
  ConnectionLogCard,
  ErrorToast,
  FooterNote,
  HeaderBar,
  LastRunLogBanner,
  NavBar,
  UpdateToast,
  type Tab,
  type View,
} from "./shell/Chrome";
import type { UpdateInfo } from "./commands";
import { addOrgMembers as withOrgMembers, readOrgMembers } from "./shell/orgMembers";
import { RemoteDesktopCard } from "./hosting/RemoteDesktopCard";
import { useCopyFeedback } from "./shared/useCopyFeedback";
import { useDirectoryKeepAlive } from "./directory/useDirectoryKeepAlive";
import { useLogs } from "./shell/useLogs";
import { storageGet, storageRemove } from "./storage";
import { CapturePreviewCard } from "./input/CapturePreviewCard";
import { ConnectedViewerBlock, ControlSwitch, OnScreenKeyboard, SessionBarInput } from "./input/ControlBlock";
import { MonitorSwitcher } from "./screen/MonitorSwitcher";
import { SessionStage, ViewerBadges } from "./screen/SessionStage";
import { useViewerSession } from "./useViewerSession";
import { ConnectCard, RecentSessionsCard, SessionPill, ViewerSection } from "./viewer/ViewerCards";
import { FileDropPanel, FileTransferPanel } from "./files/FilePanels";
import { useFileTransfers } from "./files/useFileTransfers";
import { OrgDirectoryPanel } from "./directory/OrgDirectoryPanel";

export const ERROR_CLEAR_MS = 12_000;
/** The updater's download events ({event: "Finished"} once the package is in). */
export const UPDATE_PROGRESS_EVENT = "pellox://update-progress";

const ignore = () => undefined;

export function AppRoot() {
  const bridge = useBridge();
  const [pageRole, setPageRole] = useState<PageRole>("host");
  const [connStatus, setConnStatus] = useState<ConnStatus>("idle");
  const [statusText, setStatusText] = useState("");
  const [view, setView] = useState<View>("home");
  const [activeTab, setActiveTab] = useState<Tab>("home");
  const [ownId, setOwnId] = useState("");
  const [settings, setSettings] = useState<Settings>(DEFAULT_SETTINGS);
  const [settingsLoaded, setSettingsLoaded] = useState(false);
  const [directoryToken, setDirectoryToken] = useState<string | null>(null);
  const [orgMembers, setOrgMembers] = useState<ReadonlySet<string>>(readOrgMembers);
  const [lastRun, setLastRun] = useState("");
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [updateInstalling, setUpdateInstalling] = useState(false);
  const [updateProgress, setUpdateProgress] = useState("");
  const [sessionControlsShown, setSessionControlsShown] = useState(false);
  const [autoHostDue, setAutoHostDue] = useState(false);
  const [filePanelOpen, setFilePanelOpen] = useState(false);

  const logs = useLogs();
  const copy = useCopyFeedback();
  const savedText = useRef<string | null>(null);
  const teardownViewer = useRef<() => void>(() => undefined);

  const update = useCallback((patch: Partial<Settings>) => setSettings((s) => ({ ...s, ...patch })), []);

  const hosting = useHosting({
    bridge,
    settings,
    pageRole,
    connStatus,
    setConnStatus,
    setStatusText,
    setSessionControlsShown,
    directoryToken,
    teardownViewer: () => teardownViewer.current(),
  });
  const { startBackgroundHost } = hosting;

  // Once the settings are loaded and applied: the background host starts with them.
  useEffect(() => {
    if (!autoHostDue) return;
    setAutoHostDue(false);
    void startBackgroundHost(settings);
  }, [autoHostDue, settings, startBackgroundHost]);

  const addOrgMembers = useCallback(
    (ids: readonly string[]) => setOrgMembers((cur) => withOrgMembers(cur, [...ids])),
    [],
  );

  // Viewer: connection manager, remote screen and input.
  const viewer = useViewerSession({
    bridge,
    pageRole,
    connStatus,
    statusText,
    view,
    filePanelOpen,
    relayAddr: settings.relayAddr,
    connMode: settings.connMode,
    qualityPreset: settings.qualityPreset,
    orgMembers,
    directoryToken,
    recents: settings.recents,
    lanDevices: hosting.lanDevices,
    monitors: hosting.monitors,
    selectedMonitor: hosting.selectedMonitor,
    selectMonitor: hosting.selectMonitor,
    detectMonitors: hosting.detectMonitors,
    setPageRole,
    setConnStatus,
    setStatusText,
    setView,
    setActiveTab,
    setConnMode: (connMode) => update({ connMode }),
    setQualityPreset: (qualityPreset) => update({ qualityPreset }),
    updateRecents: (f) => setSettings((s) => ({ ...s, recents: f(s.recents) })),
    addOrgMembers,
    setSessionControlsShown,
    setFilePanelOpen,
    logLine: logs.logLine,
    logOnce: logs.logOnce,
    resetLog: logs.resetConnectionLog,
  });
  // The hosting hook is made before the viewer; its manual stop reaches the viewer's teardown through this.
  const { session, chrome, remote, form, input, speedTest, preview } = viewer;
  const viewerConnection = form.connection;
  useLayoutEffect(() => {
    teardownViewer.current = () => viewerConnection.teardown();
  }, [viewerConnection]);
  // Made once per change of the remote screen, so the memoized block under the stage keeps it.
  const monitorSwitcher = useMemo(() => <MonitorSwitcher remote={remote} />, [remote]);
  const pillShown = pageRole === "viewer" && connStatus !== "idle";

  // File transfers: events for the whole page life, drops while connected.
  const files = useFileTransfers(bridge, connStatus);

  // Error auto-clear: an error left alone for 12 s goes back to idle.
  useEffect(() => {
    if (connStatus !== "error") return undefined;
    const timer = setTimeout(() => setConnStatus((s) => (s === "error" ? "idle" : s)), ERROR_CLEAR_MS);
    return () => clearTimeout(timer);
  }, [connStatus]);

  // Start-up, once.
  useEffect(() => {
    let alive = true;
    // Read the previous run's log before this run writes its first line over it.
    const previousLog = storageGet(LIVE_LOG_KEY);
    storageRemove(LIVE_LOG_KEY);

    bridge.invoke("shell:updater.check").then((info) => {
      if (alive && info && typeof info.version === "string") setUpdateInfo(info);
    }, ignore);

    bridge.invoke("get_pellox_id").then((id) => {
      if (alive && typeof id === "string") setOwnId(id);
    }, ignore);

    bridge.invoke("get_crash_report").then(
      (crash) => alive && setLastRun(lastRunLog(previousLog, typeof crash === "string" ? crash : "")),
      () => alive && setLastRun(lastRunLog(previousLog, undefined)),
    );

    const onError = (e: ErrorEvent) =>
      logs.logLine(`✗ JS ERROR: ${e.message} @ ${e.filename}:${e.lineno}:${e.colno}`);
    const onRejection = (e: PromiseRejectionEvent) => {
      const r: unknown = e.reason;
      const reason = r instanceof Error ? r.message : r !== undefined && r !== null ? String(r) : "unknown";
      logs.logLine(`✗ PROMISE REJECTION: ${reason || "unknown"}`);
    };
    window.addEventListener("error", onError);
    window.addEventListener("unhandledrejection", onRejection);

    const offHostLog = bridge.listen("host-log", (line) => {
      if (typeof line === "string" && line !== "") logs.logLine(`[host] ${line}`);
    });

    const applySavedSettings = async () => {
      try {
        const text = await bridge.invoke("get_settings");
        if (!alive) return;
        const stored = typeof text === "string" ? text : "";
        savedText.current = stored;
        setSettings((cur) => applyStoredSettings(cur, stored));
      } catch {
        // keep the defaults
      }
      if (!alive) return;
      setSettingsLoaded(true);
      let wanted = true;
      try {
        const again = await bridge.invoke("get_settings");
        wanted = autoHostWanted(typeof again === "string" ? again : "");
      } catch {
        wanted = true;
      }
      if (alive && wanted) setAutoHostDue(true);
    };
    void applySavedSettings();

    bridge.invoke("get_hostname").then((name) => {
      if (!alive || typeof name !== "string" || name === "" || name === "My PC") return;
      setSettings((s) => (s.deviceName === "My PC" ? { ...s, deviceName: name } : s));
    }, ignore);

    return () => {
      alive = false;
      window.removeEventListener("error", onError);
      window.removeEventListener("unhandledrejection", onRejection);
      offHostLog();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- start-up runs once
  }, [bridge]);

  // Save every change, never before the stored text was read.
  useEffect(() => {
    if (!settingsLoaded) return;
    const text = serializeSettings(settings);
    if (text === savedText.current) return;
    savedText.current = text;
    bridge.invoke("save_settings", { settings: text }).catch(ignore);
  }, [bridge, settings, settingsLoaded]);

  useEffect(() => {
    bridge.invoke("set_directory_base_url", { url: settings.directoryBaseUrl }).catch(ignore);
  }, [bridge, settings.directoryBaseUrl]);

  useDirectoryKeepAlive(directoryToken, settings.directoryBaseUrl, ownId, addOrgMembers);

  useEffect(() => {
    document.documentElement.setAttribute("data-theme", settings.theme);
  }, [settings.theme]);

  useEffect(() => {
    document.documentElement.classList.toggle("in-session", view === "session");
  }, [view]);

  const installUpdate = useCallback(async () => {
    if (!updateInfo || updateInstalling) return;
    setUpdateInstalling(true);
    setUpdateProgress("Downloading…");
    // The package is in: checking and installing it follow.
    const offProgress = bridge.listen(UPDATE_PROGRESS_EVENT, (p) => {
      if (p?.event === "Finished") setUpdateProgress("Installing…");
    });
    try {
      // Resolves once the package is verified and installed.
      await bridge.invoke("shell:updater.download_and_install");
      await bridge.invoke("shell:process.restart");
    } catch (err) {
      console.error("[Pellox] update failed:", errorText(err));
      setUpdateInstalling(false);
      setUpdateProgress("Update failed — try again later.");
    } finally {
      offProgress();
    }
  }, [bridge, updateInfo, updateInstalling]);

  const onHomeView = view === "home";
  const showRemoteCard =
    (activeTab === "tools" || connStatus !== "idle") && !(onHomeView && activeTab !== "tools" && pillShown);

  // While viewers watch this screen the page draws nothing that moves by itself: drawn
  // without a GPU, every frame of it costs the host's engine, and with the window in view
  // every frame goes to the viewers as a change of the screen.
  const watched = hosting.viewerCount > 0;
  return (
    <div className={watched ? "container watched" : "container"}>
      {/* Not behind the session stage: drawn without a GPU, its animated blurs were repainted
          with every picture of the remote screen and took most of the viewer's frames. Nor
          while viewers watch (most of a core of the host). */}
      {view !== "session" && !watched && <BackgroundFx />}
      {updateInfo && (
        <UpdateToast
          info={updateInfo}
          installing={updateInstalling}
          progress={updateProgress}
          onInstall={() => void installUpdate()}
          onLater={() => setUpdateInfo(null)}
        />
      )}
      <HeaderBar
        view={view}
        onHome={() => setView("home")}
        status={connStatus}
        role={pageRole}
        viewers={hosting.viewerCount}
        theme={settings.theme}
        onToggleTheme={() => update({ theme: settings.theme === "dark" ? "light" : "dark" })}
        pill={<SessionPill session={session} c={form} />}
      />
      {onHomeView && <NavBar active={activeTab} onSelect={setActiveTab} />}
      {lastRun.trim() !== "" && activeTab === "tools" && (
        <LastRunLogBanner text={lastRun} copy={copy} onDismiss={() => setLastRun("")} />
      )}
      {connStatus === "error" && (
        <ErrorToast
          statusText={statusText}
          uiLog={logs.uiLog}
          copy={copy}
          onDismiss={() => setConnStatus("idle")}
        />
      )}
      {onHomeView && activeTab === "home" && (
        <>
          <AddressCard
            ownId={ownId}
            password={hosting.unattendedPassword}
            backgroundHostOn={hosting.backgroundHostOn}
            onNewPassword={() => hosting.newPassword()}
            copy={copy}
          />
          <ConnectCard session={session} c={form} />
          <RecentSessionsCard session={session} c={form} />
          <NetworkDevicesCard
            devices={hosting.lanDevices}
            ownId={ownId}
            onPick={(d) => {
              form.setFormId(d.id);
              void form.connection.smartConnect(d.id, form.formPassword);
            }}
          />
        </>
      )}
      {activeTab === "about" && <AboutTab />}
      {logs.uiLog.length > 0 && activeTab === "tools" && (
        <ConnectionLogCard lines={logs.uiLog} copy={copy} onClear={logs.clearUiLog} />
      )}
      <ConsentDialog queue={hosting.consentQueue} onAnswer={hosting.answerConsent} />
      {activeTab === "tools" && <CapturePreviewCard preview={preview} />}
      {showRemoteCard && (
        <RemoteDesktopCard
          hosting={hosting}
          settings={settings}
          update={update}
          role={pageRole}
          onRole={setPageRole}
          statusText={statusText}
          ownId={ownId}
          sessionControlsShown={sessionControlsShown}
          onSelectDevice={(d) => {
            update({ connMode: "direct" });
            form.setDirectAddress(`${d.ip}:${d.port}`);
          }}
          copy={copy}
          viewer={{
            badges: <ViewerBadges remote={remote} control={input.controlEnabled} />,
            section: (networkList) => <ViewerSection session={session} c={form} networkList={networkList} />,
            controls: <ControlSwitch input={input} />,
            stage: (
              <SessionStage
                session={session}
                chrome={chrome}
                remote={remote}
                control={input.controlEnabled}
                keyboard={input.keyboardOpen ? <OnScreenKeyboard input={input} /> : null}
                barInput={<SessionBarInput input={input} />}
              >
                {filePanelOpen && (
                  <FileTransferPanel
                    api={files}
                    fullscreen={chrome.fullscreenOn}
                    onClose={() => setFilePanelOpen(false)}
                  />
                )}
              </SessionStage>
            ),
            block: (
              <ConnectedViewerBlock
                session={session}
                chrome={chrome}
                input={input}
                speedTest={speedTest}
                monitors={monitorSwitcher}
              />
            ),
            invisible: view === "session",
          }}
        />
      )}
      {activeTab === "directory" && (
        <OrgDirectoryPanel
          baseUrl={settings.directoryBaseUrl}
          onBaseUrlChange={(directoryBaseUrl) => update({ directoryBaseUrl })}
          myPelloxId={ownId}
          defaultDeviceName={settings.deviceName}
          onSession={setDirectoryToken}
          onConnect={(id, token, adminPassword) =>
            void form.connection.directoryConnect(id, token, adminPassword ?? "")
          }
        />
      )}
      {onHomeView && connStatus === "connected" && <FileDropPanel api={files} />}
      <FooterNote />
    </div>
  );
}
