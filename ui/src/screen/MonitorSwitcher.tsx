import { memo } from "react";
import type { ScreenPart } from "./parts";
import { monitorLabel } from "./remoteScreen";

/** Shown only when the host has more than one monitor; switching needs no control. */
export const MonitorSwitcher = memo(function MonitorSwitcher({ remote }: { remote: ScreenPart }) {
  const { remoteMonitors, selectedRemoteMonitor } = remote.state;
  if (remoteMonitors.length <= 1) return null;
  return (
    <div style={{ display: "flex", gap: 6, flexWrap: "wrap", alignItems: "center", marginBottom: 8 }}>
      <span>Monitor:</span>
      {remoteMonitors.map((m, i) => {
        const on = m.id === selectedRemoteMonitor;
        return (
          <button
            key={m.id}
            type="button"
            onClick={() => void remote.screen.switchMonitor(m.id)}
            style={on ? { background: "var(--accent)", color: "#000" } : undefined}
          >
            {monitorLabel(m, i)}
          </button>
        );
      })}
    </div>
  );
});
