// The places a viewer connection starts from: the Home tab's connect card, the
// recent sessions, the viewer section of the remote-desktop card, and the
// session pill in the header.

import { memo, useEffect, useRef, useState, type ReactNode } from "react";
import { Monitor } from "lucide-react";
import { seenOnLan } from "./routing";
import { recentAge, removeRecent, renameRecent, sessionLabel, type RecentSession } from "./recents";
import type { SessionFrame } from "../shared/viewerParts";
import type { ConnectionPart } from "./parts";

export const ConnectCard = memo(function ConnectCard({ session, c }: { session: SessionFrame; c: ConnectionPart }) {
  const blankId = c.formId.trim() === "";
  const noPassword = c.formPassword === "";
  const disabled = blankId || noPassword || session.connStatus === "connecting";
  const title = blankId ? "Enter the remote ID or IP" : noPassword ? "Enter the remote PC's password" : "Connect";
  return (
    <section style={{ marginTop: 24 }}>
      <div className="section-label">Connect to a remote device</div>
      <form
        style={{ display: "flex", gap: 10, flexWrap: "wrap", marginTop: 10 }}
        onSubmit={(e) => {
          e.preventDefault();
          void c.connection.smartConnect(c.formId, c.formPassword);
        }}
      >
        <input
          className="field"
          value={c.formId}
          onChange={(e) => c.setFormId(e.target.value)}
          placeholder="Enter Pellox ID or IP address"
          aria-label="Pellox ID or IP address"
          style={{ fontSize: 15, minWidth: 180, flex: 1, width: "auto" }}
        />
        <input
          className="field"
          type="password"
          value={c.formPassword}
          onChange={(e) => c.setFormPassword(e.target.value)}
          placeholder="Password (if set)"
          aria-label="Password"
          style={{ width: 170 }}
        />
        <button type="submit" className="btn-primary" disabled={disabled} title={title}>
          Connect →
        </button>
      </form>
    </section>
  );
});

function RecentCard({ session, c, item }: { session: SessionFrame; c: ConnectionPart; item: RecentSession }) {
  const label = item.name || item.id;
  const online = seenOnLan(session.lanDevices, item.id);
  const renaming = c.renameId === item.id;
  const [now] = useState(() => Date.now());
  const connect = () => void c.connectRecent(item);
  const detail = item.name ? item.id : item.pw ? "🔒 saved" : "no password";
  return (
    <div className="recent-card" title={`Double-click to connect to ${label}`} onDoubleClick={connect}>
      <div
        className="recent-thumb"
        role="button"
        tabIndex={0}
        aria-label={`Connect to ${label}`}
        onClick={connect}
        onKeyDown={(e) => {
          // Only the area itself: Enter on its remove button must not connect.
          if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
          e.preventDefault();
          connect();
        }}
        style={{ position: "relative" }}
      >
        {item.thumb ? (
          <img src={item.thumb} alt="" draggable={false} />
        ) : (
          <span className="recent-thumb-ph">🖥️</span>
        )}
        <span className="recent-thumb-go">Connect →</span>
        <span
          className="recent-status"
          title={online ? "Online on your network" : "Not seen on your network"}
        >
          <span className="dot" style={{ background: online ? "#22c55e" : "var(--muted-2)" }} />{" "}
          {online ? "online" : "offline"}
        </span>
        <button
          type="button"
          className="recent-x"
          title="Remove"
          onClick={(e) => {
            e.stopPropagation();
            session.updateRecents((list) => removeRecent(list, item.id));
          }}
          onDoubleClick={(e) => e.stopPropagation()}
        >
          ×
        </button>
      </div>
      <div style={{ padding: "10px 12px" }}>
        {renaming ? (
          <RenameField session={session} c={c} item={item} />
        ) : (
          <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
            <b style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{label}</b>
            {session.orgMembers.has(item.id) && (
              <span
                title="Organization member — connects with your admin password, no prompt"
                style={{ background: "var(--accent-grad)", color: "#fff", fontSize: 9, fontWeight: 800, padding: "1px 6px", borderRadius: 999 }}
              >
                ADMIN
              </span>
            )}
            <button
              type="button"
              className="recent-icon"
              title="Rename"
              onClick={(e) => {
                e.stopPropagation();
                c.setRenameText(item.name ?? "");
                c.setRenameId(item.id);
              }}
              onDoubleClick={(e) => e.stopPropagation()}
            >
              ✏️
            </button>
          </div>
        )}
        <div style={{ fontSize: 12, color: "var(--muted-2)" }}>
          <span style={item.name ? { fontFamily: "monospace" } : undefined}>{detail}</span>
          {item.ts !== undefined && ` · ${recentAge(item.ts, now)}`}
        </div>
      </div>
    </div>
  );
}

function RenameField({ session, c, item }: { session: SessionFrame; c: ConnectionPart; item: RecentSession }) {
  const ref = useRef<HTMLInputElement>(null);
  const cancelled = useRef(false);
  useEffect(() => ref.current?.focus(), []);
  const finish = () => {
    if (!cancelled.current) session.updateRecents((list) => renameRecent(list, item.id, c.renameText));
    c.setRenameId(null);
  };
  return (
    <input
      ref={ref}
      className="field"
      value={c.renameText}
      placeholder="Name this PC"
      onChange={(e) => c.setRenameText(e.target.value)}
      onBlur={finish}
      onKeyDown={(e) => {
        if (e.key === "Enter") ref.current?.blur();
        if (e.key === "Escape") {
          cancelled.current = true;
          c.setRenameId(null);
        }
      }}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      style={{ padding: "4px 8px", fontSize: 13 }}
    />
  );
}

export const RecentSessionsCard = memo(function RecentSessionsCard({ session, c }: { session: SessionFrame; c: ConnectionPart }) {
  const { recents, connStatus } = session;
  if (recents.length === 0 || connStatus === "connected" || connStatus === "connecting") return null;
  return (
    <section style={{ marginTop: 24 }}>
      <div className="section-label">Recent sessions</div>
      <div
        style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(178px, 1fr))", gap: 13, marginTop: 10 }}
      >
        {recents.map((item) => (
          <RecentCard key={item.id} session={session} c={c} item={item} />
        ))}
      </div>
    </section>
  );
});

/** The viewer part of the remote-desktop card; the wake row and device list come from the hosting side. */
export function ViewerSection({ session, c, networkList }: { session: SessionFrame; c: ConnectionPart; networkList?: ReactNode }) {
  const { connStatus, connMode, relayAddr } = session;
  const idle = connStatus === "idle";
  const connected = connStatus === "connected";
  const connecting = connStatus === "connecting";
  const statusText = session.statusText;
  const click = () => {
    if (connStatus === "idle" || connStatus === "disconnected" || connStatus === "error") {
      c.connection.clearRecentsTarget();
      void c.connection.connectWithParams({
        mode: connMode,
        address: c.directAddress,
        hostId: c.hostIdField,
        relayAddr,
        pin: c.pinField,
      });
    } else {
      c.connection.disconnect();
    }
  };
  return (
    <div>
      <p>Connect to a remote host and view/control their screen.</p>
      {networkList}
      <div style={{ display: "flex", gap: 8, flexWrap: "wrap", alignItems: "center", marginTop: 10 }}>
        {connMode === "internet" ? (
          <input
            value={c.hostIdField}
            onChange={(e) => c.setHostIdField(e.target.value.trim())}
            placeholder="Host Pellox ID"
            aria-label="Host Pellox ID"
            disabled={!idle}
            style={{ fontFamily: "monospace", letterSpacing: "0.15em", width: 200 }}
          />
        ) : (
          <input
            value={c.directAddress}
            onChange={(e) => c.setDirectAddress(e.target.value)}
            placeholder="127.0.0.1:7878 or 192.168.1.42:7878"
            aria-label="Host address"
            disabled={!idle}
            style={{ fontFamily: "monospace", width: 220 }}
          />
        )}
        <input
          value={c.pinField}
          onChange={(e) => c.setPinField(e.target.value.trim())}
          placeholder="PIN"
          aria-label="PIN"
          disabled={!idle}
          style={{ width: 90 }}
        />
        <button
          type="button"
          onClick={click}
          disabled={connecting}
          style={{
            background: connected ? "#ff4757" : "var(--accent-grad)",
            color: "#fff",
            opacity: connecting ? 0.6 : 1,
          }}
        >
          {connected ? "Disconnect" : connecting ? "Connecting..." : "Connect as Viewer"}
        </button>
      </div>
      {statusText !== "" && (
        <div
          style={{
            marginTop: 8,
            color: connStatus === "error" ? "var(--danger)" : connected ? "var(--accent)" : "var(--muted)",
          }}
        >
          {statusText}
        </div>
      )}
      {connected && <div>● You are now viewing and can control the remote machine.</div>}
    </div>
  );
}

export const SessionPill = memo(function SessionPill({ session, c }: { session: SessionFrame; c: ConnectionPart }) {
  const { pageRole, connStatus, view } = session;
  if (pageRole !== "viewer" || connStatus === "idle") return null;
  const active = view === "session";
  // Two buttons side by side in one rounded shape: a button inside a button is reachable by neither keyboard nor reader.
  const plain = { border: "none", background: "transparent", color: "inherit", padding: 0 } as const;
  return (
    <span
      style={{
        display: "inline-flex",
        alignItems: "center",
        gap: 6,
        borderRadius: 999,
        padding: "5px 8px 5px 12px",
        border: "1px solid var(--border)",
        background: active ? "var(--accent-grad)" : "var(--panel-2)",
        color: active ? "#fff" : undefined,
      }}
    >
      <button
        type="button"
        title="Your remote connection"
        onClick={() => session.setView("session")}
        style={{ ...plain, display: "inline-flex", alignItems: "center", gap: 6 }}
      >
        <Monitor size={14} />
        <span style={{ maxWidth: 160, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
          {sessionLabel(session.recents, c.hostIdField)}
        </span>
      </button>
      <button
        type="button"
        title="Disconnect"
        aria-label="Disconnect"
        onClick={() => {
          c.connection.disconnect();
          session.setView("home");
        }}
        style={{ ...plain, borderRadius: 999, width: 18, height: 18, display: "inline-grid", placeItems: "center", fontSize: 10 }}
      >
        ✕
      </button>
    </span>
  );
});
