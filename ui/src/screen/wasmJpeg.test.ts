// @vitest-environment node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { wasmFirstDecoder, type WasmJpegDeps } from "./wasmJpeg";

const file = (path: string) => {
  const b = readFileSync(new URL(path, import.meta.url));
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer;
};
const picture = () => file("./testdata/quarters-48x32.jpg");
const wasm = () => WebAssembly.compile(file("../../node_modules/@jsquash/jpeg/codec/dec/mozjpeg_dec.wasm"));

function deps(compile: () => Promise<WebAssembly.Module> = wasm, largePicture?: number) {
  const calls = { engine: 0, compiled: 0, decoded: [] as ImageData[] };
  const d: WasmJpegDeps = {
    compile: () => {
      calls.compiled++;
      return compile();
    },
    engine: () => {
      calls.engine++;
      return Promise.resolve({ width: -1, height: -1 } as ImageBitmap);
    },
    toBitmap: (image) => {
      calls.decoded.push(image);
      return Promise.resolve({ width: image.width, height: image.height } as ImageBitmap);
    },
    largePicture,
  };
  return { calls, decode: wasmFirstDecoder(d) };
}

const pixel = (image: ImageData, x: number, y: number) =>
  Array.from(image.data.slice((y * image.width + x) * 4, (y * image.width + x) * 4 + 4));
const near = (got: number[], want: number[]) => got.every((v, i) => Math.abs(v - (want[i] ?? 0)) <= 12);

describe("the WebAssembly JPEG decoder", () => {
  it("decodes a picture to its pixels, compiling the decoder once", async () => {
    const { calls, decode } = deps();
    const bitmap = await decode(picture());
    await decode(picture());
    expect([bitmap.width, bitmap.height]).toEqual([48, 32]);
    expect(calls.engine).toBe(0);
    expect(calls.compiled).toBe(1);
    const image = calls.decoded[0]!;
    // The fixture's four quarters, away from their edges.
    expect(near(pixel(image, 4, 4), [230, 200, 60, 255])).toBe(true);
    expect(near(pixel(image, 44, 4), [20, 200, 220, 255])).toBe(true);
    expect(near(pixel(image, 4, 28), [230, 40, 220, 255])).toBe(true);
    expect(near(pixel(image, 44, 28), [20, 40, 60, 255])).toBe(true);
  });

  it("hands what it cannot read to the engine, and decodes the next picture itself again", async () => {
    const { calls, decode } = deps();
    const junk = new TextEncoder().encode("not a jpeg").buffer as ArrayBuffer;
    const broken = new Uint8Array(picture());
    broken.fill(0x06, 200, 260);
    for (const bad of [junk, broken.buffer as ArrayBuffer]) {
      expect((await decode(bad)).width).toBe(-1);
    }
    expect(calls.engine).toBe(2);
    expect((await decode(picture())).width).toBe(48);
    expect(calls.engine).toBe(2);
  });

  it("after a picture larger than the bound it makes the decoder again, memory and all", async () => {
    const { calls, decode } = deps(wasm, 48 * 32 - 1);
    await decode(picture());
    await decode(picture());
    expect(calls.compiled).toBe(2);
    expect(calls.decoded.map((i) => [i.width, i.height])).toEqual([
      [48, 32],
      [48, 32],
    ]);
    expect(calls.engine).toBe(0);
  });

  it("where the WebAssembly cannot start, the engine decodes every picture", async () => {
    const { calls, decode } = deps(() => Promise.reject(new Error("no WebAssembly here")));
    expect((await decode(picture())).width).toBe(-1);
    expect((await decode(picture())).width).toBe(-1);
    expect(calls.engine).toBe(2);
  });
});
