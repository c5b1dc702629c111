// JPEG decoding for the renderer: in a worker where the engine allows it, so
// that the page's thread paints and takes input while a picture decodes; on the
// page's thread otherwise.

import type { DecodedImage } from "./renderer";

export interface DecodeRequest {
  id: number;
  bytes: ArrayBuffer;
}

/** The name of a decode worker that decodes with WebAssembly; any other uses the engine's decoder. */
export const WASM_WORKER = "jpeg-wasm";

export type DecodeReply = { id: number; bitmap: ImageBitmap } | { id: number; error: string };

/** The part of a Worker this module uses. */
export interface DecodeWorker {
  postMessage(message: DecodeRequest, transfer: Transferable[]): void;
  onmessage: ((e: MessageEvent<DecodeReply>) => void) | null;
  onerror: ((e: Event) => void) | null;
  terminate(): void;
}

type Decode = (bytes: Uint8Array) => Promise<DecodedImage>;

function fromBitmap(bitmap: ImageBitmap): DecodedImage {
  return { width: bitmap.width, height: bitmap.height, source: bitmap, close: () => bitmap.close() };
}

/** Decodes on the page's thread (createImageBitmap), else through an image element. */
export function decodeOnPage(bytes: Uint8Array): Promise<DecodedImage> {
  const blob = new Blob([bytes], { type: "image/jpeg" });
  if (typeof createImageBitmap === "function") return createImageBitmap(blob).then(fromBitmap);
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(blob);
    const img = new Image();
    img.onload = () => {
      URL.revokeObjectURL(url);
      resolve({ width: img.naturalWidth, height: img.naturalHeight, source: img, close: () => undefined });
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error("jpeg decode failed"));
    };
    img.src = url;
  });
}

/**
 * Hands each picture to one worker, started on first use. A worker that cannot
 * start or that fails is given up for good: the decodes it had fail (the
 * renderer skips those pictures) and later ones run on the page.
 */
export function workerDecoder(start: () => DecodeWorker, fallback: Decode = decodeOnPage): Decode {
  let worker: DecodeWorker | null = null;
  let broken = false;
  let nextId = 0;
  const waiting = new Map<number, { resolve: (img: DecodedImage) => void; reject: (e: Error) => void }>();

  const giveUp = (why: string) => {
    broken = true;
    worker?.terminate();
    worker = null;
    for (const w of waiting.values()) w.reject(new Error(why));
    waiting.clear();
  };

  const started = (): DecodeWorker | null => {
    if (worker || broken) return worker;
    try {
      worker = start();
    } catch {
      broken = true;
      return null;
    }
    worker.onmessage = (e) => {
      const reply = e.data;
      const w = waiting.get(reply.id);
      waiting.delete(reply.id);
      if ("bitmap" in reply) {
        if (w) w.resolve(fromBitmap(reply.bitmap));
        else reply.bitmap.close();
      } else {
        w?.reject(new Error(reply.error));
      }
    };
    worker.onerror = () => giveUp("jpeg decode worker failed");
    return worker;
  };

  return (bytes) => {
    const w = started();
    if (!w) return fallback(bytes);
    const id = nextId++;
    // The worker takes the bytes over instead of copying them.
    const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
    const buffer = (whole ? bytes.buffer : bytes.slice().buffer) as ArrayBuffer;
    return new Promise<DecodedImage>((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      w.postMessage({ id, bytes: buffer }, [buffer]);
    });
  };
}

/** Hands each decode to whichever of `decoders` has the fewest running. */
export function decoderPool(decoders: Decode[]): Decode {
  const running = decoders.map(() => 0);
  return (bytes) => {
    const i = running.indexOf(Math.min(...running));
    running[i] = (running[i] ?? 0) + 1;
    const done = () => {
      running[i] = (running[i] ?? 1) - 1;
    };
    const decoding = (decoders[i] as Decode)(bytes);
    decoding.then(done, done);
    return decoding;
  };
}
