// The hosting side of the page: the background host, the manual start and stop,
// the password and host switches, consent prompts and the devices on the network.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ConnStatus, PageRole } from "../shared/ports";
import { useLatest } from "../shared/useLatest";
import { usePoll, type Alive } from "../shared/usePoll";
import { errorText, type Bridge } from "../bridge";
import type { Settings } from "../settings";
import { addConsentRequest, nextExpiry, pruneExpired, readConsentRequest, type ConsentRequest } from "./consentQueue";
import { generatePassword } from "./password";
import type { DiscoveredDevice, MonitorInfo } from "../commands";

export const DISCOVERY_POLL_MS = 3000;

export type { ConnStatus, PageRole };

export interface HostingContext {
  bridge: Bridge;
  settings: Settings;
  pageRole: PageRole;
  connStatus: ConnStatus;
  setConnStatus: (s: ConnStatus) => void;
  setStatusText: (s: string) => void;
  setSessionControlsShown: (on: boolean) => void;
  directoryToken: string | null;
  /** Releases what the current connection holds (session controls, listeners, render loop). */
  teardownViewer: () => void;
}

const ignore = () => undefined;

export function useHosting(ctx: HostingContext) {
  const { bridge, settings, pageRole, connStatus, setConnStatus, setStatusText, setSessionControlsShown } = ctx;

  const [unattendedPassword, setUnattendedPassword] = useState("");
  const [askConsent, setAskConsent] = useState(true);
  const [autostartOn, setAutostartOn] = useState(false);
  const [hostEndpoint, setHostEndpoint] = useState("");
  const [backgroundHostOn, setBackgroundHostOn] = useState(false);
  const [viewerCount, setViewerCount] = useState(0);
  const [consentQueue, setConsentQueue] = useState<ConsentRequest[]>([]);
  const [lanDevices, setLanDevices] = useState<DiscoveredDevice[]>([]);
  const [monitors, setMonitors] = useState<MonitorInfo[]>([]);
  const [selectedMonitor, setSelectedMonitor] = useState<number | null>(null);
  const [hostAddress, setHostAddress] = useState("");

  const autoHostStarted = useRef(false);
  const queueRef = useRef<ConsentRequest[]>([]);
  const selectedRef = useRef<number | null>(null);
  const latest = useLatest(ctx);

  const commitQueue = useCallback((next: ConsentRequest[]) => {
    queueRef.current = next;
    setConsentQueue(next);
  }, []);

  const selectMonitor = useCallback((id: number | null) => {
    selectedRef.current = id;
    setSelectedMonitor(id);
  }, []);

  /** The primary monitor, else the first; keeps an earlier choice still listed. A failure goes to `onError` and answers none. */
  const detectMonitors = useCallback(
    async (onError?: (message: string) => void): Promise<number | null> => {
      let list: MonitorInfo[];
      try {
        list = await bridge.invoke("get_monitors");
      } catch (err) {
        onError?.(errorText(err));
        return null;
      }
      if (!Array.isArray(list)) list = [];
      setMonitors(list);
      if (list.length === 0) {
        selectMonitor(null);
        return null;
      }
      const chosen = list.find((m) => m.is_primary) ?? list[0];
      // A monitor that is no longer listed (unplugged, screens rearranged) gives way to the primary.
      const kept = list.some((m) => m.id === selectedRef.current);
      if (!kept) {
        selectMonitor(chosen.id);
        return chosen.id;
      }
      return selectedRef.current;
    },
    [bridge, selectMonitor],
  );

  // Load: password, switches, listeners; then the discovery poll.
  useEffect(() => {
    let alive = true;
    bridge.invoke("get_unattended_password").then((pw) => {
      if (alive && typeof pw === "string" && pw !== "") setUnattendedPassword(pw);
    }, ignore);
    bridge.invoke("get_ask_consent").then((v) => {
      if (alive && typeof v === "boolean") setAskConsent(v);
    }, ignore);
    bridge.invoke("get_autostart").then((v) => {
      if (alive && typeof v === "boolean") setAutostartOn(v);
    }, ignore);

    const offRequest = bridge.listen("connection-request", (payload) => {
      const arrival = addConsentRequest(queueRef.current, readConsentRequest(payload, Date.now()));
      commitQueue(arrival.queue);
      if (arrival.refused) {
        // Too many waiting: the oldest makes way for the newest, turned away now rather than left unseen.
        bridge.invoke("respond_to_connection", { requestId: arrival.refused.requestId, allow: false }).catch(ignore);
      }
    });
    const offViewers = bridge.listen("viewers", (payload) => {
      setViewerCount(typeof payload === "number" ? payload : 0);
    });
    return () => {
      alive = false;
      offRequest();
      offViewers();
    };
  }, [bridge, commitQueue]);

  const pollDiscovery = useCallback(
    (alive: Alive) => {
      bridge.invoke("get_discovered_devices").then((list) => {
        if (alive() && Array.isArray(list)) setLanDevices(list);
      }, ignore);
    },
    [bridge],
  );
  usePoll(pollDiscovery, DISCOVERY_POLL_MS);

  // Drop the oldest request when the native side stops waiting for it.
  useEffect(() => {
    const due = nextExpiry(consentQueue);
    if (due === null) return undefined;
    const timer = setTimeout(() => commitQueue(pruneExpired(queueRef.current, Date.now())), Math.max(0, due - Date.now()));
    return () => clearTimeout(timer);
  }, [consentQueue, commitQueue]);

  useEffect(() => {
    if (pageRole !== "host" || settings.connMode !== "direct") return undefined;
    let alive = true;
    bridge.invoke("get_host_endpoint").then((ep) => {
      if (alive && typeof ep === "string") setHostEndpoint(ep);
    }, ignore);
    return () => {
      alive = false;
    };
  }, [bridge, pageRole, settings.connMode]);

  const answerConsent = useCallback(
    (allow: boolean) => {
      const live = pruneExpired(queueRef.current, Date.now());
      const oldest = live[0];
      commitQueue(oldest ? live.slice(1) : live);
      if (oldest) bridge.invoke("respond_to_connection", { requestId: oldest.requestId, allow }).catch(ignore);
    },
    [bridge, commitQueue],
  );

  const storePassword = useCallback(
    (password: string) => {
      bridge.invoke("set_unattended_password", { password }).catch(ignore);
    },
    [bridge],
  );

  const newPassword = useCallback(() => {
    const pw = generatePassword();
    setUnattendedPassword(pw);
    storePassword(pw);
    return pw;
  }, [storePassword]);

  const startBackgroundHost = useCallback(
    async (loaded: Settings) => {
      if (autoHostStarted.current) return;
      autoHostStarted.current = true;
      // Listed afresh: the monitors may have changed since the last look.
      const monitorId = (await detectMonitors()) ?? selectedRef.current;
      if (monitorId === null) {
        autoHostStarted.current = false;
        return;
      }
      let password = "";
      try {
        password = await bridge.invoke("get_unattended_password");
      } catch {
        password = "";
      }
      if (typeof password !== "string" || password === "") {
        password = generatePassword();
        await bridge.invoke("set_unattended_password", { password }).catch(ignore);
      }
      setUnattendedPassword(password);
      const token = latest.current.directoryToken;
      try {
        await bridge.invoke("start_streaming_session", {
          monitorId,
          targetFps: loaded.targetFps,
          relayAddr: loaded.relayAddr,
          ...(token ? { token } : {}),
        });
      } catch (err) {
        autoHostStarted.current = false;
        console.error("[Pellox] background host failed to start:", errorText(err));
        return;
      }
      setBackgroundHostOn(true);
      bridge.invoke("set_discoverable", { visible: true, name: loaded.deviceName }).catch(ignore);
      console.log("[Pellox] background host listening (reachable)");
    },
    [latest, bridge, detectMonitors],
  );

  const stopBackgroundHost = useCallback(async () => {
    await bridge.invoke("stop_streaming_session").catch(ignore);
    bridge.invoke("set_discoverable", { visible: false, name: latest.current.settings.deviceName }).catch(ignore);
    setViewerCount(0);
    setBackgroundHostOn(false);
    autoHostStarted.current = false;
    setStatusText("Sharing stopped — others can no longer connect.");
  }, [latest, bridge, setStatusText]);

  const toggleManualHost = useCallback(async () => {
    const { settings: s, connStatus: status, directoryToken } = latest.current;
    if (status === "idle") {
      const monitorId = (await detectMonitors()) ?? selectedRef.current;
      if (monitorId === null) {
        window.alert("Please detect monitors first (button above)");
        return;
      }
      setConnStatus("connecting");
      setStatusText("Starting host...");
      const internet = s.connMode === "internet";
      try {
        const answer = internet
          ? await bridge.invoke("start_streaming_session_relay", {
              monitorId,
              targetFps: s.targetFps,
              relayAddr: s.relayAddr,
              ...(directoryToken ? { token: directoryToken } : {}),
            })
          : await bridge.invoke("start_streaming_session", {
              monitorId,
              targetFps: s.targetFps,
              relayAddr: "",
            });
        setSessionControlsShown(true);
        setConnStatus("connected");
        setStatusText(
          internet ? `Hosting via relay — your Pellox ID is ${answer}` : `Hosting on ${answer} — waiting for viewers`,
        );
        setHostAddress(String(answer));
        if (s.discoverable) bridge.invoke("set_discoverable", { visible: true, name: s.deviceName }).catch(ignore);
      } catch (err) {
        setConnStatus("error");
        setStatusText(`Failed to host: ${errorText(err)}`);
      }
      return;
    }
    await bridge.invoke("stop_streaming_session").catch(ignore);
    // The name goes along: the command refuses a call without it, and the host would keep announcing.
    bridge.invoke("set_discoverable", { visible: false, name: s.deviceName }).catch(ignore);
    latest.current.teardownViewer();
    setViewerCount(0);
    setConnStatus("idle");
    setStatusText("");
  }, [latest, bridge, detectMonitors, setConnStatus, setSessionControlsShown, setStatusText]);

  const setUnattendedAccess = useCallback(
    (ticked: boolean) => {
      if (ticked && unattendedPassword === "") newPassword();
      setAskConsent(!ticked);
      bridge.invoke("set_ask_consent", { value: !ticked }).catch(ignore);
    },
    [bridge, newPassword, unattendedPassword],
  );

  const setAutostart = useCallback(
    (enabled: boolean) => {
      setAutostartOn(enabled);
      bridge.invoke("set_autostart", { enabled }).catch((err: unknown) => {
        setAutostartOn(!enabled);
        console.error("set_autostart failed:", errorText(err));
      });
    },
    [bridge],
  );

  const wake = useCallback(
    async (mac: string) => {
      try {
        await bridge.invoke("wake_on_lan", { mac });
        setStatusText(`Wake-on-LAN sent to ${mac}`);
      } catch (err) {
        setStatusText(`Wake failed: ${errorText(err)}`);
      }
    },
    [bridge, setStatusText],
  );

  return {
    unattendedPassword,
    setUnattendedPassword,
    storePassword,
    newPassword,
    askConsent,
    setUnattendedAccess,
    autostartOn,
    setAutostart,
    hostEndpoint,
    backgroundHostOn,
    viewerCount,
    consentQueue,
    answerConsent,
    lanDevices,
    monitors,
    selectedMonitor,
    selectMonitor,
    detectMonitors,
    hostAddress,
    startBackgroundHost,
    stopBackgroundHost,
    toggleManualHost,
    wake,
    connStatus,
  };
}

export type Hosting = ReturnType<typeof useHosting>;
