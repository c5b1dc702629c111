// The web platform behind the renderer: canvases, JPEG decoding (in a worker)
// and the WebCodecs video decoder where the engine has one.

import { workerDecoder, type DecodeWorker } from "./jpegDecoding";
import JpegDecodeWorker from "./jpegDecodeWorker?worker&inline";
import { reportVideoBacklog } from "../bridge";
import type { H264Support, RendererEnv, VideoDecoderLike, VideoFrameLike } from "./renderer";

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
    decodeJpeg: workerDecoder(() => new JpegDecodeWorker() as unknown as DecodeWorker),
    requestFrame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (id) => cancelAnimationFrame(id),
    h264: detectH264(),
    logOnce: log.logOnce,
    logLine: log.logLine,
    reportBacklog: reportVideoBacklog,
  };
}
