import { Eye, Lock, Monitor } from "lucide-react";
import type { CSSProperties, ReactNode } from "react";
import { HostSection } from "./HostSection";
import type { Hosting, PageRole } from "./useHosting";
import { ViewerNetworkBox } from "./ViewerNetworkBox";
import type { DiscoveredDevice } from "../commands";
import type { Settings, TargetFps } from "../settings";
import type { CopyFeedback } from "../shared/useCopyFeedback";

interface Props {
  hosting: Hosting;
  settings: Settings;
  update: (patch: Partial<Settings>) => void;
  role: PageRole;
  onRole: (r: PageRole) => void;
  statusText: string;
  ownId: string;
  sessionControlsShown: boolean;
  onSelectDevice: (d: DiscoveredDevice) => void;
  copy: CopyFeedback;
  /** The viewer's parts of the card. */
  viewer: {
    badges: ReactNode;
    section: (networkList: ReactNode) => ReactNode;
    controls: ReactNode;
    stage: ReactNode;
    block: ReactNode;
    /** In the session view only the stage shows. */
    invisible: boolean;
  };
}

const pill = (active: boolean): CSSProperties => ({
  display: "inline-flex",
  alignItems: "center",
  gap: 6,
  borderRadius: 999,
  background: active ? "var(--accent-grad)" : "var(--panel-2)",
  color: active ? "#fff" : "inherit",
  border: active ? "1px solid transparent" : "1px solid var(--border)",
});

const FPS: TargetFps[] = [15, 30, 60];

export function RemoteDesktopCard(props: Props) {
  const { hosting: h, settings, update, role } = props;
  const status = h.connStatus;
  const idle = status === "idle";
  const connected = status === "connected";
  return (
    <div className="card fade-in" style={{ marginTop: 32, ...(props.viewer.invisible ? { visibility: "hidden" } : {}) }}>
      <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
        <span style={{ fontSize: 15, fontWeight: 800 }}>Remote desktop</span>
        {!idle && (
          <span
            className="badge"
            style={
              connected
                ? { background: "#1f3a1f", color: "var(--accent-bright)" }
                : { background: "#3a1f1f", color: "#ff8888" }
            }
          >
            {connected ? "● CONNECTED" : status.toUpperCase()}
          </span>
        )}
      </div>

      {connected && (
        <div style={{ display: "flex", gap: 8, flexWrap: "wrap", marginTop: 10 }}>
          <span className="badge" style={{ color: "var(--accent-bright)", borderColor: "var(--accent)" }}>
            {role === "host" ? (
              <>
                <Monitor size={12} /> Hosting
              </>
            ) : (
              <>
                <Eye size={12} /> Viewing
              </>
            )}
          </span>
          <span className="badge" title="End-to-end encrypted (Noise)">
            <Lock size={12} /> Encrypted
          </span>
          {role === "host" && (
            <span className="badge">{`👁 ${h.viewerCount} viewer${h.viewerCount === 1 ? "" : "s"}`}</span>
          )}
          {role === "viewer" && props.viewer.badges}
        </div>
      )}

      <div style={{ display: "flex", gap: 8, marginTop: 14, flexWrap: "wrap" }}>
        <button style={pill(role === "host")} disabled={!idle} onClick={() => props.onRole("host")}>
          <Monitor size={14} /> Host this screen
        </button>
        <button style={pill(role === "viewer")} disabled={!idle} onClick={() => props.onRole("viewer")}>
          <Eye size={14} /> Connect as viewer
        </button>
      </div>

      <div style={{ marginTop: 14 }}>
        <div className="section-label">Connection</div>
        <div style={{ display: "flex", gap: 8, marginTop: 6 }}>
          <button
            style={pill(settings.connMode === "direct")}
            disabled={!idle}
            onClick={() => update({ connMode: "direct" })}
          >
            Direct (IP)
          </button>
          <button
            style={pill(settings.connMode === "internet")}
            disabled={!idle}
            onClick={() => update({ connMode: "internet" })}
          >
            Internet (ID)
          </button>
        </div>
        <div style={{ fontSize: 12.5, color: "var(--muted)", marginTop: 6 }}>
          {settings.connMode === "internet"
            ? "Works over the internet via a relay — no port forwarding."
            : "Same network / known IP. Needs port forwarding for internet."}
        </div>
      </div>

      {settings.connMode === "internet" && (
        <div style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 10, flexWrap: "wrap" }}>
          <span>Relay:</span>
          <input
            value={settings.relayAddr}
            disabled={!idle}
            placeholder="relay-host:9000"
            aria-label="Relay address"
            style={{ fontFamily: "monospace", width: "min(100%, calc(36ch + 30px))" }}
            onChange={(e) => update({ relayAddr: e.target.value.trim() })}
          />
          <span style={{ fontSize: 12.5, color: "var(--muted)" }}>Both sides must use the same relay server.</span>
        </div>
      )}

      {role === "host" ? (
        <HostSection hosting={h} settings={settings} update={update} statusText={props.statusText} copy={props.copy} />
      ) : (
        <div style={{ marginTop: 16 }}>
          {props.viewer.section(
            <ViewerNetworkBox
                wolMac={settings.wolMac}
                onWolMacChange={(mac) => update({ wolMac: mac })}
                onWake={(mac) => void h.wake(mac)}
                devices={h.lanDevices}
                ownId={props.ownId}
                connStatus={status}
                onSelect={props.onSelectDevice}
              />,
          )}
        </div>
      )}

      {props.sessionControlsShown && role === "viewer" && <div style={{ marginTop: 14 }}>{props.viewer.controls}</div>}

      {props.sessionControlsShown && role === "host" && (
        <div style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 14 }}>
          <span>FPS:</span>
          {FPS.map((fps) => (
            <button
              key={fps}
              style={settings.targetFps === fps ? { color: "var(--accent)", borderColor: "var(--accent)" } : undefined}
              onClick={() => update({ targetFps: fps })}
            >
              {fps}
            </button>
          ))}
        </div>
      )}

      <div style={{ fontSize: 12.5, color: "var(--muted)", marginTop: 14 }}>
        {role === "host"
          ? "Run Pellox on the machine you want to share. The other person runs Pellox too and connects using the address above (works over LAN or internet with port forwarding)."
          : "Enter the address shown on the host machine and click Connect. Once connected you can view and (optionally) control their screen."}
      </div>
      {props.viewer.stage}
      {role === "viewer" && connected && props.viewer.block}
    </div>
  );
}
