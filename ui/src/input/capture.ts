// Mouse and keyboard capture over the remote-screen canvas. Attached only while
// the page views a connected host with control on in the session view.

import { pointerToFrame, wheelDelta } from "./coords";
import { modifierBits } from "./keys";
import type { InputSender } from "./sender";

export interface CaptureHooks {
  /** The local pointer moved over the canvas (the host-pointer overlay stays put meanwhile). */
  localMove(): void;
}

export function attachInputCapture(
  canvas: HTMLCanvasElement,
  win: Window,
  sender: InputSender,
  hooks: CaptureHooks,
): () => void {
  const at = (e: MouseEvent) =>
    pointerToFrame(e.clientX, e.clientY, canvas.getBoundingClientRect(), canvas.width, canvas.height);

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
  };
  const onUp = (e: MouseEvent) => {
    sender.sendControlInput({ MouseButton: { button: e.button, pressed: false } });
  };
  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const delta = wheelDelta(e.deltaY);
    if (delta !== 0) sender.sendControlInput({ MouseWheel: { delta } });
  };
  const onContextMenu = (e: Event) => e.preventDefault();
  const onKey = (pressed: boolean) => (e: KeyboardEvent) => {
    if (!sender.allowed()) return;
    e.preventDefault();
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

  canvas.tabIndex = 0;
  canvas.addEventListener("mousemove", onMove);
  canvas.addEventListener("mousedown", onDown);
  canvas.addEventListener("mouseup", onUp);
  canvas.addEventListener("wheel", onWheel, { passive: false });
  canvas.addEventListener("contextmenu", onContextMenu);
  win.addEventListener("keydown", onKeyDown);
  win.addEventListener("keyup", onKeyUp);

  return () => {
    canvas.removeEventListener("mousemove", onMove);
    canvas.removeEventListener("mousedown", onDown);
    canvas.removeEventListener("mouseup", onUp);
    canvas.removeEventListener("wheel", onWheel);
    canvas.removeEventListener("contextmenu", onContextMenu);
    win.removeEventListener("keydown", onKeyDown);
    win.removeEventListener("keyup", onKeyUp);
    sender.dropPendingMove();
    sender.releaseAll();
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
