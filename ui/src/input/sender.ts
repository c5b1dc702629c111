// Sends the viewer's input to the host. Mouse moves are coalesced to the latest
// one per animation frame, so they cannot crowd a button release out of the
// host's bounded queue; presses, releases, wheel steps and keys always go out,
// each after any move still waiting, in the order they happened.

import type { Bridge } from "../bridge";
import type { InputEvent } from "../commands";
import { RELEASED_MODIFIER_CODES, stickyBits, type StickyModifiers } from "./keys";

export interface SenderDeps {
  bridge: Bridge;
  /** Viewer and connected: input has a link to go through. */
  linkUp(): boolean;
  /** Viewer, connected and control on. */
  controlAllowed(): boolean;
  /** Every button and modifier was just released on the host. */
  releasedAll?(): void;
  requestFrame(cb: () => void): number;
  cancelFrame(id: number): void;
}

export class InputSender {
  private pendingMove: { x: number; y: number } | null = null;
  private frameId: number | null = null;

  constructor(private readonly deps: SenderDeps) {}

  /** Sends regardless of the control switch: combos, the on-screen keyboard, releases. */
  sendInput(event: InputEvent): Promise<void> {
    if (!this.deps.linkUp()) return Promise.resolve();
    return this.deps.bridge.invoke("send_input_event", { event }).then(
      () => undefined,
      (err) => {
        console.warn("Input send failed:", err);
      },
    );
  }

  allowed(): boolean {
    return this.deps.controlAllowed();
  }

  sendControlInput(event: InputEvent): void {
    if (!this.deps.controlAllowed()) return;
    this.flushMove();
    void this.sendInput(event);
  }

  /** The newest pointer position goes out on the next animation frame. */
  queueMove(x: number, y: number): void {
    this.pendingMove = { x, y };
    if (this.frameId === null) {
      this.frameId = this.deps.requestFrame(() => {
        this.frameId = null;
        this.flushMove();
      });
    }
  }

  flushMove(): void {
    const move = this.pendingMove;
    this.pendingMove = null;
    if (this.frameId !== null) {
      this.deps.cancelFrame(this.frameId);
      this.frameId = null;
    }
    if (move && this.deps.controlAllowed()) void this.sendInput({ MouseMove: move });
  }

  dropPendingMove(): void {
    this.pendingMove = null;
    if (this.frameId !== null) this.deps.cancelFrame(this.frameId);
    this.frameId = null;
  }

  sendKey(code: string, pressed: boolean, modifiers = 0): Promise<void> {
    return this.sendInput({ Key: { code, pressed, modifiers } });
  }

  /** Presses each key in order, then releases them in reverse order, each send after the previous. */
  async sendCombo(codes: readonly string[]): Promise<void> {
    for (const code of codes) await this.sendKey(code, true);
    for (const code of [...codes].reverse()) await this.sendKey(code, false);
  }

  /**
   * Taps a key carrying the sticky modifiers' bits. The release goes out right
   * behind the press: waiting for the press's answer would hold the key long
   * enough for the host's auto-repeat to type it again.
   */
  async tapKey(code: string, sticky: StickyModifiers): Promise<void> {
    const bits = stickyBits(sticky);
    await Promise.all([this.sendKey(code, true, bits), this.sendKey(code, false, bits)]);
  }

  /**
   * Releases every mouse button and modifier key, and `heldKeys` besides, so
   * nothing stays held on the host.
   */
  releaseAll(heldKeys: readonly string[] = []): void {
    for (const button of [0, 1, 2]) void this.sendInput({ MouseButton: { button, pressed: false } });
    for (const code of RELEASED_MODIFIER_CODES) void this.sendKey(code, false, 0);
    for (const code of heldKeys) {
      if (!RELEASED_MODIFIER_CODES.includes(code)) void this.sendKey(code, false, 0);
    }
    this.deps.releasedAll?.();
  }
}
