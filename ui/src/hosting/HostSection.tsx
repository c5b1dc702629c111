import { isLocalRelay, type Settings } from "../settings";
import type { CopyFeedback } from "../shared/useCopyFeedback";
import type { Hosting } from "./useHosting";

interface Props {
  hosting: Hosting;
  settings: Settings;
  update: (patch: Partial<Settings>) => void;
  statusText: string;
  copy: CopyFeedback;
}

const row = { display: "flex", alignItems: "center", gap: 10, flexWrap: "wrap", marginTop: 12 } as const;
const hint = { color: "var(--muted)", fontSize: 12.5 } as const;

export function HostSection({ hosting: h, settings, update, statusText, copy }: Props) {
  const idle = h.connStatus === "idle";
  const connected = h.connStatus === "connected";
  const relayOn = settings.relayAddr !== "" && !isLocalRelay(settings.relayAddr);
  return (
    <div style={{ marginTop: 16 }}>
      <div style={hint}>
        Sharing settings — your address is shown at the top. Set a permanent password for unattended (no-click)
        access, or leave it blank to approve each connection.
      </div>
      <div style={{ ...hint, marginTop: 4 }}>
        Local network address: <code>{h.hostEndpoint || "detecting…"}</code>
      </div>

      <label style={row}>
        <input
          type="checkbox"
          checked={settings.discoverable}
          disabled={!idle}
          onChange={(e) => update({ discoverable: e.target.checked })}
        />
        Show on the local network as
        <input
          value={settings.deviceName}
          disabled={!idle}
          style={{ width: 200 }}
          onChange={(e) => update({ deviceName: e.target.value })}
        />
      </label>

      <label style={row}>
        <input type="checkbox" checked={!h.askConsent} onChange={(e) => h.setUnattendedAccess(e.target.checked)} />
        🔓 Unattended access
        <span style={hint}>— let people in with just the address + password (no Allow prompt; great for a server)</span>
      </label>

      <label style={row}>
        <input
          type="checkbox"
          checked={settings.autoHostOnStartup}
          onChange={(e) => update({ autoHostOnStartup: e.target.checked })}
        />
        Start sharing automatically when Pellox opens (always reachable)
      </label>

      <label style={row}>
        <input type="checkbox" checked={h.autostartOn} onChange={(e) => h.setAutostart(e.target.checked)} />
        Launch Pellox when you log in
        <span style={hint}>— with the two options above, this PC is reachable shortly after you sign in</span>
      </label>

      <div style={row}>
        <span>🌐 Internet relay:</span>
        <input
          value={settings.relayAddr}
          placeholder="relay-host:9000"
          aria-label="Internet relay address"
          title="The rendezvous server both PCs reach to connect by ID over the internet. Set the SAME value on both."
          style={{ width: "min(100%, calc(36ch + 30px))", fontFamily: "monospace" }}
          onChange={(e) => update({ relayAddr: e.target.value.trim() })}
        />
        {relayOn ? (
          <span style={{ color: "#39d353", fontSize: 12.5 }}>
            ✓ internet-by-ID enabled (set the same relay on both PCs)
          </span>
        ) : (
          <span style={hint}>— set a relay to connect by ID over the internet</span>
        )}
      </div>

      <div style={row}>
        <span>Permanent password (unattended):</span>
        <input
          type="text"
          value={h.unattendedPassword}
          placeholder="(optional)"
          style={{ width: 180, fontFamily: "monospace" }}
          onChange={(e) => h.setUnattendedPassword(e.target.value.trim())}
          onBlur={(e) => h.storePassword(e.target.value.trim())}
        />
        <button title="Generate a strong random password" onClick={() => h.newPassword()}>
          ↻ Generate
        </button>
        {h.unattendedPassword && (
          <button title="Copy password" onClick={() => copy.copy(h.unattendedPassword, "hostpw")}>
            {copy.copiedKey === "hostpw" ? "✓ Copied" : "Copy"}
          </button>
        )}
      </div>

      <div style={{ marginTop: 18 }}>
        {h.backgroundHostOn && idle ? (
          <button onClick={() => void h.stopBackgroundHost()}>■ Stop sharing</button>
        ) : (
          !h.backgroundHostOn && (
            <button className="btn-primary" onClick={() => void h.toggleManualHost()}>
              {connected ? "■ Stop Hosting" : "▶ Start Hosting"}
            </button>
          )
        )}
      </div>
      {statusText && (
        <div
          style={{ marginTop: 10, fontSize: 13, color: h.connStatus === "error" ? "var(--danger)" : "var(--muted)" }}
          data-testid="host-status"
        >
          {statusText}
          {connected && (
            <button className="ghost-btn" style={{ marginLeft: 10 }} onClick={() => copy.copy(h.hostAddress, "hostaddr")}>
              {copy.copiedKey === "hostaddr" ? "✓ Copied" : "Copy Address"}
            </button>
          )}
        </div>
      )}
      {connected && (
        <div style={{ marginTop: 8, fontSize: 13 }}>
          <div style={{ color: "#39d353" }}>● Your screen is being shared.</div>
          <div>
            {h.viewerCount === 0
              ? "Waiting for viewers to connect."
              : h.viewerCount === 1
                ? `👁 ${h.viewerCount} viewer connected.`
                : `👁 ${h.viewerCount} viewers connected.`}
          </div>
        </div>
      )}
    </div>
  );
}
