// Under the stage for a connected viewer: monitors, actions, quality, the speed
// test and the on-screen keyboard; plus the control switch of the card.

import type { CSSProperties } from "react";
import { MonitorSwitcher } from "../screen/MonitorSwitcher";
import type { ViewerApi } from "../viewer/useViewer";
import { KEYBOARD_ROWS, KEY_COMBOS } from "./keys";
import { QUALITY_PRESETS, presetTitle } from "./presets";

const accent = (on: boolean): CSSProperties | undefined =>
  on ? { background: "var(--accent)", color: "#000" } : undefined;

/** The card's control switch with its "● CONTROLLING" mark. */
export function ControlSwitch({ v }: { v: ViewerApi }) {
  return (
    <span style={{ display: "inline-flex", gap: 8, alignItems: "center" }}>
      <button
        type="button"
        onClick={v.toggleControl}
        style={v.controlEnabled ? { background: "#ff9f43", color: "#000" } : undefined}
      >
        {v.controlEnabled ? "Disable Control" : "Enable Control"}
      </button>
      {v.controlEnabled && <span style={{ color: "#ff9f43" }}>● CONTROLLING</span>}
    </span>
  );
}

export function SpeedTestPanel({ v }: { v: ViewerApi }) {
  const results = v.speedTestResults;
  if (!v.speedTestRunning && results.length === 0 && v.speedTestStatus === "") return null;
  return (
    <div style={{ marginTop: 10, padding: 12, background: "var(--panel-2)", borderRadius: 10 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <b>🔬 Connection speed test</b>
        {v.speedTestRunning && (
          <span
            className="pellox-spin"
            style={{ width: 14, height: 14, borderRadius: "50%", border: "2px solid var(--border)", borderTopColor: "var(--accent)", display: "inline-block" }}
          />
        )}
        <span>{v.speedTestStatus}</span>
        {!v.speedTestRunning && results.length > 0 && (
          <button
            type="button"
            onClick={() => {
              v.setSpeedTestResults([]);
              v.setSpeedTestStatus("");
            }}
          >
            Clear
          </button>
        )}
      </div>
      {results.length > 0 && (
        <table style={{ width: "100%", marginTop: 8, borderCollapse: "collapse" }}>
          <thead>
            <tr>
              <th style={{ textAlign: "left" }}>#</th>
              <th style={{ textAlign: "left" }}>Setting</th>
              <th style={{ textAlign: "right" }}>FPS</th>
              <th style={{ textAlign: "right" }}>Bandwidth</th>
              <th style={{ textAlign: "right" }}>Latency</th>
            </tr>
          </thead>
          <tbody>
            {results.map((r, i) => (
              <tr key={r.label} style={i === 0 ? { background: "rgba(57,211,83,0.12)" } : undefined}>
                <td>{i === 0 ? "★" : i + 1}</td>
                <td>{r.label}</td>
                <td style={{ textAlign: "right", ...(i === 0 ? { fontWeight: 700, color: "#39d353" } : {}) }}>{r.fps}</td>
                <td style={{ textAlign: "right" }}>{`${r.kbps} KB/s`}</td>
                <td style={{ textAlign: "right" }}>{`${r.latency} ms`}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

export function OnScreenKeyboard({ v }: { v: ViewerApi }) {
  return (
    <div style={{ marginTop: 10, background: "var(--panel-2)", padding: 8, userSelect: "none", borderRadius: 10 }}>
      {KEYBOARD_ROWS.map((row, r) => (
        <div key={r} style={{ display: "flex", gap: 4, marginBottom: 4 }}>
          {row.map((key) => {
            const mod = key.mod;
            const on = mod !== undefined && v.sticky[mod];
            return (
              <button
                key={key.code}
                type="button"
                onClick={() => (mod ? v.toggleStickyModifier(mod, key.code) : v.tapKey(key.code))}
                style={{ flex: key.width ?? 1, padding: "10px 0", fontSize: 13, ...accent(on) }}
              >
                {key.label}
              </button>
            );
          })}
        </div>
      ))}
    </div>
  );
}

export function ControlBlock({ v }: { v: ViewerApi }) {
  return (
    <div style={{ marginTop: 10 }}>
      <MonitorSwitcher v={v} />
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap", alignItems: "center" }}>
        <span>Actions:</span>
        {KEY_COMBOS.map((c) => (
          <button key={c.label} type="button" title={c.note ?? c.label} onClick={() => void v.sender.sendCombo(c.codes)}>
            {c.label}
          </button>
        ))}
        <button type="button" style={accent(v.keyboardOpen)} onClick={() => v.setKeyboardOpen(!v.keyboardOpen)}>
          ⌨ Keyboard
        </button>
        <button type="button" style={accent(v.fullscreenOn)} onClick={v.toggleFullscreen}>
          {"⛶ "}
          {v.fullscreenOn ? "Exit Fullscreen" : "Fullscreen"}
        </button>
        <button
          type="button"
          title="Measure the best resolution/quality for this connection and save a report"
          disabled={v.speedTestRunning}
          style={accent(v.speedTestRunning)}
          onClick={() => void v.startSpeedTest()}
        >
          {v.speedTestRunning ? "🔬 Testing…" : "🔬 Speed test"}
        </button>
      </div>
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap", alignItems: "center", marginTop: 8 }}>
        <span>Quality:</span>
        {QUALITY_PRESETS.map((p) => {
          const on = v.app.qualityPreset === p.key;
          return (
            <button
              key={p.key}
              type="button"
              title={presetTitle(p.key)}
              style={on ? { ...accent(true), fontWeight: 700 } : undefined}
              onClick={() => v.applyQualityPreset(p.key)}
            >
              {p.label}
            </button>
          );
        })}
      </div>
      <SpeedTestPanel v={v} />
      {v.keyboardOpen && <OnScreenKeyboard v={v} />}
    </div>
  );
}

/** Under the stage of a connected viewer: the control block and the session line. */
export function ConnectedViewerBlock({ v }: { v: ViewerApi }) {
  return (
    <>
      <ControlBlock v={v} />
      <div style={{ color: "#ff9f43", fontSize: 11, marginTop: 10 }}>
        ● REMOTE SESSION
        {v.controlEnabled && " · Controlling"}
      </div>
    </>
  );
}
