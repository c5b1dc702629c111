import { describe, expect, it } from "vitest";
import { PacketQueue, base64ToBytes, h264CodecString, packetFullSize, type VideoPacket } from "./packets";

const p = (n: number, key = false): VideoPacket => ({ codec: "jpeg", data_base64: String(n), is_keyframe: key });
const at = (n: number, x: number, y: number, w: number, h: number): VideoPacket => ({
  ...p(n),
  crop_x: x,
  crop_y: y,
  crop_width: w,
  crop_height: h,
  full_width: 1920,
  full_height: 1080,
});
const ids = (q: PacketQueue) => {
  const out: string[] = [];
  for (let x = q.shift(); x; x = q.shift()) out.push(x.data_base64);
  return out;
};

describe("packet queue", () => {
  it("keeps every packet in order up to its capacity", () => {
    const q = new PacketQueue(3);
    expect([p(1), p(2), p(3)].map((x) => q.push(x))).toEqual([false, false, false]);
    expect(ids(q)).toEqual(["1", "2", "3"]);
  });
  it.each([
    ["no key frame: the oldest goes and regions are lost", [p(1), p(2), p(3), p(4)], ["2", "3", "4"], true],
    ["a queued key frame: what precedes it goes, nothing is lost", [p(1), p(2, true), p(3), p(4)], ["2", "3", "4"], false],
    ["the newest key frame counts", [p(1, true), p(2), p(3, true), p(4)], ["3", "4"], false],
    ["the key frame arriving last", [p(1), p(2), p(3), p(4, true)], ["4"], false],
    ["the oldest is the only key frame: the one after it goes", [p(1, true), p(2), p(3), p(4)], ["1", "3", "4"], true],
    [
      "the oldest packet a later one paints over goes, nothing is lost",
      [at(1, 0, 0, 50, 50), at(2, 10, 10, 20, 20), at(3, 500, 500, 10, 10), at(4, 0, 0, 40, 40)],
      ["1", "3", "4"],
      false,
    ],
    ["a region repainted each time, as a terminal's: only the newest is decoded", [1, 2, 3, 4].map((n) => at(n, 8, 8, 800, 600)), ["4"], false],
    ["only partly painted over: the oldest goes", [at(1, 0, 0, 50, 50), at(2, 10, 10, 50, 50), p(3), p(4)], ["2", "3", "4"], true],
    [
      "a crop of another frame size paints over nothing",
      [at(1, 0, 0, 10, 10), p(2), p(3), { ...at(4, 0, 0, 10, 10), full_width: 1280 }],
      ["2", "3", "4"],
      true,
    ],
    [
      "a key frame at the head stays on overflow, and is skipped once a later packet paints it over",
      [{ ...at(1, 0, 0, 9, 9), is_keyframe: true }, p(2), p(3), at(4, 0, 0, 9, 9)],
      ["3", "4"],
      true,
    ],
  ])("%s", (_n, packets, left, lost) => {
    const q = new PacketQueue(3);
    const results = packets.map((x) => q.push(x));
    expect(results.at(-1)).toBe(lost);
    expect(ids(q)).toEqual(left);
  });
});

describe("packets taken for decoding", () => {
  it.each([
    ["one a later packet repaints whole is skipped", [at(1, 8, 8, 800, 600), at(2, 8, 8, 800, 600)], ["2"]],
    ["one only partly repainted is kept", [at(1, 0, 0, 50, 50), at(2, 10, 10, 50, 50)], ["1", "2"]],
    ["a later key frame repaints every region", [at(1, 10, 10, 20, 20), { ...at(2, 0, 0, 1920, 1080), is_keyframe: true }], ["2"]],
    ["only the packet painted over goes", [at(1, 0, 0, 10, 10), at(2, 100, 100, 10, 10), at(3, 0, 0, 10, 10)], ["2", "3"]],
    ["packets without a crop are all kept", [p(1), p(2)], ["1", "2"]],
  ])("%s", (_n, packets, taken) => {
    const q = new PacketQueue(3);
    for (const x of packets) q.push(x);
    expect(ids(q)).toEqual(taken);
  });

  it("gives out the newest packet of a steady stream", () => {
    // The renderer takes one packet per decode while more arrive: something is always drawn.
    const q = new PacketQueue(3);
    const drawn: string[] = [];
    for (let n = 1; n <= 6; n++) {
      q.push(at(n, 8, 8, 800, 600));
      q.push(at(n + 100, 8, 8, 800, 600));
      drawn.push(q.shift()?.data_base64 ?? "none");
    }
    expect(drawn).toEqual(["101", "102", "103", "104", "105", "106"]);
  });
});

describe("full frame size", () => {
  const current = { width: 1920, height: 1080 };
  it.each([
    [{ full_width: 0, full_height: 0 }, current],
    [{}, current],
    [{ full_width: 2560, full_height: 1440 }, { width: 2560, height: 1440 }],
    [{ full_width: 16384, full_height: 1 }, { width: 16384, height: 1 }],
    [{ full_width: 16385, full_height: 1080 }, current],
    [{ full_width: 70000, full_height: 70000 }, current],
    [{ full_width: -5, full_height: 1080 }, current],
    [{ full_width: 1.5, full_height: 1080 }, current],
  ])("%j", (packet, size) => expect(packetFullSize(packet, current)).toEqual(size));
});

describe("H.264 codec string", () => {
  it.each([
    [1280, 720, "avc1.64001f"],
    [1920, 1080, "avc1.640028"],
    [2560, 1440, "avc1.64002a"],
    [3840, 2160, "avc1.640033"],
    [1281, 720, "avc1.640028"],
  ])("%d×%d → %s", (w, h, s) => expect(h264CodecString(w, h)).toBe(s));
});

describe("base64", () => {
  it("decodes to the bytes", () => {
    expect([...base64ToBytes("AP8Q")]).toEqual([0, 255, 16]);
  });
});
