// The session stage: the remote screen's canvas with the host pointer, the
// statistics badge and the stall notice, and, while immersive, the menu
// button and the slide-down menu bar.

import { useCallback, useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { OnScreenKeyboard } from "../input/ControlBlock";
import { KEY_COMBOS } from "../input/keys";
import type { ViewerApi } from "../viewer/useViewer";
import { statsText, streamBadge } from "./remoteScreen";

const STALL_TEXT =
  "No new frames are arriving — the host may have locked their PC or signed out. The view will resume automatically when they're back. (Seeing the lock / sign-in screen needs Pellox's upcoming always-on service mode.)";

export function CursorOverlay({ control, overlayRef }: { control: boolean; overlayRef: (el: HTMLDivElement | null) => void }) {
  return (
    <div
      ref={overlayRef}
      style={{
        position: "absolute",
        left: 0,
        top: 0,
        width: 24,
        height: 24,
        pointerEvents: "none",
        zIndex: 10,
        opacity: 0,
        transition: "transform 60ms linear, opacity 180ms",
      }}
    >
      <svg width="24" height="24" viewBox="0 0 24 24" style={{ filter: "drop-shadow(0 1px 2px rgba(0,0,0,0.5))" }}>
        <path
          d="M2 1 L2 17 L6.4 12.8 L9.2 19 L11.9 17.8 L9.1 11.7 L15.4 11.7 Z"
          fill="#3b9dff"
          stroke="white"
          strokeWidth={1.3}
          strokeLinejoin="round"
        />
      </svg>
      {control && (
        <span
          style={{
            position: "absolute",
            left: 14,
            top: 18,
            color: "white",
            fontSize: 9,
            fontWeight: 700,
            background: "rgba(59,157,255,0.92)",
            borderRadius: 4,
            padding: "0 3px",
          }}
        >
          host
        </span>
      )}
    </div>
  );
}

export function StallOverlay() {
  return (
    <div
      style={{
        position: "absolute",
        inset: 0,
        zIndex: 20,
        background: "rgba(10,12,16,0.8)",
        backdropFilter: "blur(3px)",
        pointerEvents: "none",
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 10,
        textAlign: "center",
      }}
    >
      <div
        className="pellox-spin"
        style={{
          width: 40,
          height: 40,
          borderRadius: "50%",
          border: "3px solid rgba(255,255,255,0.18)",
          borderTopColor: "var(--accent)",
        }}
      />
      {/* The veil is dark in both themes, so its title stays light. */}
      <div style={{ fontSize: 16, fontWeight: 700, color: "#eef2f8" }}>Host screen paused</div>
      <div style={{ fontSize: 12.5, color: "#c7ccd6", maxWidth: 440 }}>{STALL_TEXT}</div>
    </div>
  );
}

const barButton = (on: boolean, extra: CSSProperties = {}): CSSProperties => ({
  fontSize: 12,
  padding: "6px 10px",
  borderRadius: 6,
  border: "1px solid rgba(255,255,255,0.14)",
  color: on ? "#000" : "#fff",
  background: on ? "var(--accent)" : "rgba(255,255,255,0.07)",
  ...extra,
});

export function ControlSwitchBar({ v }: { v: ViewerApi }) {
  return (
    <button
      type="button"
      style={barButton(v.controlEnabled)}
      title={v.controlEnabled ? "You are controlling — click to switch to view-only" : "View only — click to take control"}
      onClick={v.toggleControl}
    >
      {v.controlEnabled ? "🖱 Controlling" : "👁 View only"}
    </button>
  );
}

function SessionMenuBar({ v, barRef }: { v: ViewerApi; barRef: (el: HTMLDivElement | null) => void }) {
  const top = v.fullscreenOn ? 0 : v.headerBottom + 8;
  const connected = v.app.connStatus === "connected";
  return (
    <div
      ref={barRef}
      data-testid="session-menu-bar"
      style={{
        position: "fixed",
        left: 0,
        right: 0,
        top,
        zIndex: 55,
        background: "rgba(0,0,0,0.94)",
        borderBottom: "1px solid rgba(255,255,255,0.08)",
        backdropFilter: "blur(10px)",
        color: "white",
        display: "flex",
        flexWrap: "wrap",
        alignItems: "center",
        gap: 8,
        padding: "8px 14px",
        transform: v.menuOpen ? "translateY(0)" : "translateY(-130%)",
        transition: "transform 240ms cubic-bezier(0.22,1,0.36,1)",
        pointerEvents: v.menuOpen ? "auto" : "none",
      }}
    >
      <b style={{ color: "var(--accent-bright)" }}>Pellox</b>
      {connected && (
        <span style={{ color: "#9fe8d2", fontFamily: "monospace", fontSize: 12 }}>{statsText(v.screenState.netStats)}</span>
      )}
      <span style={{ flex: 1 }} />
      {v.fullscreenError !== null && (
        <span role="alert" style={{ color: "#ff6b6b", fontSize: 12 }}>
          {v.fullscreenError}
        </span>
      )}
      <ControlSwitchBar v={v} />
      {KEY_COMBOS.slice(0, 3).map((c) => (
        <button
          key={c.label}
          type="button"
          style={barButton(false)}
          title={c.note ?? c.label}
          onClick={() => void v.sender.sendCombo(c.codes)}
        >
          {c.label}
        </button>
      ))}
      <button type="button" style={barButton(v.keyboardOpen)} title="On-screen keyboard" onClick={() => v.setKeyboardOpen(!v.keyboardOpen)}>
        ⌨
      </button>
      <button
        type="button"
        style={barButton(v.app.filePanelOpen)}
        title="Send / receive files"
        onClick={() => v.app.setFilePanelOpen(!v.app.filePanelOpen)}
      >
        📁 Files
      </button>
      <button
        type="button"
        style={barButton(false)}
        title={v.fullscreenOn ? "Exit fullscreen" : "Fill the whole screen"}
        onClick={v.toggleFullscreen}
      >
        {v.fullscreenOn ? "⛶ Exit" : "⛶ Fullscreen"}
      </button>
      <button
        type="button"
        style={barButton(false)}
        title="Back to Home (keeps the session open as a tab)"
        onClick={() => {
          if (document.fullscreenElement) document.exitFullscreen().catch(() => undefined);
          v.app.setView("home");
        }}
      >
        ⤓ Minimize
      </button>
      <button
        type="button"
        style={barButton(false, { background: "#ff4757", color: "white" })}
        title="End this remote session"
        onClick={() => {
          v.connection.disconnect();
          v.app.setView("home");
        }}
      >
        ✕ Disconnect
      </button>
      {/* In the bar, not over it: floating, it covered the bar's own buttons. */}
      <button type="button" style={barButton(true)} title="Hide controls" onClick={() => v.setMenuOpen(false)}>
        ✕ Close
      </button>
    </div>
  );
}

/** Brings the menu bar back; while the bar is open, its own "✕ Close" hides it. */
function MenuButton({ v }: { v: ViewerApi }) {
  const shown = v.menuHot;
  return (
    <button
      type="button"
      title="Show controls"
      onClick={() => v.setMenuOpen(true)}
      style={{
        position: "fixed",
        left: "50%",
        transform: "translateX(-50%)",
        top: v.fullscreenOn ? 10 : v.headerBottom + 12,
        zIndex: 60,
        height: 38,
        borderRadius: 999,
        padding: "0 16px",
        border: "none",
        background: "rgba(0,0,0,0.85)",
        color: "#fff",
        opacity: shown ? 1 : 0,
        pointerEvents: shown ? "auto" : "none",
        transition: "opacity 200ms",
      }}
    >
      ☰ Menu
    </button>
  );
}

/** The remote screen; `children` go over the canvas (the file panel). */
export function SessionStage({ v, children }: { v: ViewerApi; children?: ReactNode }) {
  const { pageRole, connStatus, view } = v.app;
  const viewer = pageRole === "viewer";
  const connected = viewer && connStatus === "connected";
  const overlayEl = useRef<HTMLDivElement | null>(null);
  const { screen, canvasRef, stageRef } = v;

  const attach = useCallback(() => {
    const canvas = canvasRef.current;
    const stage = stageRef.current;
    const overlay = overlayEl.current;
    screen.attachOverlay(canvas && stage && overlay ? { canvas, stage, overlay } : null);
  }, [screen, canvasRef, stageRef]);

  const setCanvas = useCallback(
    (el: HTMLCanvasElement | null) => {
      canvasRef.current = el;
      screen.renderer.attachVisible(el);
      attach();
    },
    [screen, canvasRef, attach],
  );
  const setOverlay = useCallback(
    (el: HTMLDivElement | null) => {
      overlayEl.current = el;
      attach();
    },
    [attach],
  );
  useEffect(attach, [attach, connected]);

  // What goes over the stage's top (the file panel) starts below the open menu bar, however
  // many rows the bar wraps into.
  const [barEl, setBarEl] = useState<HTMLDivElement | null>(null);
  const [barHeight, setBarHeight] = useState(0);
  useEffect(() => {
    if (!barEl) return undefined;
    const measure = () => setBarHeight(barEl.offsetHeight);
    measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(barEl);
    return () => observer.disconnect();
  }, [barEl]);
  const menuOffset = v.menuOpen && viewer && v.immersive ? barHeight : 0;

  // The card around the stage is invisible in the session view; the stage itself always shows.
  const session = view === "session";
  const fitted: CSSProperties = { maxWidth: "100%", maxHeight: "100%", width: "auto", height: "auto", border: "none" };
  const stageStyle: CSSProperties = v.fullscreenOn
    ? {
        background: "black",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        position: "relative",
        visibility: "visible",
      }
    : session
      ? {
          position: "fixed",
          left: 0,
          right: 0,
          top: v.headerBottom + 8,
          bottom: 0,
          zIndex: 45,
          background: "black",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          overflow: "hidden",
          visibility: "visible",
        }
      : { position: "relative", marginTop: 12, visibility: "visible" };
  const canvasStyle: CSSProperties = {
    // Only while a session is under way: after it the box would stay, empty.
    display: viewer && (connStatus === "connecting" || connected) ? "block" : "none",
    cursor: connected && !v.controlEnabled ? "none" : "default",
    ...(v.fullscreenOn || session
      ? fitted
      : {
          width: "100%",
          height: "72vh",
          objectFit: "contain",
          // The letterbox inside the element; fitted, the opaque picture covers it all and a
          // background would only be painted under every picture.
          background: "black",
          border: v.controlEnabled ? "2px solid #ff9f43" : "1px solid #444",
        }),
  };

  return (
    <>
      <div ref={stageRef} style={{ ...stageStyle, ["--menu-offset" as string]: `${menuOffset}px` }}>
        <canvas ref={setCanvas} style={canvasStyle} />
        {connected && (
          <>
            <CursorOverlay control={v.controlEnabled} overlayRef={setOverlay} />
            <div
              style={{
                position: "absolute",
                top: 8,
                right: 8,
                zIndex: 11,
                pointerEvents: "none",
                fontFamily: "monospace",
                fontSize: 11,
                color: "#9fe8d2",
                background: "rgba(0,0,0,0.6)",
                padding: "2px 6px",
                borderRadius: 4,
              }}
            >
              {statsText(v.screenState.netStats)}
            </div>
            {v.screenState.stalled && <StallOverlay />}
            {v.keyboardOpen && (session || v.fullscreenOn) && (
              <div
                data-testid="session-keyboard"
                style={{
                  position: "absolute",
                  left: "50%",
                  bottom: 12,
                  transform: "translateX(-50%)",
                  width: "min(900px, calc(100% - 24px))",
                  zIndex: 30,
                }}
              >
                <OnScreenKeyboard v={v} />
              </div>
            )}
            {children}
          </>
        )}
        {/* Inside the stage, so that they also show when the stage is the fullscreen element. */}
        {viewer && v.immersive && (
          <>
            {!v.menuOpen && <MenuButton v={v} />}
            <SessionMenuBar v={v} barRef={setBarEl} />
          </>
        )}
      </div>
    </>
  );
}

/** The remote-desktop card's badges for a connected viewer. */
export function ViewerBadges({ v }: { v: ViewerApi }) {
  const badge = streamBadge(v.screenState.streamInfo);
  return (
    <>
      {badge !== "" && <span className="badge">{badge}</span>}
      <span className="badge" style={{ fontFamily: "monospace", color: "#9fe8d2" }}>
        {statsText(v.screenState.netStats)}
      </span>
      {v.controlEnabled && <span style={{ color: "#ff9f43", fontSize: 12 }}>● Controlling</span>}
    </>
  );
}
