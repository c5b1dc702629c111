import { describe, expect, it } from "vitest";
import { decoderPool, workerDecoder, type DecodeReply, type DecodeRequest, type DecodeWorker } from "./jpegDecoding";
import type { DecodedImage } from "./renderer";

class FakeWorker implements DecodeWorker {
  readonly requests: { message: DecodeRequest; transfer: Transferable[] }[] = [];
  onmessage: ((e: MessageEvent<DecodeReply>) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  terminated = false;
  postMessage(message: DecodeRequest, transfer: Transferable[]): void {
    this.requests.push({ message, transfer });
  }
  terminate(): void {
    this.terminated = true;
  }
  reply(data: DecodeReply): void {
    this.onmessage?.({ data } as MessageEvent<DecodeReply>);
  }
}

function bitmap(width: number, height: number): ImageBitmap & { closed: boolean } {
  const b = { width, height, closed: false, close: () => void (b.closed = true) };
  return b as unknown as ImageBitmap & { closed: boolean };
}

const onPage = (calls: Uint8Array[]) => (bytes: Uint8Array) => {
  calls.push(bytes);
  return Promise.resolve({ width: 1, height: 1, source: "page" } as unknown as DecodedImage);
};

describe("decoding in a worker", () => {
  it("starts one worker on first use, hands it the bytes and answers each decode by its own reply", async () => {
    const workers: FakeWorker[] = [];
    const decode = workerDecoder(() => {
      const w = new FakeWorker();
      workers.push(w);
      return w;
    });
    expect(workers).toHaveLength(0);
    const first = decode(new Uint8Array([1, 2, 3]));
    const second = decode(new Uint8Array([4]));
    expect(workers).toHaveLength(1);
    const [a, b] = workers[0]!.requests;
    expect(new Uint8Array(a!.message.bytes)).toEqual(new Uint8Array([1, 2, 3]));
    expect(a!.transfer).toEqual([a!.message.bytes]);
    workers[0]!.reply({ id: b!.message.id, bitmap: bitmap(8, 4) });
    workers[0]!.reply({ id: a!.message.id, error: "bad jpeg" });
    await expect(first).rejects.toThrow("bad jpeg");
    const img = await second;
    expect([img.width, img.height]).toEqual([8, 4]);
  });

  it("sends only the viewed bytes of a larger buffer", () => {
    const w = new FakeWorker();
    const decode = workerDecoder(() => w);
    void decode(new Uint8Array([9, 1, 2, 9]).subarray(1, 3));
    expect(new Uint8Array(w.requests[0]!.message.bytes)).toEqual(new Uint8Array([1, 2]));
  });

  it("a reply nobody waits for has its bitmap closed", () => {
    const w = new FakeWorker();
    workerDecoder(() => w)(new Uint8Array([1]));
    const stray = bitmap(1, 1);
    w.reply({ id: 999, bitmap: stray });
    expect(stray.closed).toBe(true);
  });

  it("a failing worker fails what it had and the page decodes from then on", async () => {
    const w = new FakeWorker();
    const page: Uint8Array[] = [];
    const decode = workerDecoder(() => w, onPage(page));
    const waiting = decode(new Uint8Array([1]));
    w.onerror?.(new Event("error"));
    await expect(waiting).rejects.toThrow("jpeg decode worker failed");
    expect(w.terminated).toBe(true);
    await decode(new Uint8Array([2]));
    expect(page).toEqual([new Uint8Array([2])]);
    expect(w.requests).toHaveLength(1);
  });

  it("where no worker can start, the page decodes", async () => {
    const page: Uint8Array[] = [];
    let tries = 0;
    const decode = workerDecoder(() => {
      tries++;
      throw new Error("no workers here");
    }, onPage(page));
    await decode(new Uint8Array([1]));
    await decode(new Uint8Array([2]));
    expect(page).toHaveLength(2);
    expect(tries).toBe(1);
  });
});

describe("a pool of decoders", () => {
  it("gives each decode to the decoder with the fewest running, a failed one freeing its place too", async () => {
    const calls: { decoder: number; resolve: () => void; reject: () => void }[] = [];
    const decoder = (n: number) => () =>
      new Promise<DecodedImage>((resolve, reject) =>
        calls.push({ decoder: n, resolve: () => resolve({} as DecodedImage), reject: () => reject(new Error("x")) }),
      );
    const decode = decoderPool([decoder(0), decoder(1)]);
    void decode(new Uint8Array(1));
    void decode(new Uint8Array(1));
    void decode(new Uint8Array(1)).catch(() => undefined);
    expect(calls.map((c) => c.decoder)).toEqual([0, 1, 0]);
    calls[0]!.resolve();
    calls[2]!.reject();
    for (let i = 0; i < 5; i++) await Promise.resolve();
    // Decoder 1 still runs its first; 0 is free again.
    void decode(new Uint8Array(1));
    void decode(new Uint8Array(1));
    expect(calls.slice(3).map((c) => c.decoder)).toEqual([0, 0]);
  });
});
