// Mouse and keyboard capture over the remote-screen canvas. Attached only while
// the page views a connected host with control on in the session view.

import { pointerToFrame, WheelSteps } from "../shared/coords";
import { modifierBits } from "./keys";
import type { InputSender } from "./sender";

export interface CaptureHooks {
  /** The local pointer moved over the canvas (the host-pointer overlay stays put meanwhile). */
  localMove(): void;
  /** The host's frame in its own pixels, where the canvas has fewer (default: the canvas's size). */
  frameSize?(): { width: number; height: number };
}

export function attachInputCapture(
  canvas: HTMLCanvasElement,
  win: Window,
  sender: InputSender,
  hooks: CaptureHooks,
): () => void {
  const doc = win.document;
  // What this viewer holds down on the host, so that a release it never sees
  // (over the bars, outside the window, after Alt+Tab) is sent for it.
  const heldButtons = new Set<number>();
  const heldKeys = new Set<string>();
  const wheel = new WheelSteps();

  const at = (e: MouseEvent) => {
    const frame = hooks.frameSize?.() ?? canvas;
    return pointerToFrame(e.clientX, e.clientY, canvas.getBoundingClientRect(), frame.width, frame.height);
  };

  const onMove = (e: MouseEvent) => {
    hooks.localMove();
    const { x, y } = at(e);
    sender.queueMove(x, y);
  };
  const onDown = (e: MouseEvent) => {
    e.preventDefault();
    const { x, y } = at(e);
    sender.dropPendingMove();
    sender.sendControlInput({ MouseMove: { x, y } });
    sender.sendControlInput({ MouseButton: { button: e.button, pressed: true } });
    heldButtons.add(e.button);
  };
  // Anywhere in the window: a drag may end over the bars or the menu bar.
  const onUp = (e: MouseEvent) => {
    if (!heldButtons.delete(e.button) && e.target !== canvas) return;
    sender.sendControlInput({ MouseButton: { button: e.button, pressed: false } });
  };
  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const delta = wheel.take(e.deltaY, e.deltaMode);
    if (delta !== 0) sender.sendControlInput({ MouseWheel: { delta } });
  };
  const onContextMenu = (e: Event) => e.preventDefault();
  const onKey = (pressed: boolean) => (e: KeyboardEvent) => {
    if (!sender.allowed()) return;
    e.preventDefault();
    if (pressed) heldKeys.add(e.code);
    else heldKeys.delete(e.code);
    sender.sendControlInput({
      Key: {
        code: e.code,
        pressed,
        modifiers: modifierBits(e.shiftKey, e.ctrlKey, e.altKey, e.metaKey),
      },
    });
  };
  const onKeyDown = onKey(true);
  const onKeyUp = onKey(false);
  // The window no longer gets the releases: let go of everything now.
  const releaseHeld = () => {
    for (const button of heldButtons) void sender.sendInput({ MouseButton: { button, pressed: false } });
    for (const code of heldKeys) void sender.sendKey(code, false, 0);
    heldButtons.clear();
    heldKeys.clear();
  };
  const onVisibility = () => {
    if (doc.visibilityState === "hidden") releaseHeld();
  };

  canvas.tabIndex = 0;
  canvas.addEventListener("mousemove", onMove);
  canvas.addEventListener("mousedown", onDown);
  win.addEventListener("mouseup", onUp);
  canvas.addEventListener("wheel", onWheel, { passive: false });
  canvas.addEventListener("contextmenu", onContextMenu);
  win.addEventListener("keydown", onKeyDown);
  win.addEventListener("keyup", onKeyUp);
  win.addEventListener("blur", releaseHeld);
  doc.addEventListener("visibilitychange", onVisibility);

  return () => {
    canvas.removeEventListener("mousemove", onMove);
    canvas.removeEventListener("mousedown", onDown);
    win.removeEventListener("mouseup", onUp);
    canvas.removeEventListener("wheel", onWheel);
    canvas.removeEventListener("contextmenu", onContextMenu);
    win.removeEventListener("keydown", onKeyDown);
    win.removeEventListener("keyup", onKeyUp);
    win.removeEventListener("blur", releaseHeld);
    doc.removeEventListener("visibilitychange", onVisibility);
    sender.dropPendingMove();
    sender.releaseAll([...heldKeys]);
  };
}

export function captureActive(s: {
  pageRole: string;
  connStatus: string;
  controlEnabled: boolean;
  view: string;
}): boolean {
  return s.pageRole === "viewer" && s.connStatus === "connected" && s.controlEnabled && s.view === "session";
}
