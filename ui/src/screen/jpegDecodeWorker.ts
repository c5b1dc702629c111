// The decode worker: JPEG bytes in, an ImageBitmap out (handed over, not copied).

import { WASM_WORKER, type DecodeReply, type DecodeRequest } from "./jpegDecoding";
import { wasmFirstDecoder } from "./wasmJpeg";

interface WorkerScope {
  readonly name: string;
  onmessage: ((e: MessageEvent<DecodeRequest>) => void) | null;
  postMessage(message: DecodeReply, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;

const engine = (bytes: ArrayBuffer) => createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
const decode =
  scope.name === WASM_WORKER ? wasmFirstDecoder({ engine, toBitmap: (image) => createImageBitmap(image) }) : engine;

scope.onmessage = (e) => {
  const { id, bytes } = e.data;
  decode(bytes).then(
    (bitmap) => scope.postMessage({ id, bitmap }, [bitmap]),
    (err: unknown) => scope.postMessage({ id, error: err instanceof Error ? err.message : String(err) }),
  );
};
