// Video packets as the page receives them, and the small queue that holds
// packets waiting for their decode.

export interface VideoPacket {
  codec: string;
  data_base64: string;
  timestamp_ms?: number;
  is_keyframe?: boolean;
  crop_x?: number;
  crop_y?: number;
  crop_width?: number;
  crop_height?: number;
  full_width?: number;
  full_height?: number;
}

export interface FrameSize {
  width: number;
  height: number;
}

/** Beyond this a canvas either draws nothing or costs too much memory to allocate. */
export const MAX_CANVAS_SIDE = 16384;

export function validSide(n: unknown): n is number {
  return typeof n === "number" && Number.isInteger(n) && n >= 1 && n <= MAX_CANVAS_SIDE;
}

/** The packet's own full size where it gives a usable one, else the current size. */
export function packetFullSize(p: Pick<VideoPacket, "full_width" | "full_height">, current: FrameSize): FrameSize {
  return validSide(p.full_width) && validSide(p.full_height)
    ? { width: p.full_width, height: p.full_height }
    : current;
}

export function asVideoPacket(payload: unknown): VideoPacket | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.data_base64 !== "string") return null;
  return p as unknown as VideoPacket;
}

interface NativeBase64 {
  fromBase64?: (text: string) => Uint8Array;
}

export function base64ToBytes(b64: string): Uint8Array {
  // The engine's own decoder where it has one: a script loop costs a frame's time per picture.
  const native = (Uint8Array as unknown as NativeBase64).fromBase64;
  if (native) return native(b64);
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// When pictures come faster than they decode the queue stays full, and every
// picture waits for all of it: a few absorb a key frame's longer decode
// without making the whole stream late.
export const PACKET_QUEUE_CAPACITY = 4;

/** Whether the later packet `a` repaints all of the region of `b` (both in frames of one size). */
function paintsOver(a: VideoPacket, b: VideoPacket): boolean {
  if (!a.crop_width || !a.crop_height || !b.crop_width || !b.crop_height) return false;
  if (a.full_width !== b.full_width || a.full_height !== b.full_height) return false;
  const ax = a.crop_x ?? 0;
  const ay = a.crop_y ?? 0;
  const bx = b.crop_x ?? 0;
  const by = b.crop_y ?? 0;
  return ax <= bx && ay <= by && ax + a.crop_width >= bx + b.crop_width && ay + a.crop_height >= by + b.crop_height;
}

/**
 * Undecoded packets in arrival order. A packet may carry regions the others
 * do not, so packets are decoded in order, skipping only those whose region a
 * later queued packet repaints whole; only when the queue overflows does it
 * lose regions. On overflow it drops everything before the newest key frame
 * when one is queued (the key frame repaints the whole screen), else the oldest
 * packet whose region a later one repaints, else the oldest one that is not a
 * key frame.
 */
export class PacketQueue {
  private items: VideoPacket[] = [];

  constructor(private readonly capacity = PACKET_QUEUE_CAPACITY) {}

  get length(): number {
    return this.items.length;
  }

  /** The Base64 text of the packets waiting, in characters. */
  get bytes(): number {
    return this.items.reduce((sum, p) => sum + p.data_base64.length, 0);
  }

  /** Adds a packet; answers whether picture regions were lost to an overflow. */
  push(packet: VideoPacket): boolean {
    this.items.push(packet);
    if (this.items.length <= this.capacity) return false;
    let key = -1;
    for (let i = this.items.length - 1; i >= 0; i--) {
      if (this.items[i]?.is_keyframe === true) {
        key = i;
        break;
      }
    }
    if (key > 0) {
      this.items = this.items.slice(key);
      return false;
    }
    const covered = this.items.findIndex(
      (earlier, i) => i > key && this.items.slice(i + 1).some((later) => paintsOver(later, earlier)),
    );
    if (covered >= 0) {
      this.items.splice(covered, 1);
      return false;
    }
    // The oldest packet goes, unless it is the key frame everything else builds on.
    this.items.splice(key === 0 ? 1 : 0, 1);
    return true;
  }

  /**
   * The oldest packet that no later queued one repaints whole: the others would
   * only be painted over, and decoding them makes the newer picture wait. The
   * newest packet is always given out, so a steady stream never starves.
   */
  shift(): VideoPacket | undefined {
    let head = this.items.shift();
    while (head && this.items.some((later) => paintsOver(later, head as VideoPacket))) head = this.items.shift();
    return head;
  }

  clear(): void {
    this.items = [];
  }
}

/** The H.264 codec string for a frame size: High profile at the level the pixel count needs. */
export function h264CodecString(width: number, height: number): string {
  const pixels = width * height;
  const level = pixels <= 921600 ? 31 : pixels <= 2073600 ? 40 : pixels <= 3686400 ? 42 : 51;
  return `avc1.6400${level.toString(16).padStart(2, "0")}`;
}
