// Canvas stand-ins for unit tests: jsdom has no 2D context, so these record the
// drawing calls that a real canvas would carry out.
import type { DecodedImage, RendererEnv, Surface } from "../screen/renderer";

export interface DrawCall {
  op: "draw" | "clear";
  source?: unknown;
  args: number[];
}

export class FakeSurface implements Surface {
  readonly draws: DrawCall[] = [];
  contextOptions: CanvasRenderingContext2DSettings | undefined;
  private w: number;
  private h: number;
  resizes = 0;

  constructor(width: number, height: number, readonly name = "surface") {
    this.w = width;
    this.h = height;
  }
  get width(): number {
    return this.w;
  }
  set width(v: number) {
    this.w = v;
    this.resizes++;
  }
  get height(): number {
    return this.h;
  }
  set height(v: number) {
    this.h = v;
    this.resizes++;
  }
  getContext(_id: "2d", options?: CanvasRenderingContext2DSettings): CanvasRenderingContext2D {
    this.contextOptions = options;
    const draws = this.draws;
    return {
      drawImage: (source: unknown, ...args: number[]) => draws.push({ op: "draw", source, args }),
      clearRect: (...args: number[]) => draws.push({ op: "clear", args }),
    } as unknown as CanvasRenderingContext2D;
  }
}

export interface FakeEnv extends RendererEnv {
  decodeSlots: number;
  surfaces: FakeSurface[];
  pendingDecodes: { bytes: Uint8Array; resolve: (img: DecodedImage) => void; reject: (e: unknown) => void }[];
  frames: Map<number, () => void>;
  runFrame(): void;
  once: string[];
  lines: string[];
  /** Every backlog the renderer reported, in order. */
  backlogs: number[];
}

export function fakeImage(width: number, height: number, tag: string): DecodedImage & { closed: boolean } {
  const img = { width, height, source: tag as unknown as CanvasImageSource, closed: false, close: () => (img.closed = true) };
  return img;
}

export function createFakeEnv(): FakeEnv {
  let nextFrame = 1;
  const env: FakeEnv = {
    surfaces: [],
    pendingDecodes: [],
    frames: new Map(),
    once: [],
    lines: [],
    createSurface(width, height) {
      const s = new FakeSurface(width, height, "backing");
      env.surfaces.push(s);
      return s;
    },
    decodeSlots: 2,
    decodeJpeg(bytes) {
      return new Promise((resolve, reject) => env.pendingDecodes.push({ bytes, resolve, reject }));
    },
    requestFrame(cb) {
      const id = nextFrame++;
      env.frames.set(id, cb);
      return id;
    },
    cancelFrame(id) {
      env.frames.delete(id);
    },
    runFrame() {
      const cbs = [...env.frames.values()];
      env.frames.clear();
      for (const cb of cbs) cb();
    },
    h264: null,
    logOnce: (m) => void (env.once.includes(m) || env.once.push(m)),
    logLine: (m) => void env.lines.push(m),
    backlogs: [],
    reportBacklog: (bytes) => void env.backlogs.push(bytes),
  };
  return env;
}
