// The web platform behind the renderer: canvases, JPEG decoding (in workers)
// and the WebCodecs video decoder where the engine has one.

import { WASM_WORKER, decoderPool, workerDecoder, type DecodeWorker } from "./jpegDecoding";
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

/**
 * Where the machine has cores to spare, two workers that decode with
 * WebAssembly, side by side; otherwise one that uses the engine's own
 * decoder. The WebAssembly decoder takes about twice the engine's CPU for a
 * picture but needs nothing of the page's thread, so two of them draw more
 * pictures where there are cores for them, and fewer where there are not.
 */
const SPARE_CORES = 6;

export function browserRendererEnv(log: {
  logOnce(message: string): void;
  logLine(message: string): void;
}): RendererEnv {
  const spare = (navigator.hardwareConcurrency || 1) >= SPARE_CORES;
  const worker = (name: string) => () => new JpegDecodeWorker({ name }) as unknown as DecodeWorker;
  return {
    createSurface(width, height) {
      const c = document.createElement("canvas");
      c.width = width;
      c.height = height;
      return c;
    },
    decodeJpeg: spare
      ? decoderPool([0, 1].map(() => workerDecoder(worker(WASM_WORKER))))
      : workerDecoder(worker("engine")),
    decodeSlots: spare ? 2 : 1,
    requestFrame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (id) => cancelAnimationFrame(id),
    h264: detectH264(),
    logOnce: log.logOnce,
    logLine: log.logLine,
    reportBacklog: reportVideoBacklog,
  };
}
