// Turns video packets into the picture on the visible canvas.
//
// Packets are decoded in arrival order, one or two decodes at a time as the
// decoder allows (skipping one that a packet queued behind it repaints
// whole), and drawn, in arrival order still, at their crop
// rectangles onto an opaque backing canvas of the host's full frame;
// only the copy of the backing canvas to the visible canvas is coalesced, once
// per animation frame. So no region is ever lost to a newer packet, and the
// screen never lags behind a queue of pictures waiting to be drawn. A picture
// of the whole frame goes straight onto the visible canvas instead, and into
// the backing canvas only once something needs the backing: a stream of
// whole pictures is then drawn once each, not twice.

import {
  PacketQueue,
  base64ToBytes,
  h264CodecString,
  packetFullSize,
  validSide,
  type FrameSize,
  type VideoPacket,
} from "./packets";

export interface DecodedImage {
  readonly width: number;
  readonly height: number;
  readonly source: CanvasImageSource;
  close(): void;
}

export interface Surface {
  width: number;
  height: number;
  getContext(id: "2d", options?: CanvasRenderingContext2DSettings): CanvasRenderingContext2D | null;
}

export interface VideoFrameLike {
  readonly displayWidth: number;
  readonly displayHeight: number;
  close(): void;
}

export interface VideoDecoderLike {
  readonly state: string;
  readonly decodeQueueSize: number;
  configure(config: { codec: string; optimizeForLatency?: boolean }): void;
  decode(chunk: unknown): void;
}

export interface H264Support {
  create(output: (frame: VideoFrameLike) => void, error: (e: unknown) => void): VideoDecoderLike;
  chunk(init: { type: "key" | "delta"; timestamp: number; data: Uint8Array }): unknown;
}

export interface RendererEnv {
  createSurface(width: number, height: number): Surface;
  decodeJpeg(bytes: Uint8Array): Promise<DecodedImage>;
  /** How many pictures may decode at once (1 or 2): what `decodeJpeg` can run side by side. */
  readonly decodeSlots: number;
  requestFrame(cb: () => void): number;
  cancelFrame(id: number): void;
  /** The platform's video decoder, or null where it does not exist. */
  h264: H264Support | null;
  logOnce(message: string): void;
  logLine(message: string): void;
  /**
   * How much video waits for its decode (Base64 characters), each time it
   * changes: the viewer answers the host's probes only once the page has
   * taken what came before them, so the host sends no faster than the page
   * decodes.
   */
  reportBacklog(bytes: number): void;
}

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

function unite(a: Rect | null, b: Rect): Rect {
  if (a === null) return b;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return {
    x,
    y,
    width: Math.max(a.x + a.width, b.x + b.width) - x,
    height: Math.max(a.y + a.height, b.y + b.height) - y,
  };
}

function clip(r: Rect, to: { width: number; height: number }): Rect {
  const x = Math.max(0, Math.floor(r.x));
  const y = Math.max(0, Math.floor(r.y));
  return {
    x,
    y,
    width: Math.min(to.width, Math.ceil(r.x + r.width)) - x,
    height: Math.min(to.height, Math.ceil(r.y + r.height)) - y,
  };
}

export const DEFAULT_FULL_SIZE: FrameSize = { width: 1920, height: 1080 };
/** Beyond this many H.264 chunks waiting, deltas are skipped until the next key frame. */
const MAX_H264_BACKLOG = 8;
const OPAQUE: CanvasRenderingContext2DSettings = { alpha: false };
/**
 * A picture not decoded by then is given up: a decode that never ends would
 * otherwise hold every later picture and freeze the screen.
 */
export const DECODE_DEADLINE_MS = 3000;

/** `decoding`, or a rejection at the deadline; a picture decoded too late is closed. */
function withinDeadline(decoding: Promise<DecodedImage>): Promise<DecodedImage> {
  return new Promise((resolve, reject) => {
    let late = false;
    const timer = setTimeout(() => {
      late = true;
      reject(new Error("jpeg decode timed out"));
    }, DECODE_DEADLINE_MS);
    decoding.then(
      (image) => {
        clearTimeout(timer);
        if (late) image.close();
        else resolve(image);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });
}

export class ScreenRenderer {
  fullSize: FrameSize = DEFAULT_FULL_SIZE;
  private backing: Surface | null = null;
  private visible: Surface | null = null;
  private readonly queue = new PacketQueue();
  /** Pictures whose decode has started, in arrival order. */
  private inFlight: { packet: VideoPacket; size: FrameSize; decoded: Promise<DecodedImage | Error> }[] = [];
  private drawing = false;
  /** Where the backing canvas was drawn since the visible canvas last took it. */
  private dirty: Rect | null = null;
  /** The visible canvas lacks the whole picture: it is new or was cleared. */
  private visibleStale = true;
  private frameId: number | null = null;
  /**
   * Canvas pixels per frame pixel: below 1 while the host sends its frame
   * scaled down, so that both canvases have the pictures' own size instead of
   * being drawn scaled up and then painted scaled down again. Set by each
   * picture of the whole frame.
   */
  private scale = 1;
  /** The last picture drawn whole onto the visible canvas and not yet into the backing canvas. */
  private behind: DecodedImage | null = null;
  private running = false;
  /** Bumped by each stop, so a decode of the previous connection lands nowhere. */
  private epoch = 0;
  private decoder: VideoDecoderLike | null = null;
  private decoderConfigured = false;
  private h264WaitKey = false;
  private h264MissingLogged = false;
  private overflowLogged = false;
  private slowDecodeLogged = false;

  constructor(private readonly env: RendererEnv) {}

  get backingSurface(): Surface | null {
    this.catchUpBacking();
    return this.backing;
  }

  attachVisible(surface: Surface | null): void {
    this.visible = surface;
    if (!surface) return;
    this.visibleStale = true;
    if (this.backing) this.dirty = { x: 0, y: 0, width: this.backing.width, height: this.backing.height };
  }

  /** A new connection's attempt: its own decoder configuration and once-per-attempt lines. */
  clearDecoderConfigured(): void {
    this.decoderConfigured = false;
    this.h264MissingLogged = false;
    this.overflowLogged = false;
    this.slowDecodeLogged = false;
  }

  handleVideoPacket(packet: VideoPacket): void {
    this.fullSize = packetFullSize(packet, this.fullSize);
    if (packet.codec === "jpeg") {
      if (this.queue.push(packet) && !this.overflowLogged) {
        this.overflowLogged = true;
        this.env.logLine("⚠ video arriving faster than it decodes — skipped a picture");
      }
      this.startDecodes();
      this.env.reportBacklog(this.queue.bytes);
    } else if (packet.codec === "h264") {
      this.decodeH264(packet);
    }
  }

  /** Starts the decodes of queued pictures while fewer than the environment's slots run. */
  private startDecodes(): void {
    while (this.inFlight.length < Math.min(2, Math.max(1, this.env.decodeSlots))) {
      const packet = this.queue.shift();
      if (!packet) break;
      this.env.reportBacklog(this.queue.bytes);
      this.env.logOnce("jpeg decode start");
      const decoded = withinDeadline(this.env.decodeJpeg(base64ToBytes(packet.data_base64))).catch(
        (e: unknown) => (e instanceof Error ? e : new Error(String(e))),
      );
      this.inFlight.push({ packet, size: packetFullSize(packet, this.fullSize), decoded });
    }
    if (this.inFlight.length > 0 && !this.drawing) void this.drawDecoded();
  }

  /** Draws the decoded pictures in arrival order, each as soon as it and those before it are done. */
  private async drawDecoded(): Promise<void> {
    const epoch = this.epoch;
    this.drawing = true;
    try {
      for (let next = this.inFlight[0]; next; next = this.inFlight[0]) {
        const image = await next.decoded;
        // A stop closes what was still decoding.
        if (epoch !== this.epoch) return;
        this.inFlight.shift();
        if (image instanceof Error) {
          // An undecodable picture is skipped.
          if (image.message === "jpeg decode timed out" && !this.slowDecodeLogged) {
            this.slowDecodeLogged = true;
            this.env.logLine("⚠ a picture did not decode in time — skipped it");
          }
        } else {
          this.env.logOnce("jpeg decode ok");
          const { packet, size } = next;
          const w = packet.crop_width || image.width;
          const h = packet.crop_height || image.height;
          const x = packet.crop_x ?? 0;
          const y = packet.crop_y ?? 0;
          if (x === 0 && y === 0 && w === size.width && h === size.height) this.takeScale(image, size);
          if (!this.showWhole(image, x, y, w, h, size)) {
            this.composite(image.source, x, y, w, h, size);
            image.close();
          }
        }
        this.startDecodes();
      }
    } finally {
      if (epoch === this.epoch) this.drawing = false;
    }
  }

  private decodeH264(packet: VideoPacket): void {
    const h264 = this.env.h264;
    if (!h264) {
      if (!this.h264MissingLogged) {
        this.h264MissingLogged = true;
        this.env.logLine("✗ H.264 video cannot be decoded here — its packets are dropped");
      }
      return;
    }
    if (!this.decoder || this.decoder.state === "closed") {
      // A decoder that failed is closed for good; the next packet gets a new one.
      this.decoderConfigured = false;
      this.decoder = h264.create(
        (frame) => this.onVideoFrame(frame),
        (e) => console.error("VideoDecoder error:", e),
      );
    }
    const decoder = this.decoder;
    try {
      if (!this.decoderConfigured) {
        decoder.configure({
          codec: h264CodecString(this.fullSize.width, this.fullSize.height),
          optimizeForLatency: true,
        });
        this.decoderConfigured = true;
        this.h264WaitKey = true;
      }
      const key = packet.is_keyframe === true;
      if (decoder.decodeQueueSize > MAX_H264_BACKLOG) this.h264WaitKey = true;
      if (this.h264WaitKey && !key) return;
      this.h264WaitKey = false;
      decoder.decode(
        h264.chunk({
          type: key ? "key" : "delta",
          timestamp: (packet.timestamp_ms ?? 0) * 1000,
          data: base64ToBytes(packet.data_base64),
        }),
      );
    } catch (e) {
      console.error("H.264 decode failed:", e);
    }
  }

  private onVideoFrame(frame: VideoFrameLike): void {
    try {
      if (!this.running) return;
      const size =
        this.fullSize.width > 0 && this.fullSize.height > 0
          ? this.fullSize
          : { width: frame.displayWidth, height: frame.displayHeight };
      this.composite(frame as unknown as CanvasImageSource, 0, 0, size.width, size.height, size);
    } finally {
      frame.close();
    }
  }

  /** A picture of the whole frame tells how far the host scales its frame down. */
  private takeScale(image: DecodedImage, full: FrameSize): void {
    const scale = Math.min(1, image.width / full.width, image.height / full.height);
    if (scale > 0 && Math.abs(scale - this.scale) > 1e-6) this.scale = scale;
  }

  /** The canvases' size for a frame of `full` pixels. */
  private canvasSize(full: FrameSize): FrameSize {
    if (this.scale === 1) return full;
    return {
      width: Math.max(1, Math.round(full.width * this.scale)),
      height: Math.max(1, Math.round(full.height * this.scale)),
    };
  }

  /** A rectangle of frame pixels in canvas pixels, on whole pixels where the frame is scaled. */
  private toCanvas(r: Rect): Rect {
    if (this.scale === 1) return r;
    const s = this.scale;
    const x = Math.round(r.x * s);
    const y = Math.round(r.y * s);
    return { x, y, width: Math.round((r.x + r.width) * s) - x, height: Math.round((r.y + r.height) * s) - y };
  }

  /**
   * Draws a picture that covers the whole frame straight onto the visible
   * canvas and keeps it as what the backing canvas lacks; answers false for
   * any other picture, or with no visible canvas.
   */
  private showWhole(image: DecodedImage, x: number, y: number, width: number, height: number, full: FrameSize): boolean {
    const v = this.visible;
    if (!v || x !== 0 || y !== 0 || width !== full.width || height !== full.height) return false;
    try {
      this.env.logOnce("composite: start");
      this.ensureBacking(full.width, full.height);
      this.sizeVisible(v);
      v.getContext("2d", OPAQUE)?.drawImage(image.source, 0, 0, v.width, v.height);
      this.env.logOnce("composite: shown on screen ok");
    } catch {
      // The usual way through the backing canvas then tries, and tells what fails.
      return false;
    }
    // The whole picture is on screen: nothing older is left to copy there.
    this.behind?.close();
    this.behind = image;
    this.dirty = null;
    this.visibleStale = false;
    return true;
  }

  /** Draws into the backing canvas the whole picture that so far went only to the screen. */
  private catchUpBacking(): void {
    const image = this.behind;
    if (!image || !this.backing) return;
    this.behind = null;
    try {
      this.backing.getContext("2d", OPAQUE)?.drawImage(image.source, 0, 0, this.backing.width, this.backing.height);
      this.env.logOnce("composite: drew to backing");
    } catch (e) {
      this.env.logLine(`✗ render error: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      image.close();
    }
  }

  private composite(
    source: CanvasImageSource,
    x: number,
    y: number,
    width: number,
    height: number,
    full: FrameSize,
  ): void {
    try {
      this.env.logOnce("composite: start");
      const backing = this.ensureBacking(full.width, full.height);
      this.catchUpBacking();
      const r = this.toCanvas({ x, y, width, height });
      backing.getContext("2d", OPAQUE)?.drawImage(source, r.x, r.y, r.width, r.height);
      this.env.logOnce("composite: drew to backing");
      this.dirty = unite(this.dirty, r);
    } catch (e) {
      this.env.logLine(`✗ render error: ${e instanceof Error ? e.message : String(e)}`);
    }
  }

  ensureBacking(width: number, height: number): Surface {
    const size = this.canvasSize({ width, height });
    if (!this.backing) this.backing = this.env.createSurface(size.width, size.height);
    if (this.backing.width !== size.width || this.backing.height !== size.height) {
      // Resizing clears the backing canvas, and with it what it lacked.
      this.behind?.close();
      this.behind = null;
      this.backing.width = size.width;
      this.backing.height = size.height;
    }
    this.fullSize = { width, height };
    return this.backing;
  }

  /** The host announced its frame size: both canvases take it before the first picture. */
  sizeFor(width: unknown, height: unknown): boolean {
    if (!validSide(width) || !validSide(height)) return false;
    this.fullSize = { width, height };
    // A new stream: its first picture of the whole frame tells its scale.
    this.scale = 1;
    this.ensureBacking(width, height);
    this.env.logOnce(`backing canvas ${width}x${height} ok`);
    if (this.visible) {
      this.sizeVisible(this.visible);
      this.env.logOnce("visible canvas sized ok");
    }
    return true;
  }

  /** Gives the visible canvas the size of the frame's canvases; answers whether it had to (which clears it). */
  private sizeVisible(v: Surface): boolean {
    const size = this.canvasSize(this.fullSize);
    if (v.width === size.width && v.height === size.height) return false;
    v.width = size.width;
    v.height = size.height;
    return true;
  }

  startRenderLoop(): void {
    this.stopRenderLoop();
    this.running = true;
    const tick = () => {
      this.frameId = this.env.requestFrame(tick);
      this.present();
    };
    this.frameId = this.env.requestFrame(tick);
  }

  stopRenderLoop(): void {
    if (this.frameId !== null) this.env.cancelFrame(this.frameId);
    this.frameId = null;
    this.running = false;
    this.epoch++;
    for (const { decoded } of this.inFlight) void decoded.then((image) => image instanceof Error || image.close());
    this.inFlight = [];
    // The backing canvas keeps the last picture after the connection.
    this.catchUpBacking();
    this.drawing = false;
    this.queue.clear();
    this.env.reportBacklog(0);
  }

  /** Copies the backing canvas to the screen when something new was drawn into it. */
  present(): void {
    const area = this.dirty;
    if (area === null || !this.visible || !this.backing) return;
    this.dirty = null;
    try {
      this.catchUpBacking();
      // Resizing clears the visible canvas, so it then takes the whole picture.
      const whole = this.sizeVisible(this.visible) || this.visibleStale;
      this.visibleStale = false;
      const r = whole ? { x: 0, y: 0, width: this.backing.width, height: this.backing.height } : clip(area, this.backing);
      if (r.width <= 0 || r.height <= 0) return;
      // Only what changed: the web engine repaints what the copy touched, and
      // without a GPU every repainted pixel costs.
      this.visible
        .getContext("2d", OPAQUE)
        ?.drawImage(this.backing as unknown as CanvasImageSource, r.x, r.y, r.width, r.height, r.x, r.y, r.width, r.height);
      this.env.logOnce("composite: shown on screen ok");
    } catch (e) {
      this.env.logLine(`✗ render error: ${e instanceof Error ? e.message : String(e)}`);
    }
  }

  clearVisible(): void {
    const v = this.visible;
    if (!v) return;
    v.getContext("2d", OPAQUE)?.clearRect(0, 0, v.width, v.height);
    this.dirty = null;
    this.visibleStale = true;
  }

  /** A JPEG data URL of the last picture, 240 px wide, or null. */
  thumbnail(makeCanvas: (w: number, h: number) => HTMLCanvasElement): string | null {
    this.catchUpBacking();
    const b = this.backing;
    if (!b || b.width <= 0 || b.height <= 0) return null;
    const height = Math.max(1, Math.round((b.height / b.width) * 240));
    const canvas = makeCanvas(240, height);
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    ctx.drawImage(b as unknown as CanvasImageSource, 0, 0, 240, height);
    return canvas.toDataURL("image/jpeg", 0.55);
  }
}
