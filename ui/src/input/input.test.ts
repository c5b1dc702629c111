import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { attachInputCapture, captureActive } from "./capture";
import { WheelSteps, contentBox, pointerToFrame } from "../shared/coords";
import { KEYBOARD_ROWS, KEY_COMBOS, NO_STICKY_MODIFIERS, modifierBits } from "./keys";
import { QUALITY_MAX_DIM, QUALITY_PRESETS, presetTitle } from "./presets";
import { InputSender } from "./sender";

describe("coordinate mapping", () => {
  it.each([
    ["shown at half size: twice the offset", { left: 100, top: 50, width: 960, height: 540 }, 1920, 1080, [300.4, 150.6], { x: 401, y: 201 }],
    ["shown at full size", { left: 0, top: 0, width: 1920, height: 1080 }, 1920, 1080, [17, 33], { x: 17, y: 33 }],
    ["letterboxed left and right", { left: 0, top: 0, width: 1200, height: 540 }, 1920, 1080, [120, 0], { x: 0, y: 0 }],
    ["letterboxed: centre of the box is the centre of the frame", { left: 0, top: 0, width: 1200, height: 540 }, 1920, 1080, [600, 270], { x: 960, y: 540 }],
    ["letterboxed above and below", { left: 0, top: 0, width: 960, height: 1000 }, 1920, 1080, [480, 230 + 270], { x: 960, y: 540 }],
    ["a second monitor's own frame, never its desktop origin", { left: 0, top: 0, width: 640, height: 512 }, 1280, 1024, [320, 256], { x: 640, y: 512 }],
    ["a pointer in the bars is kept inside the frame", { left: 0, top: 0, width: 1200, height: 540 }, 1920, 1080, [1199, 540], { x: 1919, y: 1079 }],
  ])("%s", (_n, box, w, h, [cx, cy], expected) => {
    expect(pointerToFrame(cx!, cy!, box, w, h)).toEqual(expected);
  });
  it("the drawn picture inside a wider box", () => {
    expect(contentBox({ left: 0, top: 0, width: 1200, height: 540 }, 1920, 1080)).toEqual({ left: 120, top: 0, width: 960, height: 540 });
  });
});

describe("wheel steps", () => {
  const PIXEL = 0;
  const LINE = 1;
  const PAGE = 2;
  it.each([
    ["a mouse notch (40 px) scrolls 3 down", [[40, PIXEL]], [3]],
    ["a notch up", [[-40, PIXEL]], [-3]],
    ["three lines, as a line-based engine reports a notch", [[3, LINE]], [3]],
    ["a page is three notches", [[1, PAGE]], [9]],
    ["a fast flick scrolls in proportion", [[200, PIXEL]], [15]],
    ["a touchpad's small deltas add up into whole steps", [[4, PIXEL], [4, PIXEL], [4, PIXEL], [4, PIXEL], [4, PIXEL], [4, PIXEL], [4, PIXEL]], [0, 0, 0, 1, 0, 0, 1]],
    ["the remainder is kept", [[20, PIXEL], [20, PIXEL]], [1, 2]],
    ["turning round forgets the remainder", [[12, PIXEL], [-12, PIXEL]], [0, 0]],
    ["no vertical movement, nothing", [[0, PIXEL]], [0]],
  ])("%s", (_n, events, steps) => {
    const wheel = new WheelSteps();
    expect(events.map(([dy, mode]) => wheel.take(dy!, mode!))).toEqual(steps);
  });
});

describe("modifier bits", () => {
  it.each([
    [[false, false, false, false], 0],
    [[true, false, false, false], 1],
    [[false, true, false, false], 2],
    [[false, false, true, false], 4],
    [[false, false, false, true], 8],
    [[true, true, true, true], 15],
    [[true, false, true, false], 5],
  ])("%j → %d", (m, bits) => expect(modifierBits(m[0]!, m[1]!, m[2]!, m[3]!)).toBe(bits));
});

describe("tables", () => {
  it("combos and presets", () => {
    expect(KEY_COMBOS.map((c) => c.label)).toEqual(["Ctrl+Alt+Del", "Alt+Tab", "⊞ Win", "Esc", "Ctrl+C", "Ctrl+V", "PrtSc"]);
    expect(QUALITY_PRESETS.map((p) => [p.label, QUALITY_MAX_DIM[p.key]])).toEqual([
      ["Auto", 0],
      ["Sharpest", 4096],
      ["Balanced", 1600],
      ["Fastest", 1280],
    ]);
    expect(presetTitle("auto")).toBe("Adaptive — Pellox picks (default)");
    expect(presetTitle("balanced")).toBe("Cap the stream at 1600px (sharper = bigger, faster = smaller)");
  });
  it("keyboard rows", () => {
    expect(KEYBOARD_ROWS.map((r) => r.length)).toEqual([12, 11, 10, 11, 8]);
    expect(KEYBOARD_ROWS[3]?.[0]).toEqual({ label: "Shift", code: "ShiftLeft", width: 2, mod: "shift" });
    expect(KEYBOARD_ROWS[4]?.map((k) => k.code)).toEqual(["ControlLeft", "MetaLeft", "AltLeft", "Space", "ArrowLeft", "ArrowUp", "ArrowDown", "ArrowRight"]);
  });
});

type Sent = Record<string, unknown>;
const sent = (b: FakeBridge): Sent[] => b.callsTo("send_input_event").map((c) => c.args.event as Sent);

function sender(allowed = { on: true }) {
  const bridge = createFakeBridge({ send_input_event: null });
  const frames = new Map<number, () => void>();
  let id = 0;
  const releases = { count: 0 };
  const s = new InputSender({
    bridge,
    linkUp: () => true,
    controlAllowed: () => allowed.on,
    releasedAll: () => releases.count++,
    requestFrame: (cb) => (frames.set(++id, cb), id),
    cancelFrame: (i) => void frames.delete(i),
  });
  const runFrame = () => {
    const cbs = [...frames.values()];
    frames.clear();
    cbs.forEach((cb) => cb());
  };
  return { bridge, s, runFrame, allowed, releases };
}

describe("combos and the on-screen keyboard", () => {
  it("Ctrl+Alt+Del presses in order and releases in reverse, each after the previous", async () => {
    const { bridge, s } = sender({ on: false });
    let inFlight = 0;
    let maxInFlight = 0;
    bridge.answer("send_input_event", async () => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await Promise.resolve();
      inFlight--;
      return null;
    });
    await s.sendCombo(KEY_COMBOS[0]!.codes);
    expect(sent(bridge)).toEqual([
      { Key: { code: "ControlLeft", pressed: true, modifiers: 0 } },
      { Key: { code: "AltLeft", pressed: true, modifiers: 0 } },
      { Key: { code: "Delete", pressed: true, modifiers: 0 } },
      { Key: { code: "Delete", pressed: false, modifiers: 0 } },
      { Key: { code: "AltLeft", pressed: false, modifiers: 0 } },
      { Key: { code: "ControlLeft", pressed: false, modifiers: 0 } },
    ]);
    expect(maxInFlight).toBe(1);
  });
  it("a tap carries the sticky modifiers' bits", async () => {
    const { bridge, s } = sender();
    await s.tapKey("KeyA", { ...NO_STICKY_MODIFIERS, shift: true });
    expect(sent(bridge)).toEqual([
      { Key: { code: "KeyA", pressed: true, modifiers: 1 } },
      { Key: { code: "KeyA", pressed: false, modifiers: 1 } },
    ]);
  });
  it("a tap's release follows its press without waiting for the press's answer", async () => {
    const { bridge, s } = sender();
    const answers: (() => void)[] = [];
    bridge.answer("send_input_event", () => new Promise<null>((r) => answers.push(() => r(null))));
    const tap = s.tapKey("KeyW", NO_STICKY_MODIFIERS);
    await Promise.resolve();
    expect(sent(bridge)).toEqual([
      { Key: { code: "KeyW", pressed: true, modifiers: 0 } },
      { Key: { code: "KeyW", pressed: false, modifiers: 0 } },
    ]);
    answers.forEach((a) => a());
    await tap;
  });
  it("nothing is sent without a link", async () => {
    const bridge = createFakeBridge({ send_input_event: null });
    const s = new InputSender({ bridge, linkUp: () => false, controlAllowed: () => false, requestFrame: () => 0, cancelFrame: () => undefined });
    await s.sendCombo(["ControlLeft", "KeyC"]);
    s.releaseAll();
    expect(sent(bridge)).toEqual([]);
  });
  it("a failed send is logged to the console and dropped", async () => {
    const { bridge, s } = sender();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    bridge.fail("send_input_event", "Not connected to a host");
    await s.sendKey("KeyA", true);
    expect(warn).toHaveBeenCalledWith("Input send failed:", expect.any(Error));
  });
});

describe("input capture", () => {
  let canvas: HTMLCanvasElement;
  beforeEach(() => {
    canvas = document.createElement("canvas");
    canvas.width = 1920;
    canvas.height = 1080;
    canvas.getBoundingClientRect = () => ({ left: 0, top: 0, width: 960, height: 540 }) as DOMRect;
    document.body.appendChild(canvas);
  });
  const attached: (() => void)[] = [];
  afterEach(() => {
    attached.splice(0).forEach((d) => d());
    canvas.remove();
  });

  const setup = () => {
    const t = sender();
    const moves: number[] = [];
    let done = false;
    const stop = attachInputCapture(canvas, window, t.s, { localMove: () => moves.push(1) });
    const detach = () => {
      if (!done) stop();
      done = true;
    };
    attached.push(detach);
    return { ...t, detach, moves };
  };

  it("maps the pointer to the host's frame where the canvas has fewer pixels than the frame", () => {
    const t = sender();
    canvas.width = 800;
    canvas.height = 450;
    attached.push(attachInputCapture(canvas, window, t.s, { localMove: () => undefined, frameSize: () => ({ width: 1920, height: 1080 }) }));
    canvas.dispatchEvent(new MouseEvent("mousemove", { clientX: 480, clientY: 270 }));
    t.runFrame();
    expect(sent(t.bridge)).toEqual([{ MouseMove: { x: 960, y: 540 } }]);
  });

  it("sends at most the latest move per animation frame, and a press after the move", () => {
    const { bridge, runFrame, moves } = setup();
    for (const x of [10, 20, 30]) canvas.dispatchEvent(new MouseEvent("mousemove", { clientX: x, clientY: 5 }));
    expect(sent(bridge)).toEqual([]);
    runFrame();
    expect(sent(bridge)).toEqual([{ MouseMove: { x: 60, y: 10 } }]);
    expect(moves).toHaveLength(3);
    canvas.dispatchEvent(new MouseEvent("mousemove", { clientX: 40, clientY: 5 }));
    canvas.dispatchEvent(new MouseEvent("mousedown", { clientX: 41, clientY: 6, button: 2, cancelable: true }));
    canvas.dispatchEvent(new MouseEvent("mouseup", { clientX: 41, clientY: 6, button: 2, bubbles: true }));
    runFrame();
    expect(sent(bridge).slice(1)).toEqual([
      { MouseMove: { x: 82, y: 12 } },
      { MouseButton: { button: 2, pressed: true } },
      { MouseButton: { button: 2, pressed: false } },
    ]);
  });

  it("wheel, keys with their modifiers, and a cancelled context menu", () => {
    const { bridge } = setup();
    const wheel = new WheelEvent("wheel", { deltaY: -40, cancelable: true });
    canvas.dispatchEvent(wheel);
    canvas.dispatchEvent(new WheelEvent("wheel", { deltaX: 50, deltaY: 0 }));
    const key = new KeyboardEvent("keydown", { code: "KeyA", shiftKey: true, ctrlKey: true, cancelable: true });
    window.dispatchEvent(key);
    window.dispatchEvent(new KeyboardEvent("keyup", { code: "KeyA" }));
    const menu = new MouseEvent("contextmenu", { cancelable: true });
    canvas.dispatchEvent(menu);
    expect(sent(bridge)).toEqual([
      { MouseWheel: { delta: -3 } },
      { Key: { code: "KeyA", pressed: true, modifiers: 3 } },
      { Key: { code: "KeyA", pressed: false, modifiers: 0 } },
    ]);
    expect([wheel.defaultPrevented, key.defaultPrevented, menu.defaultPrevented]).toEqual([true, true, true]);
    expect(canvas.tabIndex).toBe(0);
  });

  it("keys are left alone once control is off", () => {
    const { bridge, allowed } = setup();
    allowed.on = false;
    const key = new KeyboardEvent("keydown", { code: "KeyA", cancelable: true });
    window.dispatchEvent(key);
    expect(sent(bridge)).toEqual([]);
    expect(key.defaultPrevented).toBe(false);
  });

  it("detaching with a button held releases buttons 0, 1, 2 and the seven modifier codes, and stops listening", () => {
    const { bridge, detach, runFrame } = setup();
    canvas.dispatchEvent(new MouseEvent("mousedown", { clientX: 1, clientY: 1, button: 0 }));
    canvas.dispatchEvent(new MouseEvent("mousemove", { clientX: 9, clientY: 9 }));
    detach();
    runFrame();
    expect(sent(bridge).slice(2)).toEqual([
      { MouseButton: { button: 0, pressed: false } },
      { MouseButton: { button: 1, pressed: false } },
      { MouseButton: { button: 2, pressed: false } },
      ...["ShiftLeft", "ControlLeft", "AltLeft", "MetaLeft", "ShiftRight", "ControlRight", "AltRight"].map((code) => ({
        Key: { code, pressed: false, modifiers: 0 },
      })),
    ]);
    canvas.dispatchEvent(new MouseEvent("mousedown", { button: 0 }));
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyB" }));
    expect(sent(bridge)).toHaveLength(12);
  });

  it("a drag released outside the canvas still releases the button, and a release of nothing held elsewhere sends nothing", () => {
    const { bridge } = setup();
    canvas.dispatchEvent(new MouseEvent("mousedown", { clientX: 1, clientY: 1, button: 0, bubbles: true }));
    document.body.dispatchEvent(new MouseEvent("mouseup", { button: 0, bubbles: true }));
    document.body.dispatchEvent(new MouseEvent("mouseup", { button: 2, bubbles: true }));
    expect(sent(bridge)).toEqual([
      { MouseMove: { x: 2, y: 2 } },
      { MouseButton: { button: 0, pressed: true } },
      { MouseButton: { button: 0, pressed: false } },
    ]);
  });

  it.each([
    ["the window loses focus (Alt+Tab)", () => window.dispatchEvent(new Event("blur"))],
    [
      "the page is hidden",
      () => {
        Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
        delete (document as unknown as Record<string, unknown>).visibilityState;
      },
    ],
  ])("when %s, what the viewer holds is released once", (_n, leave) => {
    const { bridge } = setup();
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "AltLeft", altKey: true }));
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyS" }));
    window.dispatchEvent(new KeyboardEvent("keyup", { code: "KeyS" }));
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyD" }));
    canvas.dispatchEvent(new MouseEvent("mousedown", { clientX: 1, clientY: 1, button: 2 }));
    const before = sent(bridge).length;
    leave();
    leave();
    expect(sent(bridge).slice(before)).toEqual([
      { MouseButton: { button: 2, pressed: false } },
      { Key: { code: "AltLeft", pressed: false, modifiers: 0 } },
      { Key: { code: "KeyD", pressed: false, modifiers: 0 } },
    ]);
  });

  it("detaching also releases a held ordinary key, and says everything was released", () => {
    const { bridge, detach, releases } = setup();
    window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyX" }));
    detach();
    expect(sent(bridge).at(-1)).toEqual({ Key: { code: "KeyX", pressed: false, modifiers: 0 } });
    expect(sent(bridge)).toHaveLength(12);
    expect(releases.count).toBe(1);
  });

  it.each([
    [{ pageRole: "viewer", connStatus: "connected", controlEnabled: true, view: "session" }, true],
    [{ pageRole: "viewer", connStatus: "connected", controlEnabled: true, view: "home" }, false],
    [{ pageRole: "viewer", connStatus: "connecting", controlEnabled: true, view: "session" }, false],
    [{ pageRole: "viewer", connStatus: "connected", controlEnabled: false, view: "session" }, false],
    [{ pageRole: "host", connStatus: "connected", controlEnabled: true, view: "session" }, false],
  ])("capture while %j → %s", (s, active) => expect(captureActive(s)).toBe(active));
});
