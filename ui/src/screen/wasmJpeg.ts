// JPEG decoding by libjpeg compiled to WebAssembly, for the decode worker.
//
// The engine's own image loader reads a Blob through the page's thread, so
// each picture waited behind the page's painting; this decoder runs entirely
// on the worker's thread. A picture it cannot read goes to the engine's
// loader, and so does every picture where the WebAssembly cannot start.

import decodeWasm, { init } from "@jsquash/jpeg/decode.js";

export interface WasmJpegDeps {
  /**
   * The decoder's compiled WebAssembly; without it the decoder loads its own
   * (which the page's build puts inside the worker's script).
   */
  compile?: () => Promise<WebAssembly.Module>;
  /** The engine's own decode, for what the WebAssembly decoder cannot do. */
  engine(bytes: ArrayBuffer): Promise<ImageBitmap>;
  toBitmap(image: ImageData): Promise<ImageBitmap>;
  /** Pictures of more pixels than this leave the decoder to be made again (default: 4K). */
  largePicture?: number;
}

const initWith = init as unknown as (module: WebAssembly.Module | object, options?: object) => Promise<void>;
// It prints what it finds wrong with a picture; the decode's failure says it.
const quiet = { print: () => undefined, printErr: () => undefined };

export function wasmFirstDecoder(deps: WasmJpegDeps): (bytes: ArrayBuffer) => Promise<ImageBitmap> {
  let compiled: Promise<WebAssembly.Module> | null = null;
  // Made again after a failure, which may leave the decoder's memory in disorder.
  let instance: Promise<void> | null = null;
  return async (bytes) => {
    let image: ImageData;
    try {
      if (deps.compile) {
        const made = (compiled ??= deps.compile());
        instance ??= made.then((module) => initWith(module, quiet));
      } else {
        instance ??= initWith(quiet);
      }
      await instance;
      image = await decodeWasm(bytes);
    } catch {
      instance = null;
      return deps.engine(bytes);
    }
    // The decoder's memory only grows: after an outsized picture (a peer's
    // header may claim anything up to what the memory can hold) a new one
    // gives the old one's back.
    if (image.width * image.height > (deps.largePicture ?? 3840 * 2160)) {
      compiled = null;
      instance = null;
    }
    return deps.toBitmap(image);
  };
}
