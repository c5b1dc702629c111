import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeSurface, createFakeEnv, fakeImage, type FakeEnv } from "../testing/fakeSurface";
import { DECODE_DEADLINE_MS, ScreenRenderer } from "./renderer";
import type { VideoPacket } from "./packets";

const jpeg = (tag: string, extra: Partial<VideoPacket> = {}): VideoPacket => ({
  codec: "jpeg",
  data_base64: btoa(tag),
  crop_x: 10,
  crop_y: 20,
  crop_width: 100,
  crop_height: 50,
  full_width: 1920,
  full_height: 1080,
  ...extra,
});

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

function setup(): { env: FakeEnv; r: ScreenRenderer; visible: FakeSurface } {
  const env = createFakeEnv();
  const r = new ScreenRenderer(env);
  const visible = new FakeSurface(300, 150, "visible");
  r.attachVisible(visible);
  r.startRenderLoop();
  return { env, r, visible };
}

/** Finishes each decode in arrival order, checking that at most two run at once; answers the decoded tags. */
async function decodeAll(env: FakeEnv): Promise<string[]> {
  const order: string[] = [];
  while (env.pendingDecodes.length > 0) {
    const d = env.pendingDecodes.shift()!;
    const tag = new TextDecoder().decode(d.bytes);
    order.push(tag);
    d.resolve(fakeImage(100, 50, tag));
    await settle();
    expect(env.pendingDecodes.length).toBeLessThanOrEqual(2);
  }
  return order;
}

const backingDraws = (env: FakeEnv) => env.surfaces[0]?.draws.filter((d) => d.op === "draw") ?? [];

describe("decode and composite", () => {
  it("gives up a decode that does not end by its deadline and goes on with the next picture", async () => {
    vi.useFakeTimers();
    try {
      const { env, r } = setup();
      r.handleVideoPacket(jpeg("stuck"));
      r.handleVideoPacket(jpeg("next", { crop_x: 400 }));
      r.handleVideoPacket(jpeg("last", { crop_x: 800 }));
      expect(env.pendingDecodes).toHaveLength(2);
      const stuck = env.pendingDecodes.shift()!;
      // "next" is decoded but waits for the picture before it.
      env.pendingDecodes.shift()!.resolve(fakeImage(100, 50, "next"));
      await vi.advanceTimersByTimeAsync(DECODE_DEADLINE_MS - 1);
      expect(backingDraws(env)).toHaveLength(0);
      expect(env.pendingDecodes).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(env.lines).toContain("⚠ a picture did not decode in time — skipped it");
      expect(backingDraws(env).map((d) => d.source)).toEqual(["next"]);
      expect(await decodeAll(env)).toEqual(["last"]);
      // The late picture is closed, not drawn over the newer one.
      const late = fakeImage(100, 50, "stuck");
      stuck.resolve(late);
      await settle();
      expect(late.closed).toBe(true);
      expect(backingDraws(env).map((d) => d.source)).toEqual(["next", "last"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("decodes two packets at a time and draws every packet in arrival order", async () => {
    const { env, r } = setup();
    // Regions side by side: each carries what the others do not.
    ["a", "b", "c", "d"].forEach((tag, i) => r.handleVideoPacket(jpeg(tag, { crop_x: 10 + 200 * i })));
    expect(env.pendingDecodes.map((d) => new TextDecoder().decode(d.bytes))).toEqual(["a", "b"]);
    // "b" finishes first, yet is drawn only after "a".
    env.pendingDecodes[1]!.resolve(fakeImage(100, 50, "b"));
    await settle();
    expect(backingDraws(env)).toHaveLength(0);
    expect(env.pendingDecodes).toHaveLength(2);
    env.pendingDecodes.shift()!.resolve(fakeImage(100, 50, "a"));
    env.pendingDecodes.shift();
    await settle();
    expect(backingDraws(env).map((d) => d.source)).toEqual(["a", "b"]);
    expect(await decodeAll(env)).toEqual(["c", "d"]);
    expect(backingDraws(env).map((d) => d.source)).toEqual(["a", "b", "c", "d"]);
  });

  it("a picture that comes while one decodes starts decoding at once; a third waits for a free slot", async () => {
    const { env, r } = setup();
    const decoding = () => env.pendingDecodes.map((d) => new TextDecoder().decode(d.bytes));
    r.handleVideoPacket(jpeg("a"));
    expect(decoding()).toEqual(["a"]);
    r.handleVideoPacket(jpeg("b", { crop_x: 400 }));
    expect(decoding()).toEqual(["a", "b"]);
    r.handleVideoPacket(jpeg("c", { crop_x: 800 }));
    expect(decoding()).toEqual(["a", "b"]);
    env.pendingDecodes.shift()!.resolve(fakeImage(100, 50, "a"));
    await settle();
    expect(decoding()).toEqual(["b", "c"]);
  });

  it("with one decode slot, each picture decodes only once the one before it is drawn", async () => {
    const { env, r } = setup();
    env.decodeSlots = 1;
    ["a", "b", "c"].forEach((tag, i) => r.handleVideoPacket(jpeg(tag, { crop_x: 10 + 200 * i })));
    expect(env.pendingDecodes).toHaveLength(1);
    const order: string[] = [];
    while (env.pendingDecodes.length > 0) {
      const d = env.pendingDecodes.shift()!;
      order.push(new TextDecoder().decode(d.bytes));
      d.resolve(fakeImage(100, 50, order.at(-1)!));
      await settle();
      expect(env.pendingDecodes.length).toBeLessThanOrEqual(1);
    }
    expect(order).toEqual(["a", "b", "c"]);
    expect(backingDraws(env).map((d) => d.source)).toEqual(["a", "b", "c"]);
  });

  it("does not decode a picture that one queued behind it repaints whole", async () => {
    const { env, r } = setup();
    r.handleVideoPacket(jpeg("a"));
    r.handleVideoPacket(jpeg("b"));
    r.handleVideoPacket(jpeg("c"));
    r.handleVideoPacket(jpeg("d", { crop_x: 0, crop_y: 0, crop_width: 400, crop_height: 300 }));
    // "a" and "b" were already decoding when the others came; "c" lies inside "d".
    expect(await decodeAll(env)).toEqual(["a", "b", "d"]);
  });

  it("draws each picture scaled into its crop rectangle; a missing crop size uses the image's own", async () => {
    const { env, r } = setup();
    r.handleVideoPacket(jpeg("a", { crop_width: 0, crop_height: 0, crop_x: 5, crop_y: 6 }));
    env.pendingDecodes.shift()!.resolve(fakeImage(64, 32, "a"));
    await settle();
    r.handleVideoPacket(jpeg("b", { crop_x: 100, crop_y: 200, crop_width: 800, crop_height: 400 }));
    env.pendingDecodes.shift()!.resolve(fakeImage(400, 200, "b"));
    await settle();
    expect(backingDraws(env).map((d) => d.args)).toEqual([
      [5, 6, 64, 32],
      [100, 200, 800, 400],
    ]);
  });

  it("the backing canvas is opaque and of the host's full size; a packet without size keeps the current one", async () => {
    const { env, r } = setup();
    r.handleVideoPacket(jpeg("a", { full_width: 0, full_height: 0 }));
    env.pendingDecodes.shift()!.resolve(fakeImage(10, 10, "a"));
    await settle();
    const backing = env.surfaces[0]!;
    expect([backing.width, backing.height]).toEqual([1920, 1080]);
    expect(backing.contextOptions).toEqual({ alpha: false });
  });

  it("a picture that fails to decode is skipped and the next one is tried", async () => {
    const { env, r } = setup();
    r.handleVideoPacket(jpeg("a"));
    r.handleVideoPacket(jpeg("b"));
    env.pendingDecodes.shift()!.reject(new Error("bad jpeg"));
    await settle();
    env.pendingDecodes.shift()!.resolve(fakeImage(1, 1, "b"));
    await settle();
    expect(backingDraws(env).map((d) => d.source)).toEqual(["b"]);
  });

  it("closes each decoded picture once drawn", async () => {
    const { env, r } = setup();
    r.handleVideoPacket(jpeg("a"));
    const img = fakeImage(1, 1, "a");
    env.pendingDecodes.shift()!.resolve(img);
    await settle();
    expect(img.closed).toBe(true);
  });
});

describe("drawing to the screen", () => {
  const whole = (tag: string, extra: Partial<VideoPacket> = {}) =>
    jpeg(tag, { crop_x: 0, crop_y: 0, crop_width: 1920, crop_height: 1080, ...extra });
  /** Hands `packet` (tagged `tag`) to the renderer and finishes its decode, by default at the crop's size. */
  const show = async (env: FakeEnv, r: ScreenRenderer, tag: string, packet: VideoPacket, size?: [number, number]) => {
    r.handleVideoPacket(packet);
    const [w, h] = size ?? [packet.crop_width ?? 1, packet.crop_height ?? 1];
    const image = fakeImage(w, h, tag);
    env.pendingDecodes.shift()!.resolve(image);
    await settle();
    return image;
  };

  it("draws a picture of the whole frame straight onto the screen, and into the backing canvas only when a part follows", async () => {
    const { env, r, visible } = setup();
    const first = await show(env, r, "k1", whole("k1"));
    expect(visible.draws.map((d) => [d.source, ...d.args])).toEqual([["k1", 0, 0, 1920, 1080]]);
    const second = await show(env, r, "k2", whole("k2"));
    env.runFrame();
    // Nothing is copied from the backing canvas, which has drawn neither.
    expect(visible.draws.map((d) => d.source)).toEqual(["k1", "k2"]);
    expect(backingDraws(env)).toHaveLength(0);
    expect([first.closed, second.closed]).toEqual([true, false]);

    // A part: the backing canvas first takes the whole picture it lacks.
    await show(env, r, "p", jpeg("p", { crop_x: 500, crop_y: 300, crop_width: 40, crop_height: 40 }));
    expect(backingDraws(env).map((d) => [d.source, ...d.args])).toEqual([
      ["k2", 0, 0, 1920, 1080],
      ["p", 500, 300, 40, 40],
    ]);
    expect(second.closed).toBe(true);
    env.runFrame();
    expect(visible.draws.at(-1)?.args).toEqual([500, 300, 40, 40, 500, 300, 40, 40]);

    // A new frame size clears the backing canvas: what it lacked is dropped, not drawn.
    const third = await show(env, r, "k3", whole("k3"));
    await show(env, r, "q", jpeg("q", { full_width: 1280, full_height: 720, crop_x: 0, crop_y: 0, crop_width: 8, crop_height: 8 }));
    expect(third.closed).toBe(true);
    expect(backingDraws(env).map((d) => d.source)).toEqual(["k2", "p", "q"]);
  });

  it("gives both canvases the size of a scaled stream's pictures and draws its parts there", async () => {
    const { env, r, visible } = setup();
    // The host sends its 1920×1080 frame as 800×450 pictures.
    await show(env, r, "k2", whole("k2"), [800, 450]);
    expect([visible.width, visible.height]).toEqual([800, 450]);
    expect(visible.draws.at(-1)?.args).toEqual([0, 0, 800, 450]);
    // A part in frame pixels lands on whole canvas pixels.
    await show(env, r, "p", jpeg("p", { crop_x: 960, crop_y: 540, crop_width: 480, crop_height: 270 }), [200, 113]);
    expect(env.surfaces[0]?.width).toBe(800);
    expect(backingDraws(env).map((d) => [d.source, ...d.args])).toEqual([
      ["k2", 0, 0, 800, 450],
      ["p", 400, 225, 200, 113],
    ]);
    env.runFrame();
    expect(visible.draws.at(-1)?.args).toEqual([400, 225, 200, 113, 400, 225, 200, 113]);
    // The next stream starts at its frame's size again.
    r.sizeFor(1280, 720);
    expect([visible.width, visible.height, env.surfaces[0]?.width]).toEqual([1280, 720, 1280]);
  });

  it("a whole picture the visible canvas refuses goes through the backing canvas", async () => {
    const { env, r, visible } = setup();
    const draw = visible.getContext.bind(visible);
    let refusals = 1;
    visible.getContext = (id, options) => {
      const ctx = draw(id, options);
      if (refusals-- <= 0) return ctx;
      return {
        drawImage: () => {
          throw new Error("refused");
        },
      } as unknown as CanvasRenderingContext2D;
    };
    await show(env, r, "k1", whole("k1"));
    expect(backingDraws(env).map((d) => d.source)).toEqual(["k1"]);
    env.runFrame();
    expect(visible.draws.map((d) => d.source)).toEqual([env.surfaces[0]]);
  });

  it("the backing canvas takes the last whole picture for the thumbnail, a new visible canvas and the end of the stream", async () => {
    const { env, r } = setup();
    const makeCanvas = () => ({ getContext: () => null }) as unknown as HTMLCanvasElement;
    await show(env, r, "k1", whole("k1"));
    r.thumbnail(makeCanvas);
    expect(backingDraws(env).map((d) => d.source)).toEqual(["k1"]);

    await show(env, r, "k2", whole("k2"));
    const other = new FakeSurface(1920, 1080, "other");
    r.attachVisible(other);
    env.runFrame();
    expect(backingDraws(env).map((d) => d.source)).toEqual(["k1", "k2"]);
    expect(other.draws.map((d) => [d.source, ...d.args])).toEqual([
      [env.surfaces[0], 0, 0, 1920, 1080, 0, 0, 1920, 1080],
    ]);

    await show(env, r, "k3", whole("k3"));
    r.stopRenderLoop();
    expect(backingDraws(env).map((d) => d.source)).toEqual(["k1", "k2", "k3"]);
  });

  it("copies to the visible canvas at most once per animation frame, with the newest picture", async () => {
    const { env, r, visible } = setup();
    for (const tag of ["a", "b", "c"]) {
      r.handleVideoPacket(jpeg(tag));
      env.pendingDecodes.shift()!.resolve(fakeImage(1, 1, tag));
      await settle();
    }
    expect(visible.draws).toHaveLength(0);
    env.runFrame();
    expect(visible.draws).toHaveLength(1);
    expect(visible.draws[0]?.source).toBe(env.surfaces[0]);
    expect(backingDraws(env).map((d) => d.source)).toEqual(["a", "b", "c"]);
    env.runFrame();
    expect(visible.draws).toHaveLength(1);
  });

  it("copies only what was drawn since the last frame; the whole picture after a resize or a new canvas", async () => {
    const { env, r, visible } = setup();
    const draw = async (tag: string, extra: Partial<VideoPacket>) => {
      r.handleVideoPacket(jpeg(tag, extra));
      env.pendingDecodes.shift()!.resolve(fakeImage(1, 1, tag));
      await settle();
    };
    const copies = (s: FakeSurface) => s.draws.map((d) => d.args);
    await draw("a", {});
    env.runFrame();
    expect(copies(visible)).toEqual([[0, 0, 1920, 1080, 0, 0, 1920, 1080]]);

    await draw("b", { crop_x: 10, crop_y: 20, crop_width: 100, crop_height: 50 });
    await draw("c", { crop_x: 500, crop_y: 300, crop_width: 40, crop_height: 40 });
    env.runFrame();
    expect(copies(visible)[1]).toEqual([10, 20, 530, 320, 10, 20, 530, 320]);

    // A crop reaching past the frame is copied up to the frame's edge.
    await draw("d", { crop_x: 1900, crop_y: 1070, crop_width: 64, crop_height: 64 });
    env.runFrame();
    expect(copies(visible)[2]).toEqual([1900, 1070, 20, 10, 1900, 1070, 20, 10]);

    const other = new FakeSurface(1920, 1080, "other");
    r.attachVisible(other);
    env.runFrame();
    expect(copies(other)).toEqual([[0, 0, 1920, 1080, 0, 0, 1920, 1080]]);

    await draw("e", { full_width: 1280, full_height: 720, crop_x: 0, crop_y: 0, crop_width: 8, crop_height: 8 });
    env.runFrame();
    expect(copies(other)[1]).toEqual([0, 0, 1280, 720, 0, 0, 1280, 720]);

    // A cleared screen takes the whole picture again with the next one drawn.
    r.clearVisible();
    await draw("f", { full_width: 1280, full_height: 720, crop_x: 0, crop_y: 0, crop_width: 8, crop_height: 8 });
    env.runFrame();
    expect(other.draws.at(-1)?.args).toEqual([0, 0, 1280, 720, 0, 0, 1280, 720]);
  });

  it("sizes the visible canvas to the full frame only when it differs", async () => {
    const { env, r, visible } = setup();
    for (const tag of ["a", "b"]) {
      r.handleVideoPacket(jpeg(tag));
      env.pendingDecodes.shift()!.resolve(fakeImage(1, 1, tag));
      await settle();
      env.runFrame();
    }
    expect([visible.width, visible.height]).toEqual([1920, 1080]);
    expect(visible.resizes).toBe(2);
  });

  it("an encoder announcement sizes both canvases before the first picture; absurd sizes are ignored", () => {
    const { env, r, visible } = setup();
    expect(r.sizeFor(2560, 1440)).toBe(true);
    expect([env.surfaces[0]?.width, env.surfaces[0]?.height, visible.width, visible.height]).toEqual([2560, 1440, 2560, 1440]);
    expect(r.sizeFor(100000, 100000)).toBe(false);
    expect(r.sizeFor(0, 1080)).toBe(false);
    expect(r.fullSize).toEqual({ width: 2560, height: 1440 });
  });

  it("after the loop stops, a decode still running lands nowhere and the queue is emptied", async () => {
    const { env, r } = setup();
    r.handleVideoPacket(jpeg("a"));
    r.handleVideoPacket(jpeg("b"));
    r.handleVideoPacket(jpeg("c"));
    r.stopRenderLoop();
    const images = ["a", "b"].map((tag) => fakeImage(1, 1, tag));
    // The second decode ends first: neither lands, both are closed.
    env.pendingDecodes[1]!.resolve(images[1]!);
    await settle();
    env.pendingDecodes[0]!.resolve(images[0]!);
    await settle();
    expect(backingDraws(env)).toHaveLength(0);
    expect(images.map((i) => i.closed)).toEqual([true, true]);
    expect(env.pendingDecodes).toHaveLength(2);
    expect(env.frames.size).toBe(0);
  });

  it("the thumbnail is 240 px wide and keeps the proportions", async () => {
    const { env, r } = setup();
    r.handleVideoPacket(jpeg("a"));
    env.pendingDecodes.shift()!.resolve(fakeImage(1, 1, "a"));
    await settle();
    const made: { w: number; h: number; type?: string; q?: number } [] = [];
    const url = r.thumbnail((w, h) => {
      const rec: { w: number; h: number; type?: string; q?: number } = { w, h };
      made.push(rec);
      return {
        getContext: () => ({ drawImage: () => undefined }),
        toDataURL: (type: string, q: number) => {
          rec.type = type;
          rec.q = q;
          return "data:image/jpeg;base64,X";
        },
      } as unknown as HTMLCanvasElement;
    });
    expect(url).toBe("data:image/jpeg;base64,X");
    expect(made).toEqual([{ w: 240, h: 135, type: "image/jpeg", q: 0.55 }]);
  });
});

describe("H.264", () => {
  beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => undefined));
  afterEach(() => vi.restoreAllMocks());

  it("without a platform decoder the packets are dropped with one log line per attempt", () => {
    const { env, r } = setup();
    const p = { codec: "h264", data_base64: "AAAA", is_keyframe: true };
    r.handleVideoPacket(p);
    r.handleVideoPacket(p);
    expect(env.lines).toEqual(["✗ H.264 video cannot be decoded here — its packets are dropped"]);
    r.clearDecoderConfigured();
    r.handleVideoPacket(p);
    expect(env.lines).toHaveLength(2);
  });

  it("configures for low latency with the size's codec string and decodes from the first key frame", () => {
    const { env, r } = setup();
    const configured: unknown[] = [];
    const chunks: { type: string; timestamp: number }[] = [];
    let output!: (f: { displayWidth: number; displayHeight: number; close(): void }) => void;
    env.h264 = {
      create(out) {
        output = out;
        return {
          state: "configured",
          decodeQueueSize: 0,
          configure: (c) => void configured.push(c),
          decode: (c) => void chunks.push(c as { type: string; timestamp: number }),
        };
      },
      chunk: (init) => init,
    };
    r.handleVideoPacket({ codec: "h264", data_base64: "AAAA", is_keyframe: false, full_width: 2560, full_height: 1440 });
    r.handleVideoPacket({ codec: "h264", data_base64: "AAAA", is_keyframe: true, timestamp_ms: 5 });
    r.handleVideoPacket({ codec: "h264", data_base64: "AAAA", is_keyframe: false, timestamp_ms: 6 });
    expect(configured).toEqual([{ codec: "avc1.64002a", optimizeForLatency: true }]);
    expect(chunks.map((c) => [c.type, c.timestamp])).toEqual([
      ["key", 5000],
      ["delta", 6000],
    ]);
    let closed = false;
    output({ displayWidth: 2560, displayHeight: 1440, close: () => (closed = true) });
    expect(closed).toBe(true);
    expect(backingDraws(env).map((d) => d.args)).toEqual([[0, 0, 2560, 1440]]);
  });
});

describe("backlog", () => {
  it("tells how much video waits for its decode as it changes, and none once taken or stopped", async () => {
    const { env, r } = setup();
    const text = (tag: string) => btoa(tag).length;
    // The first two decode at once: only those behind them wait.
    r.handleVideoPacket(jpeg("first"));
    r.handleVideoPacket(jpeg("second", { crop_x: 400 }));
    r.handleVideoPacket(jpeg("third", { crop_x: 800 }));
    r.handleVideoPacket(jpeg("fourth", { crop_x: 1200 }));
    expect(env.backlogs.at(-1)).toBe(text("third") + text("fourth"));
    await decodeAll(env);
    expect(env.backlogs.at(-1)).toBe(0);
    r.handleVideoPacket(jpeg("fifth"));
    r.handleVideoPacket(jpeg("sixth", { crop_x: 400 }));
    r.handleVideoPacket(jpeg("seventh", { crop_x: 800 }));
    expect(env.backlogs.at(-1)).toBe(text("seventh"));
    r.stopRenderLoop();
    expect(env.backlogs.at(-1)).toBe(0);
  });
});
