import type { ConnStatus } from "./useHosting";
import type { DiscoveredDevice } from "../commands";
import { othersOnNetwork } from "./NetworkDevicesCard";

interface Props {
  wolMac: string;
  onWolMacChange: (mac: string) => void;
  onWake: (mac: string) => void;
  devices: readonly DiscoveredDevice[];
  ownId: string;
  connStatus: ConnStatus;
  onSelect: (device: DiscoveredDevice) => void;
}

export function ViewerNetworkBox({ wolMac, onWolMacChange, onWake, devices, ownId, connStatus, onSelect }: Props) {
  const others = othersOnNetwork(devices, ownId);
  return (
    <>
      <div style={{ display: "flex", alignItems: "center", gap: 8, flexWrap: "wrap", marginTop: 12 }}>
        <span style={{ fontSize: 13 }}>💤 Wake a sleeping PC:</span>
        <input
          value={wolMac}
          placeholder="AA:BB:CC:DD:EE:FF"
          aria-label="MAC address of the PC to wake"
          style={{ width: 190, fontFamily: "monospace" }}
          onChange={(e) => onWolMacChange(e.target.value)}
        />
        <button disabled={wolMac === ""} onClick={() => onWake(wolMac)}>
          Wake
        </button>
      </div>
      {others.length > 0 && (
        <div style={{ marginTop: 12, padding: 12, border: "1px solid var(--border)", borderRadius: "var(--radius)" }}>
          <div className="section-label">Devices on your network</div>
          {others.map((d) => (
            <div key={d.id} className="device-row">
              <span style={{ flex: 1 }}>
                {d.password_protected ? "🔒 " : ""}
                {d.name} <small style={{ color: "var(--muted)" }}>{d.ip}</small>
              </span>
              <button className="ghost-btn" disabled={connStatus !== "idle"} onClick={() => onSelect(d)}>
                Select
              </button>
            </div>
          ))}
        </div>
      )}
    </>
  );
}
