// The web platform behind the renderer: canvases, JPEG decoding and the
// WebCodecs video decoder where the engine has one.

import type { DecodedImage, H264Support, RendererEnv, VideoDecoderLike, VideoFrameLike } from "./renderer";

/** Decodes away from the page's thread where the engine can (createImageBitmap), else through an image element. */
export function decodeJpeg(bytes: Uint8Array): Promise<DecodedImage> {
  const blob = new Blob([bytes], { type: "image/jpeg" });
  if (typeof createImageBitmap === "function") {
    return createImageBitmap(blob).then((bitmap) => ({
      width: bitmap.width,
      height: bitmap.height,
      source: bitmap,
      close: () => bitmap.close(),
    }));
  }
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

interface WebCodecsGlobals {
  VideoDecoder?: new (init: {
    output: (frame: VideoFrameLike) => void;
    error: (e: unknown) => void;
  }) => VideoDecoderLike;
  EncodedVideoChunk?: new (init: { type: "key" | "delta"; timestamp: number; data: Uint8Array }) => unknown;
}

export function detectH264(): H264Support | null {
  const g = globalThis as unknown as WebCodecsGlobals;
  const Decoder = g.VideoDecoder;
  const Chunk = g.EncodedVideoChunk;
  if (typeof Decoder !== "function" || typeof Chunk !== "function") return null;
  return {
    create: (output, error) => new Decoder({ output, error }),
    chunk: (init) => new Chunk(init),
  };
}

export function browserRendererEnv(log: {
  logOnce(message: string): void;
  logLine(message: string): void;
}): RendererEnv {
  return {
    createSurface(width, height) {
      const c = document.createElement("canvas");
      c.width = width;
      c.height = height;
      return c;
    },
    decodeJpeg,
    requestFrame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (id) => cancelAnimationFrame(id),
    h264: detectH264(),
    logOnce: log.logOnce,
    logLine: log.logLine,
  };
}
