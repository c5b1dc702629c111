// The session stage: the remote screen's canvas with the host pointer, the
// statistics badge and the stall notice, and, while immersive, the menu
// button and the slide-down menu bar.

import { memo, useCallback, useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { barButton, type SessionFrame, type StageChrome } from "../shared/viewerParts";
import type { ScreenPart } from "./parts";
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

interface MenuBarProps {
  session: SessionFrame;
  chrome: StageChrome;
  remote: ScreenPart;
  /** The input's buttons: the control switch, the key combinations, the keyboard. */
  barInput: ReactNode;
  barRef: (el: HTMLDivElement | null) => void;
}

function SessionMenuBar({ session, chrome, remote, barInput, barRef }: MenuBarProps) {
  const top = chrome.fullscreenOn ? 0 : chrome.headerBottom + 8;
  const connected = session.connStatus === "connected";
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
        transform: chrome.menuOpen ? "translateY(0)" : "translateY(-130%)",
        transition: "transform 240ms cubic-bezier(0.22,1,0.36,1)",
        pointerEvents: chrome.menuOpen ? "auto" : "none",
      }}
    >
      <b style={{ color: "var(--accent-bright)" }}>Pellox</b>
      {connected && (
        <span style={{ color: "#9fe8d2", fontFamily: "monospace", fontSize: 12 }}>{statsText(remote.state.netStats)}</span>
      )}
      <span style={{ flex: 1 }} />
      {chrome.fullscreenError !== null && (
        <span role="alert" style={{ color: "#ff6b6b", fontSize: 12 }}>
          {chrome.fullscreenError}
        </span>
      )}
      {barInput}
      <button
        type="button"
        style={barButton(session.filePanelOpen)}
        title="Send / receive files"
        onClick={() => session.setFilePanelOpen(!session.filePanelOpen)}
      >
        📁 Files
      </button>
      <button
        type="button"
        style={barButton(false)}
        title={chrome.fullscreenOn ? "Exit fullscreen" : "Fill the whole screen"}
        onClick={chrome.toggleFullscreen}
      >
        {chrome.fullscreenOn ? "⛶ Exit" : "⛶ Fullscreen"}
      </button>
      <button
        type="button"
        style={barButton(false)}
        title="Back to Home (keeps the session open as a tab)"
        onClick={() => {
          if (document.fullscreenElement) document.exitFullscreen().catch(() => undefined);
          session.setView("home");
        }}
      >
        ⤓ Minimize
      </button>
      <button
        type="button"
        style={barButton(false, { background: "#ff4757", color: "white" })}
        title="End this remote session"
        onClick={() => {
          session.disconnect();
          session.setView("home");
        }}
      >
        ✕ Disconnect
      </button>
      {/* In the bar, not over it: floating, it covered the bar's own buttons. */}
      <button type="button" style={barButton(true)} title="Hide controls" onClick={() => chrome.setMenuOpen(false)}>
        ✕ Close
      </button>
    </div>
  );
}

/** Brings the menu bar back; while the bar is open, its own "✕ Close" hides it. */
function MenuButton({ chrome }: { chrome: StageChrome }) {
  const shown = chrome.menuHot;
  return (
    <button
      type="button"
      title="Show controls"
      onClick={() => chrome.setMenuOpen(true)}
      style={{
        position: "fixed",
        left: "50%",
        transform: "translateX(-50%)",
        top: chrome.fullscreenOn ? 10 : chrome.headerBottom + 12,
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

interface StageProps {
  session: SessionFrame;
  chrome: StageChrome;
  remote: ScreenPart;
  /** Control is on: the host pointer's mark, the canvas's cursor and frame. */
  control: boolean;
  /** The on-screen keyboard while it is open, else null. */
  keyboard: ReactNode;
  barInput: ReactNode;
  /** Over the canvas (the file panel). */
  children?: ReactNode;
}

/** The remote screen with what goes over it. */
export function SessionStage({ session: frame, chrome, remote, control, keyboard, barInput, children }: StageProps) {
  const { pageRole, connStatus, view } = frame;
  const viewer = pageRole === "viewer";
  const connected = viewer && connStatus === "connected";
  const overlayEl = useRef<HTMLDivElement | null>(null);
  const { screen, canvasRef } = remote;
  const { stageRef } = chrome;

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
  const menuOffset = chrome.menuOpen && viewer && chrome.immersive ? barHeight : 0;

  // The card around the stage is invisible in the session view; the stage itself always shows.
  const session = view === "session";
  const fitted: CSSProperties = { maxWidth: "100%", maxHeight: "100%", width: "auto", height: "auto", border: "none" };
  const stageStyle: CSSProperties = chrome.fullscreenOn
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
          top: chrome.headerBottom + 8,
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
    cursor: connected && !control ? "none" : "default",
    ...(chrome.fullscreenOn || session
      ? fitted
      : {
          width: "100%",
          height: "72vh",
          objectFit: "contain",
          // The letterbox inside the element; fitted, the opaque picture covers it all and a
          // background would only be painted under every picture.
          background: "black",
          border: control ? "2px solid #ff9f43" : "1px solid #444",
        }),
  };

  return (
    <>
      <div ref={stageRef} style={{ ...stageStyle, ["--menu-offset" as string]: `${menuOffset}px` }}>
        <canvas ref={setCanvas} style={canvasStyle} />
        {connected && (
          <>
            <CursorOverlay control={control} overlayRef={setOverlay} />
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
              {statsText(remote.state.netStats)}
            </div>
            {remote.state.stalled && <StallOverlay />}
            {keyboard !== null && (session || chrome.fullscreenOn) && (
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
                {keyboard}
              </div>
            )}
            {children}
          </>
        )}
        {/* Inside the stage, so that they also show when the stage is the fullscreen element. */}
        {viewer && chrome.immersive && (
          <>
            {!chrome.menuOpen && <MenuButton chrome={chrome} />}
            <SessionMenuBar session={frame} chrome={chrome} remote={remote} barInput={barInput} barRef={setBarEl} />
          </>
        )}
      </div>
    </>
  );
}

/** The remote-desktop card's badges for a connected viewer. */
export const ViewerBadges = memo(function ViewerBadges({ remote, control }: { remote: ScreenPart; control: boolean }) {
  const badge = streamBadge(remote.state.streamInfo);
  return (
    <>
      {badge !== "" && <span className="badge">{badge}</span>}
      <span className="badge" style={{ fontFamily: "monospace", color: "#9fe8d2" }}>
        {statsText(remote.state.netStats)}
      </span>
      {control && <span style={{ color: "#ff9f43", fontSize: 12 }}>● Controlling</span>}
    </>
  );
});
