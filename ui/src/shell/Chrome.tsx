// The frame around the regions: toasts, header, tabs, banner, log card, About and footer.
import { Eye, Info, Monitor, Moon, Settings as SettingsIcon, Sun } from "lucide-react";
import type { ReactNode } from "react";
import { BUILD_LABEL } from "../config";
import type { ConnStatus, PageRole } from "../shared/ports";
import { HeroArt } from "../look/HeroArt";
import { LogoMark } from "../look/LogoMark";
import type { UpdateInfo } from "../commands";
import type { Theme } from "../settings";
import type { CopyFeedback } from "../shared/useCopyFeedback";

export type Tab = "home" | "directory" | "tools" | "about";
export type View = "home" | "session";

export function UpdateToast(props: {
  info: UpdateInfo;
  installing: boolean;
  progress: string;
  onInstall: () => void;
  onLater: () => void;
}) {
  const { info, installing, progress } = props;
  return (
    <div
      role="status"
      style={{
        position: "fixed",
        left: 20,
        bottom: 20,
        zIndex: 95,
        maxWidth: 340,
        background: "var(--panel)",
        border: "1px solid var(--accent)",
        borderRadius: "var(--radius-lg)",
        boxShadow: "var(--shadow-lg)",
        padding: 16,
      }}
    >
      <div style={{ display: "flex", gap: 10 }}>
        <span style={{ fontSize: 22 }}>🚀</span>
        <div>
          <div style={{ fontWeight: 800 }}>Update available</div>
          <div style={{ fontSize: 13, color: "var(--muted)" }}>
            {`Pellox ${info.version} is ready${progress ? ` · ${progress}` : ""}.`}
          </div>
          <div style={{ display: "flex", gap: 8, marginTop: 10 }}>
            <button
              className="btn-primary"
              style={{ padding: "8px 16px", fontSize: 13, opacity: installing ? 0.7 : 1 }}
              disabled={installing}
              onClick={props.onInstall}
            >
              {installing ? "Installing…" : "Install & restart"}
            </button>
            {!installing && (
              <button className="ghost-btn" onClick={props.onLater}>
                Later
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

const BADGES: Record<ConnStatus, { dot: string }> = {
  connected: { dot: "#39d353" },
  connecting: { dot: "#f5c518" },
  error: { dot: "#ff6b6b" },
  idle: { dot: "var(--muted-2)" },
  disconnected: { dot: "var(--muted-2)" },
};

/** Someone is connected to this PC's screen: said whatever else the page is doing. */
export function viewersText(viewers: number): string {
  return `👁 ${viewers} viewer${viewers === 1 ? "" : "s"} connected`;
}

export function statusBadgeText(status: ConnStatus, role: PageRole, viewers = 0): string {
  if (viewers > 0) return viewersText(viewers);
  switch (status) {
    case "connected":
      return role === "host" ? "Hosting" : "Connected";
    case "connecting":
      return "Connecting…";
    case "error":
      return "Error";
    default:
      return "Idle";
  }
}

export function HeaderBar(props: {
  view: View;
  onHome: () => void;
  status: ConnStatus;
  role: PageRole;
  /** Viewers connected to this PC's screen. */
  viewers: number;
  theme: Theme;
  onToggleTheme: () => void;
  /** The viewer's session pill, beside the logo. */
  pill?: ReactNode;
}) {
  const connected = props.status === "connected";
  const viewed = props.viewers > 0;
  return (
    <header
      style={{
        position: "sticky",
        // Opaque from the window's top edge: scrolled content passes under it, never through it.
        top: 0,
        paddingTop: 12,
        paddingBottom: 8,
        background: "var(--bg)",
        zIndex: 200,
        display: "flex",
        flexWrap: "wrap",
        alignItems: "center",
        justifyContent: "space-between",
        gap: 12,
        marginBottom: 10,
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
      <button
        title="Home"
        onClick={props.onHome}
        style={{
          display: "flex",
          alignItems: "center",
          gap: 10,
          textAlign: "left",
          background: props.view === "home" ? "var(--panel-2)" : "transparent",
          border: props.view === "home" ? "1px solid var(--border)" : "1px solid transparent",
        }}
      >
        <LogoMark size={32} />
        <span>
          <span style={{ display: "block", fontWeight: 800, fontSize: 16 }}>Pellox</span>
          <span style={{ display: "block", fontSize: 11.5, color: "var(--muted)", fontWeight: 500 }}>
            Secure remote access <span style={{ color: "var(--muted-2)" }}>· </span>
            {BUILD_LABEL}
          </span>
        </span>
      </button>
      {props.pill}
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
        <span
          className="badge"
          data-testid="status-badge"
          style={{
            color: viewed ? "#ff9f43" : connected ? "var(--accent-bright)" : "var(--muted)",
            borderColor: viewed ? "#ff9f43" : connected ? "var(--accent)" : "var(--border)",
          }}
        >
          <span
            style={{ width: 8, height: 8, borderRadius: "50%", background: viewed ? "#ff9f43" : BADGES[props.status].dot }}
          />
          {statusBadgeText(props.status, props.role, props.viewers)}
        </span>
        <button title="Toggle light / dark theme" onClick={props.onToggleTheme} style={{ display: "grid" }}>
          {props.theme === "dark" ? <Sun size={16} /> : <Moon size={16} />}
        </button>
      </div>
    </header>
  );
}

const TABS: { key: Tab; label: string; icon: ReactNode }[] = [
  { key: "home", label: "Home", icon: <Monitor size={15} /> },
  { key: "directory", label: "Directory", icon: <Eye size={15} /> },
  { key: "tools", label: "Settings", icon: <SettingsIcon size={15} /> },
  { key: "about", label: "About", icon: <Info size={15} /> },
];

export function NavBar({ active, onSelect }: { active: Tab; onSelect: (t: Tab) => void }) {
  return (
    <nav className="navbar">
      {TABS.map((t) => (
        <button
          key={t.key}
          className={t.key === active ? "navtab navtab-active" : "navtab"}
          onClick={() => onSelect(t.key)}
        >
          {t.icon}
          {t.label}
        </button>
      ))}
    </nav>
  );
}

const logBlock = {
  fontFamily: '"JetBrains Mono", "SF Mono", "Cascadia Code", Consolas, monospace',
  fontSize: 11,
  whiteSpace: "pre-wrap",
  maxHeight: 170,
  overflow: "auto",
  margin: "10px 0 0",
} as const;

export function LastRunLogBanner(props: { text: string; copy: CopyFeedback; onDismiss: () => void }) {
  return (
    <div
      style={{
        background: "rgba(245,197,24,0.10)",
        border: "1px solid #f5c518",
        borderRadius: "var(--radius)",
        padding: 14,
        marginBottom: 18,
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 10, flexWrap: "wrap" }}>
        <span>🛟</span>
        <b>Recovered log from your last session</b>
        <span style={{ flex: 1 }} />
        <button className="ghost-btn" onClick={() => props.copy.copy(props.text, "reclog")}>
          {props.copy.copiedKey === "reclog" ? "✓ Copied" : "Copy log"}
        </button>
        <button className="ghost-btn" onClick={props.onDismiss}>
          Dismiss
        </button>
      </div>
      <div style={{ fontSize: 13, marginTop: 6 }}>
        Pellox closed or crashed last time — here&apos;s what it captured right before. Copy it and send it to me.
      </div>
      <pre style={logBlock}>{props.text}</pre>
    </div>
  );
}

export function ErrorToast(props: {
  statusText: string;
  uiLog: readonly string[];
  copy: CopyFeedback;
  onDismiss: () => void;
}) {
  return (
    <div
      role="alert"
      style={{
        position: "fixed",
        bottom: 24,
        left: "50%",
        transform: "translateX(-50%)",
        width: "min(calc(100vw - 32px), 520px)",
        background: "rgba(26,14,16,0.97)",
        border: "1px solid var(--danger)",
        borderRadius: "var(--radius)",
        color: "#fff",
        zIndex: 90,
        padding: 14,
        display: "flex",
        gap: 10,
        alignItems: "flex-start",
      }}
    >
      <span>⚠</span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontWeight: 800 }}>Connection failed</div>
        <div style={{ fontSize: 13, overflowWrap: "anywhere" }}>{props.statusText}</div>
      </div>
      {props.uiLog.length > 0 && (
        <button className="ghost-btn" onClick={() => props.copy.copy(props.uiLog.join("\n"), "errlog")}>
          {props.copy.copiedKey === "errlog" ? "✓ Copied" : "Copy log"}
        </button>
      )}
      <button className="ghost-btn" title="Dismiss" onClick={props.onDismiss}>
        ✕
      </button>
    </div>
  );
}

export function ConnectionLogCard(props: { lines: readonly string[]; copy: CopyFeedback; onClear: () => void }) {
  return (
    <div className="card fade-in" style={{ marginTop: 18 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <b style={{ flex: 1 }}>Connection log</b>
        <button className="ghost-btn" onClick={() => props.copy.copy(props.lines.join("\n"), "connlog")}>
          Copy log
        </button>
        <button className="ghost-btn" onClick={props.onClear}>
          Clear
        </button>
      </div>
      <pre style={logBlock}>{props.lines.join("\n")}</pre>
    </div>
  );
}

export function AboutTab() {
  return (
    <div className="card fade-in">
      <div className="hero">
        <div className="hero-copy">
          <h2 className="hero-title">
            Control any computer,
            <br />
            <span className="acc">from anywhere.</span>
          </h2>
          <p className="hero-sub">Fast, private, end-to-end encrypted remote desktop — free, forever.</p>
          <p>
            Pellox is a free remote-desktop tool. Your screen and every keystroke are end-to-end encrypted (Noise ·
            ChaCha20-Poly1305) — the relay only ever sees scrambled bytes, never your screen. No accounts, no fees, no
            limits.
          </p>
          <div style={{ display: "flex", gap: 8, flexWrap: "wrap" }}>
            <span className="badge">🔒 End-to-end encrypted</span>
            <span className="badge">🌍 Works over the internet</span>
            <span className="badge">∞ Free forever</span>
          </div>
          <p style={{ fontSize: 12.5, color: "var(--muted)" }}>
            Version {BUILD_LABEL} · Made with <span style={{ color: "var(--accent)" }}>♥</span>
          </p>
        </div>
        <HeroArt />
      </div>
    </div>
  );
}

export function FooterNote() {
  return (
    <footer style={{ marginTop: 48, fontSize: 12, color: "var(--muted-2)" }}>
      <b>End-to-end encrypted (Noise) + PIN-authenticated.</b> Use <i>Direct (IP)</i> on a LAN, or <i>Internet (ID)</i>{" "}
      to connect by Pellox ID through a relay with no port forwarding (set the relay&apos;s address in Settings).
      Dirty-rectangle partial frames keep bandwidth low; enable &quot;Control&quot; to forward mouse/keyboard.
    </footer>
  );
}
