// The Directory tab: sign-in, organization creation and joining; the
// organization's devices; an admin's tools. Service texts are shown as text.
import { Eye, EyeOff, Plus, RefreshCw, Star } from "lucide-react";
import type { CSSProperties, ReactNode } from "react";
import { useBridge } from "../bridge";
import type { DirectoryDevice } from "./client";
import { NEW_GROUP_CHOICE, groupChoices, groupOf, initialOf, isOnline, lastSeenText, orderDevices } from "./devices";
import { useOrgDirectory, type FormMode, type OrgDirectory, type OrgDirectoryProps } from "./useOrgDirectory";

const GREEN = "#39d353";
const RED = "#ff6b6b";
const YELLOW = "#f5c518";
const row: CSSProperties = { display: "flex", alignItems: "center", gap: 8, flexWrap: "wrap" };
const box: CSSProperties = {
  marginTop: 14,
  padding: 14,
  background: "var(--panel-2)",
  border: "1px solid var(--border)",
  borderRadius: "var(--radius)",
};

function Field(props: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  type?: string;
  placeholder?: string;
  style?: CSSProperties;
}) {
  return (
    <input
      className="field"
      aria-label={props.label}
      placeholder={props.placeholder ?? props.label}
      type={props.type ?? "text"}
      value={props.value}
      onChange={(e) => props.onChange(e.target.value)}
      style={{ marginTop: 8, ...props.style }}
    />
  );
}

function EnrolledView({ d }: { d: OrgDirectory }) {
  const e = d.enrollment;
  if (!e) return null;
  return (
    <div>
      <div style={{ fontWeight: 700, marginTop: 10 }}>{`🏢 You're part of ${e.org_name}`}</div>
      {e.status === "pending" ? (
        <div style={{ color: YELLOW, marginTop: 6 }}>⏳ Waiting for an admin to approve this PC…</div>
      ) : (
        <div style={{ color: GREEN, marginTop: 6 }}>✓ Active — this PC is in the organization directory.</div>
      )}
      <div style={{ color: "var(--muted)", fontSize: 13, marginTop: 6 }}>
        An admin in this organization can see and connect to this PC.
      </div>
      <button type="button" className="ghost-btn" style={{ marginTop: 10 }} onClick={() => void d.leaveOrg()}>
        Leave organization
      </button>
    </div>
  );
}

function AdminBox({ d }: { d: OrgDirectory }) {
  if (!d.org) {
    return (
      <div style={box}>
        {d.adminError === "" ? (
          "Loading org admin tools…"
        ) : (
          <span style={{ color: RED }}>
            {`⚠ Couldn't load org admin tools: ${d.adminError} — make sure the LATEST pellox-server build AND migrate_org.sql are deployed, then sign out and back in.`}
          </span>
        )}
      </div>
    );
  }
  const { org } = d;
  const code = typeof org.join_code === "string" ? org.join_code : "";
  return (
    <div style={box} data-testid="admin-box">
      <div style={{ fontWeight: 800 }}>{`👑 Admin · ${org.org_name}`}</div>
      <div style={{ ...row, marginTop: 10 }}>
        <span>Invite code:</span>
        <span data-testid="invite-code" style={{ fontSize: 20, fontWeight: 800, letterSpacing: 2, fontFamily: "monospace" }}>
          {code === "" ? "—" : code}
        </span>
        {code !== "" && (
          <button
            type="button"
            className="ghost-btn"
            onClick={() => {
              try {
                navigator.clipboard.writeText(code).catch(() => undefined);
              } catch {
                // no clipboard: nothing copied
              }
            }}
          >
            Copy
          </button>
        )}
        <button
          type="button"
          className="ghost-btn"
          title="Generate a new code (invalidates the old one)"
          onClick={() => void d.newInviteCode()}
        >
          ↻ New code
        </button>
      </div>
      <div style={{ fontSize: 12, color: "var(--muted)", marginTop: 4 }}>
        {'Share it so others can "Join with code".'}
      </div>
      <div style={{ ...row, marginTop: 10 }}>
        <span>Admin password:</span>
        <input
          className="field"
          type="password"
          aria-label="Admin password"
          placeholder={org.admin_password_set ? "•••••• (set — type to change)" : "set an org admin password"}
          value={d.adminPwField}
          onChange={(e) => d.setAdminPwField(e.target.value)}
          style={{ flex: 1, width: "auto", minWidth: 160 }}
        />
        <button
          type="button"
          className="ghost-btn"
          disabled={d.busy || d.adminPwField === ""}
          onClick={() => void d.saveAdminPassword()}
        >
          Save
        </button>
      </div>
      {d.pending.length > 0 && (
        <div style={{ marginTop: 12 }}>
          <div style={{ fontWeight: 700 }}>{`Pending requests (${d.pending.length})`}</div>
          {d.pending.map((p) => (
            <div key={p.id} className="device-row" data-testid="pending-row">
              <span style={{ flex: 1 }}>{p.name}</span>
              <span style={{ fontFamily: "monospace" }}>{p.pellox_id}</span>
              <button type="button" className="ghost-btn" onClick={() => void d.approve(p)}>
                Approve
              </button>
              <button type="button" className="ghost-btn" onClick={() => void d.remove(p.id)}>
                Deny
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function DeviceRow({ d, dev, now, choices }: { d: OrgDirectory; dev: DirectoryDevice; now: number; choices: string[] }) {
  const online = isOnline(dev, now);
  const me = dev.pellox_id === d.myPelloxId && d.myPelloxId !== "";
  const fav = d.favorites.has(dev.id);
  const owner = d.session !== null && dev.owner_user_id !== null && dev.owner_user_id === d.session.user_id;
  const visible = dev.visibility === "visible";
  return (
    <div className="device-row" data-testid="device-row">
      <div
        style={{
          position: "relative",
          width: 36,
          height: 36,
          flex: "none",
          borderRadius: 9,
          background: "var(--panel-3)",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          fontWeight: 800,
        }}
      >
        {initialOf(dev)}
        <span
          data-testid="online-dot"
          className={online ? "pulse-dot" : undefined}
          title={online ? "Online" : "Offline"}
          style={{
            position: "absolute",
            right: -2,
            bottom: -2,
            width: 10,
            height: 10,
            borderRadius: "50%",
            background: online ? GREEN : "var(--muted-2)",
          }}
        />
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontWeight: 700 }} data-testid="device-name">
          {dev.visibility === "invisible" ? `${dev.name} (hidden)` : dev.name}
        </div>
        <div style={{ fontSize: 12, color: "var(--muted)" }} data-testid="device-line">
          {`${dev.pellox_id}${me ? " · you" : ""} · `}
          {online ? <span style={{ color: GREEN }}>Online</span> : lastSeenText(dev, now)}
        </div>
      </div>
      <button type="button" className="ghost-btn" title="Favorite" aria-pressed={fav} onClick={() => void d.toggleFavorite(dev)}>
        <Star size={14} fill={fav ? YELLOW : "none"} color={fav ? YELLOW : "currentColor"} />
      </button>
      {owner && (
        <button
          type="button"
          className="ghost-btn"
          title="Toggle directory visibility"
          onClick={() => void d.toggleVisibility(dev)}
        >
          {visible ? <EyeOff size={14} /> : <Eye size={14} />} {visible ? "Hide" : "Show"}
        </button>
      )}
      {d.isAdmin && (
        <>
          <select
            title="Set this device's group"
            value={groupOf(dev)}
            onChange={(e) => void d.setGroup(dev, e.target.value)}
          >
            <option value="">Ungrouped</option>
            {choices.map((g) => (
              <option key={g} value={g}>
                {g}
              </option>
            ))}
            <option value={NEW_GROUP_CHOICE}>{NEW_GROUP_CHOICE}</option>
          </select>
          <button
            type="button"
            className="ghost-btn"
            title="Remove this device from the organization"
            onClick={() => void d.remove(dev.id)}
          >
            Remove
          </button>
        </>
      )}
      <button
        type="button"
        className="ghost-btn"
        title={online ? "Online" : "Last seen offline — connection may fail if the host isn't running"}
        onClick={() => d.connect(dev)}
      >
        Connect
      </button>
    </div>
  );
}

function SignedInView({ d }: { d: OrgDirectory }) {
  const now = Date.now();
  const ordered = orderDevices(d.devices, d.favorites, now);
  const choices = groupChoices(d.devices);
  const items: ReactNode[] = [];
  let lastGroup: string | null = null;
  for (const dev of ordered) {
    const g = groupOf(dev);
    if (g !== lastGroup) {
      items.push(
        <div key={`group:${g}`} className="section-label" style={{ marginTop: 14 }} data-testid="group-heading">
          {g === "" ? "Ungrouped" : g}
        </div>,
      );
      lastGroup = g;
    }
    items.push(<DeviceRow key={dev.id} d={d} dev={dev} now={now} choices={choices} />);
  }
  return (
    <div>
      <div style={{ ...row, marginTop: 12 }}>
        <Field label="Name this PC" value={d.pcNameField} onChange={d.setPcNameField} style={{ flex: 1, width: "auto", marginTop: 0 }} />
        <button
          type="button"
          className="ghost-btn"
          disabled={d.busy || d.myPelloxId === ""}
          title={d.myPelloxId !== "" ? d.myPelloxId : "Pellox ID unavailable"}
          onClick={() => void d.registerPc()}
        >
          <Plus size={14} /> Register this PC
        </button>
        <button type="button" className="ghost-btn" disabled={d.busy} onClick={d.refresh}>
          <RefreshCw size={14} /> Refresh
        </button>
      </div>
      {d.isAdmin && <AdminBox d={d} />}
      {d.devices.length === 0 ? (
        <div style={{ textAlign: "center", marginTop: 24, color: "var(--muted)" }}>
          <div style={{ fontSize: 28 }}>🖥️</div>
          <div style={{ fontWeight: 700 }}>No devices yet</div>
          <div style={{ fontSize: 13 }}>Register this PC above, or ask a teammate to add theirs.</div>
        </div>
      ) : (
        <div>{items}</div>
      )}
    </div>
  );
}

const HEADINGS: Record<FormMode, string> = {
  login: "Sign in to your organization",
  signup: "Create your organization",
  join: "Join an organization",
};
const MODES: [FormMode, string][] = [
  ["login", "Sign in"],
  ["signup", "Create org"],
  ["join", "Join with code"],
];

function Forms({ d, baseUrl, onBaseUrlChange }: { d: OrgDirectory; baseUrl: string; onBaseUrlChange: (u: string) => void }) {
  const signup = d.mode === "signup";
  // Enter in a field submits the form; these are the same conditions that disable its button.
  const joinBlocked = d.busy || d.inviteCode.trim() === "";
  const signInBlocked = d.busy || d.email === "" || d.password === "" || (signup && d.orgName.trim() === "");
  return (
    <div>
      <h3 style={{ marginTop: 12 }}>{HEADINGS[d.mode]}</h3>
      <label style={{ display: "block", fontSize: 12, fontWeight: 700, color: "var(--muted)" }}>
        Directory server
        <input
          className="field"
          value={baseUrl}
          onChange={(e) => onBaseUrlChange(e.target.value.trim())}
          style={{ marginTop: 4 }}
        />
      </label>
      <div style={{ fontSize: 12, marginTop: 4 }} data-testid="server-check">
        {d.reachable === "unknown" && <span style={{ color: "var(--muted)" }}>Checking server…</span>}
        {d.reachable === "yes" && <span style={{ color: GREEN }}>● Directory server reachable</span>}
        {d.reachable === "no" && <span style={{ color: RED }}>● Can't reach the directory server — is it running?</span>}
      </div>
      <div style={{ ...row, marginTop: 12 }}>
        {MODES.map(([m, label]) => (
          <button
            key={m}
            type="button"
            className={d.mode === m ? "btn-primary" : "ghost-btn"}
            aria-pressed={d.mode === m}
            style={d.mode === m ? { padding: "6px 14px", fontSize: 12 } : undefined}
            onClick={() => d.setMode(m)}
          >
            {label}
          </button>
        ))}
      </div>
      {d.mode === "join" ? (
        <form
          style={{ marginTop: 10 }}
          onSubmit={(e) => {
            e.preventDefault();
            if (!joinBlocked) void d.joinWithCode();
          }}
        >
          <div style={{ fontSize: 13, color: "var(--muted)" }}>
            Enter the code an admin shared with you — this PC will request to join their organization.
          </div>
          <Field
            label="Organization code"
            placeholder="Organization code (e.g. Q5WN8TRE)"
            value={d.inviteCode}
            onChange={(v) => d.setInviteCode(v.toUpperCase())}
          />
          <Field label="Name this PC" value={d.pcNameField} onChange={d.setPcNameField} />
          <button type="submit" className="btn-primary" style={{ marginTop: 12 }} disabled={joinBlocked}>
            {d.busy ? "…" : "Request to join"}
          </button>
        </form>
      ) : (
        <form
          style={{ marginTop: 10 }}
          onSubmit={(e) => {
            e.preventDefault();
            if (!signInBlocked) void (signup ? d.createOrg() : d.signIn());
          }}
        >
          {signup && (
            <>
              <Field label="Organization name" value={d.orgName} onChange={d.setOrgName} />
              <Field label="Your name" value={d.yourName} onChange={d.setYourName} />
            </>
          )}
          <Field label="Email" value={d.email} onChange={(v) => d.setEmail(v.trim())} />
          <Field label="Password" type="password" value={d.password} onChange={d.setPassword} />
          <button type="submit" className="btn-primary" style={{ marginTop: 12 }} disabled={signInBlocked}>
            {d.busy ? "…" : signup ? "Create & sign in" : "Sign in"}
          </button>
        </form>
      )}
    </div>
  );
}

export function OrgDirectoryPanel(props: OrgDirectoryProps) {
  const bridge = useBridge();
  const d = useOrgDirectory(bridge, props);
  const { session } = d;
  return (
    <div className="card fade-in" style={{ marginTop: 18 }}>
      <div style={{ ...row, justifyContent: "space-between" }}>
        <div style={{ fontSize: 15, fontWeight: 800 }}>🏢 Organization directory</div>
        {session && (
          <div style={row}>
            <span style={{ fontSize: 12, color: "var(--muted)" }}>{`${session.display_name} · ${session.role}`}</span>
            <button type="button" className="ghost-btn" onClick={d.signOut}>
              Sign out
            </button>
          </div>
        )}
      </div>
      {!session && d.enrollment ? (
        <EnrolledView d={d} />
      ) : session ? (
        <SignedInView d={d} />
      ) : (
        <Forms d={d} baseUrl={props.baseUrl} onBaseUrlChange={props.onBaseUrlChange} />
      )}
      {d.error !== "" && <div style={{ color: RED, marginTop: 12 }} data-testid="directory-error">{d.error}</div>}
    </div>
  );
}
