// Under the stage for a connected viewer: monitors, actions, quality, the speed
// test and the on-screen keyboard; plus the control switch of the card.

import { memo, type CSSProperties, type ReactNode } from "react";
import { barButton, type SessionFrame, type StageChrome } from "../shared/viewerParts";
import { KEYBOARD_ROWS, KEY_COMBOS } from "./keys";
import type { SpeedTest, ViewerInput } from "./parts";
import { QUALITY_PRESETS, presetTitle } from "./presets";

const accent = (on: boolean): CSSProperties | undefined =>
  on ? { background: "var(--accent)", color: "#000" } : undefined;

/** The card's control switch with its "● CONTROLLING" mark. */
export const ControlSwitch = memo(function ControlSwitch({ input }: { input: ViewerInput }) {
  return (
    <span style={{ display: "inline-flex", gap: 8, alignItems: "center" }}>
      <button
        type="button"
        onClick={input.toggleControl}
        style={input.controlEnabled ? { background: "#ff9f43", color: "#000" } : undefined}
      >
        {input.controlEnabled ? "Disable Control" : "Enable Control"}
      </button>
      {input.controlEnabled && <span style={{ color: "#ff9f43" }}>● CONTROLLING</span>}
    </span>
  );
});

/** The input's buttons in the session's menu bar. */
export const SessionBarInput = memo(function SessionBarInput({ input }: { input: ViewerInput }) {
  return (
    <>
      <button
        type="button"
        style={barButton(input.controlEnabled)}
        title={
          input.controlEnabled ? "You are controlling — click to switch to view-only" : "View only — click to take control"
        }
        onClick={input.toggleControl}
      >
        {input.controlEnabled ? "🖱 Controlling" : "👁 View only"}
      </button>
      {KEY_COMBOS.slice(0, 3).map((c) => (
        <button
          key={c.label}
          type="button"
          style={barButton(false)}
          title={c.note ?? c.label}
          onClick={() => input.sendCombo(c.codes)}
        >
          {c.label}
        </button>
      ))}
      <button
        type="button"
        style={barButton(input.keyboardOpen)}
        title="On-screen keyboard"
        onClick={() => input.setKeyboardOpen(!input.keyboardOpen)}
      >
        ⌨
      </button>
    </>
  );
});

export const SpeedTestPanel = memo(function SpeedTestPanel({ speedTest }: { speedTest: SpeedTest }) {
  const results = speedTest.results;
  if (!speedTest.running && results.length === 0 && speedTest.status === "") return null;
  return (
    <div style={{ marginTop: 10, padding: 12, background: "var(--panel-2)", borderRadius: 10 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <b>🔬 Connection speed test</b>
        {speedTest.running && (
          <span
            className="pellox-spin"
            style={{ width: 14, height: 14, borderRadius: "50%", border: "2px solid var(--border)", borderTopColor: "var(--accent)", display: "inline-block" }}
          />
        )}
        <span>{speedTest.status}</span>
        {!speedTest.running && results.length > 0 && (
          <button
            type="button"
            onClick={() => {
              speedTest.setResults([]);
              speedTest.setStatus("");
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
});

export const OnScreenKeyboard = memo(function OnScreenKeyboard({ input }: { input: ViewerInput }) {
  return (
    <div style={{ marginTop: 10, background: "var(--panel-2)", padding: 8, userSelect: "none", borderRadius: 10 }}>
      {KEYBOARD_ROWS.map((row, r) => (
        <div key={r} style={{ display: "flex", gap: 4, marginBottom: 4 }}>
          {row.map((key) => {
            const mod = key.mod;
            const on = mod !== undefined && input.sticky[mod];
            return (
              <button
                key={key.code}
                type="button"
                onClick={() => (mod ? input.toggleStickyModifier(mod, key.code) : input.tapKey(key.code))}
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
});

interface ControlBlockProps {
  session: SessionFrame;
  chrome: StageChrome;
  input: ViewerInput;
  speedTest: SpeedTest;
  /** The remote screen's monitor switcher. */
  monitors: ReactNode;
}

export function ControlBlock({ session, chrome, input, speedTest, monitors }: ControlBlockProps) {
  return (
    <div style={{ marginTop: 10 }}>
      {monitors}
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap", alignItems: "center" }}>
        <span>Actions:</span>
        {KEY_COMBOS.map((c) => (
          <button key={c.label} type="button" title={c.note ?? c.label} onClick={() => input.sendCombo(c.codes)}>
            {c.label}
          </button>
        ))}
        <button type="button" style={accent(input.keyboardOpen)} onClick={() => input.setKeyboardOpen(!input.keyboardOpen)}>
          ⌨ Keyboard
        </button>
        <button type="button" style={accent(chrome.fullscreenOn)} onClick={chrome.toggleFullscreen}>
          {"⛶ "}
          {chrome.fullscreenOn ? "Exit Fullscreen" : "Fullscreen"}
        </button>
        <button
          type="button"
          title="Measure the best resolution/quality for this connection and save a report"
          disabled={speedTest.running}
          style={accent(speedTest.running)}
          onClick={() => void speedTest.start()}
        >
          {speedTest.running ? "🔬 Testing…" : "🔬 Speed test"}
        </button>
      </div>
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap", alignItems: "center", marginTop: 8 }}>
        <span>Quality:</span>
        {QUALITY_PRESETS.map((p) => {
          const on = session.qualityPreset === p.key;
          return (
            <button
              key={p.key}
              type="button"
              title={presetTitle(p.key)}
              style={on ? { ...accent(true), fontWeight: 700 } : undefined}
              onClick={() => session.applyQualityPreset(p.key)}
            >
              {p.label}
            </button>
          );
        })}
      </div>
      <SpeedTestPanel speedTest={speedTest} />
      {input.keyboardOpen && <OnScreenKeyboard input={input} />}
    </div>
  );
}

/** Under the stage of a connected viewer: the control block and the session line. */
export const ConnectedViewerBlock = memo(function ConnectedViewerBlock(props: ControlBlockProps) {
  return (
    <>
      <ControlBlock {...props} />
      <div style={{ color: "#ff9f43", fontSize: 11, marginTop: 10 }}>
        ● REMOTE SESSION
        {props.input.controlEnabled && " · Controlling"}
      </div>
    </>
  );
});
