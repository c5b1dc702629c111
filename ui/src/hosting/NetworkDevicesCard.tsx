import type { DiscoveredDevice } from "../commands";

interface Props {
  devices: readonly DiscoveredDevice[];
  ownId: string;
  onPick: (device: DiscoveredDevice) => void;
}

export function othersOnNetwork(devices: readonly DiscoveredDevice[], ownId: string): DiscoveredDevice[] {
  return devices.filter((d) => d.id !== ownId);
}

export function NetworkDevicesCard({ devices, ownId, onPick }: Props) {
  const others = othersOnNetwork(devices, ownId);
  if (others.length === 0) return null;
  return (
    <div className="card fade-in" style={{ marginTop: 18 }}>
      <div style={{ fontSize: 15, fontWeight: 800 }}>On your network</div>
      <div style={{ fontSize: 12.5, color: "var(--muted)" }}>Found automatically — click to connect.</div>
      {others.map((d) => (
        <div key={d.id} className="device-row" style={{ cursor: "pointer" }} onClick={() => onPick(d)}>
          <span
            className="pulse-dot"
            style={{ width: 8, height: 8, borderRadius: "50%", background: "#39d353", flex: "none" }}
          />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ fontWeight: 700 }}>{d.name || d.id}</div>
            <div style={{ fontSize: 12, color: "var(--muted)" }}>
              {`${d.id} · ${d.ip}`}
              {d.password_protected ? " · 🔒" : ""}
            </div>
          </div>
          <button
            className="ghost-btn"
            onClick={(e) => {
              e.stopPropagation();
              onPick(d);
            }}
          >
            Connect
          </button>
        </div>
      ))}
    </div>
  );
}
