import { describe, expect, it } from "vitest";
import {
  MAX_FINISHED_ROWS,
  NO_TRANSFERS,
  applyFileEvent,
  clearFinished,
  formatDuration,
  formatRate,
  formatSize,
  hasFinished,
  listRows,
  rowView,
  type FileEventName,
  type Transfers,
} from "./transfers";

type Step = [FileEventName, Record<string, unknown>, number?];

function run(steps: Step[], from: Transfers = NO_TRANSFERS): Transfers {
  return steps.reduce((s, [event, payload, t]) => applyFileEvent(s, event, payload, t ?? 0), from);
}

const view = (s: Transfers) =>
  listRows(s).map((r) => ({ key: r.key, name: r.name, ...rowView(r) }));

describe("formatters", () => {
  it.each([
    [1536, "1.5 KB/s"],
    [10240, "10 KB/s"],
    [0, ""],
    [-5, ""],
    [Number.NaN, ""],
    [Number.POSITIVE_INFINITY, ""],
    ["100", ""],
    [512, "512 B/s"],
    [5, "5.0 B/s"],
    [3 * 1024 * 1024, "3.0 MB/s"],
    [5000 * 1024 ** 3, "5000 GB/s"],
  ])("format_rate(%j) = %j", (v, out) => expect(formatRate(v)).toBe(out));

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [5, "5 B"],
    [1048576, "1.0 MB"],
    [1536, "1.5 KB"],
    [20 * 1024, "20 KB"],
    [2 * 1024 ** 4, "2.0 TB"],
    [-1, ""],
    [Number.NaN, ""],
    [null, ""],
  ])("format_size(%j) = %j", (v, out) => expect(formatSize(v)).toBe(out));

  it.each([
    [59.6, "1m 00s"],
    [3725, "1h 02m"],
    [0, "0s"],
    [59.4, "59s"],
    [125, "2m 05s"],
    [3599, "59m 59s"],
    [3600, "1h 00m"],
    [-1, ""],
    [Number.POSITIVE_INFINITY, ""],
  ])("format_duration(%j) = %j", (v, out) => expect(formatDuration(v)).toBe(out));
});

describe("rows from file events", () => {
  it("an outgoing file: sending…, percentages with rate and time left, then ✓ with its size", () => {
    let s = run([["file-send-started", { id: 1, name: "a.bin" }]]);
    expect(view(s)).toMatchObject([
      { key: "out:1", name: "a.bin", statusWord: "sending…", mark: "…", active: true, details: "" },
    ]);
    s = run(
      [
        ["file-progress", { id: 1, received: 1048576, size: 4194304 }, 1000],
        ["file-progress", { id: 1, received: 2097152, size: 4194304 }, 2000],
      ],
      s,
    );
    // 1 MiB in 1 s: 1.0 MB/s, 2 MiB left.
    expect(view(s)[0]).toMatchObject({ statusWord: "50%", mark: "50%", details: "1.0 MB/s · ~2s left" });
    s = run([["file-sent", { id: 1, name: "ignored", size: 1 }]], s);
    expect(view(s)[0]).toMatchObject({ name: "a.bin", statusWord: "✓ 4.0 MB", mark: "✓", active: false, details: "" });
  });

  it("a small outgoing file that ends before any progress shows sending… then ✓", () => {
    const s = run([["file-send-started", { id: 3, name: "tiny.txt" }]]);
    expect(view(s)[0].statusWord).toBe("sending…");
    expect(view(run([["file-sent", { id: 3, name: "tiny.txt", size: 12 }]], s))[0].statusWord).toBe("✓");
  });

  it("an incoming file: 0%, progress, then ✓ with Open for the path of file-received", () => {
    let s = run([["file-incoming", { id: 1, name: "r.pdf", size: 2048, path: "/tmp/partial/r.pdf" }]]);
    expect(view(s)[0]).toMatchObject({ key: "in:1", statusWord: "0%", canReveal: false });
    s = run([["file-progress", { id: 1, received: 1024, size: 2048 }, 500]], s);
    expect(view(s)[0].statusWord).toBe("50%");
    s = run([["file-received", { id: 1, name: "r.pdf", path: "/home/u/Pellox/received/r.pdf" }]], s);
    expect(view(s)[0]).toMatchObject({ statusWord: "✓ 2.0 KB", canReveal: true });
    expect(listRows(s)[0].path).toBe("/home/u/Pellox/received/r.pdf");
  });

  it("a received event without a path offers no Open, even after an incoming path", () => {
    const s = run([
      ["file-incoming", { id: 1, name: "r.pdf", size: 1, path: "/somewhere/r.pdf" }],
      ["file-received", { id: 1, name: "r.pdf" }],
    ]);
    expect(view(s)[0].canReveal).toBe(false);
  });

  it("an incoming file of 0 bytes shows ✓ when received", () => {
    const s = run([
      ["file-incoming", { id: 2, name: "empty", size: 0, path: "/p/empty" }],
      ["file-received", { id: 2, name: "empty", path: "/p/empty" }],
    ]);
    expect(view(s)[0].statusWord).toBe("✓");
  });

  it("cancelled rows read ✕ cancelled and offer neither Cancel nor Open", () => {
    const s = run([
      ["file-incoming", { id: 4, name: "x", size: 10, path: "/p/x" }],
      ["file-cancelled", { id: 4 }],
    ]);
    expect(view(s)[0]).toMatchObject({ statusWord: "✕ cancelled", mark: "✕", active: false, canReveal: false });
  });

  it.each([
    ["no payload", null],
    ["a text id", { id: "1", name: "x" }],
    ["no id", { name: "x" }],
  ])("a malformed payload (%s) changes nothing", (_label, payload) => {
    expect(applyFileEvent(NO_TRANSFERS, "file-send-started", payload, 0)).toBe(NO_TRANSFERS);
  });

  it("an event for an unknown id creates its row", () => {
    const s = run([["file-progress", { id: 9, received: 5, size: 10 }]]);
    expect(view(s)).toMatchObject([{ key: "?:9", statusWord: "50%" }]);
    // The offer that follows adopts it.
    const t = run([["file-incoming", { id: 9, name: "late", size: 10, path: "/p" }]], s);
    expect(view(t)).toMatchObject([{ key: "in:9", name: "late" }]);
  });

  it("rows are listed by ascending id, outgoing before incoming for one id", () => {
    const s = run([
      ["file-incoming", { id: 5, name: "in5", size: 1, path: "/p" }],
      ["file-send-started", { id: 2, name: "out2" }],
      ["file-incoming", { id: 2, name: "in2", size: 1, path: "/p" }],
      ["file-send-started", { id: 10, name: "out10" }],
    ]);
    expect(view(s).map((r) => r.name)).toEqual(["out2", "in2", "in5", "out10"]);
  });

  it("a restarted peer's new transfer with an old id starts a fresh row", () => {
    const s = run([
      ["file-incoming", { id: 1, name: "old", size: 4, path: "/p/old" }],
      ["file-received", { id: 1, name: "old", path: "/p/old" }],
      ["file-incoming", { id: 1, name: "new", size: 8, path: "/p/new" }],
    ]);
    expect(view(s)).toMatchObject([{ key: "in:1", name: "new", statusWord: "0%", active: true }]);
  });
});

describe("a transfer whose link ended half-way", () => {
  const outgoing: Step[] = [
    ["file-send-started", { id: 1, name: "big.iso" }],
    ["file-progress", { id: 1, received: 2000000, size: 9000000 }, 1000],
  ];
  const incoming: Step[] = [
    ["file-incoming", { id: 1, name: "big.iso", size: 9000000, path: "/home/u/Pellox/received/big.iso.part" }],
    ["file-progress", { id: 1, received: 262144, size: 9000000 }, 1000],
  ];

  it.each<[string, Step[], Step, string, string]>([
    [
      "the sending row",
      outgoing,
      ["file-send-failed", { id: 1, name: "big.iso", error: "connection lost" }],
      "out:1",
      "✕ failed: connection lost",
    ],
    [
      "the receiving row, whose partial file is gone",
      incoming,
      ["file-receive-failed", { id: 1, name: "big.iso", error: "connection lost, partial file removed" }],
      "in:1",
      "✕ failed: connection lost, partial file removed",
    ],
    ["a failure without a reason", outgoing, ["file-send-failed", { id: 1, name: "big.iso" }], "out:1", "✕ failed"],
  ])("ends %s as failed, with its reason, and offers neither Cancel nor Open", (_label, before, failure, key, word) => {
    const s = run([...before, failure]);
    expect(view(s)).toMatchObject([
      { key, name: "big.iso", statusWord: word, mark: "✕", active: false, canReveal: false, stopped: true, details: "" },
    ]);
    expect(hasFinished(s)).toBe(true);
    expect(view(clearFinished(s))).toEqual([]);
  });

  it("ends only the row of its direction when both run with one id", () => {
    const both = run([...outgoing, ["file-incoming", { id: 1, name: "theirs.txt", size: 5, path: "/p/theirs.txt.part" }]]);
    const sendFailed = run([["file-send-failed", { id: 1, name: "big.iso", error: "connection lost" }]], both);
    expect(view(sendFailed).map((r) => [r.key, r.statusWord])).toEqual([
      ["out:1", "✕ failed: connection lost"],
      ["in:1", "0%"],
    ]);
    const receiveFailed = run([["file-receive-failed", { id: 1, name: "theirs.txt", error: "gone" }]], both);
    expect(view(receiveFailed).map((r) => [r.key, r.statusWord])).toEqual([
      ["out:1", "22%"],
      ["in:1", "✕ failed: gone"],
    ]);
  });

  it("leaves a row that already ended as it was, and ignores progress that comes later", () => {
    const sent = run([...outgoing, ["file-sent", { id: 1, name: "big.iso", size: 9000000 }]]);
    expect(run([["file-send-failed", { id: 1, name: "big.iso", error: "connection lost" }]], sent)).toBe(sent);
    const failed = run([...incoming, ["file-receive-failed", { id: 1, name: "big.iso", error: "connection lost" }]]);
    expect(run([["file-progress", { id: 1, received: 524288, size: 9000000 }, 2000]], failed)).toBe(failed);
  });

  it("gives a failure of an unknown transfer a finished row of its own", () => {
    const s = run([["file-receive-failed", { id: 4, name: "lost.txt", error: "connection lost, partial file removed" }]]);
    expect(view(s)).toMatchObject([
      { key: "in:4", name: "lost.txt", statusWord: "✕ failed: connection lost, partial file removed", active: false },
    ]);
  });
});

describe("rate smoothing", () => {
  const start: Step = ["file-incoming", { id: 1, name: "f", size: 100000, path: "/p" }];
  const bps = (s: Transfers) => listRows(s)[0].bps;

  it.each<[string, Step[], number | undefined]>([
    ["the first progress only sets the baseline", [["file-progress", { id: 1, received: 1000, size: 100000 }, 1000]], undefined],
    [
      "the second gives the instant rate",
      [
        ["file-progress", { id: 1, received: 1000, size: 100000 }, 1000],
        ["file-progress", { id: 1, received: 3000, size: 100000 }, 2000],
      ],
      2000,
    ],
    [
      "later ones blend 0.6 old and 0.4 new",
      [
        ["file-progress", { id: 1, received: 1000, size: 100000 }, 1000],
        ["file-progress", { id: 1, received: 3000, size: 100000 }, 2000],
        ["file-progress", { id: 1, received: 8000, size: 100000 }, 3000],
      ],
      0.6 * 2000 + 0.4 * 5000,
    ],
    [
      "backwards progress keeps the rate",
      [
        ["file-progress", { id: 1, received: 1000, size: 100000 }, 1000],
        ["file-progress", { id: 1, received: 3000, size: 100000 }, 2000],
        ["file-progress", { id: 1, received: 2000, size: 100000 }, 3000],
      ],
      2000,
    ],
    [
      "no time passed keeps the rate",
      [
        ["file-progress", { id: 1, received: 1000, size: 100000 }, 1000],
        ["file-progress", { id: 1, received: 3000, size: 100000 }, 2000],
        ["file-progress", { id: 1, received: 9000, size: 100000 }, 2000],
      ],
      2000,
    ],
  ])("%s", (_label, steps, expected) => {
    const s = run([start, ...steps]);
    if (expected === undefined) expect(bps(s)).toBeUndefined();
    else expect(bps(s)).toBeCloseTo(expected, 6);
  });

  it("after backwards progress the next step measures from the lower count", () => {
    const s = run([
      start,
      ["file-progress", { id: 1, received: 1000, size: 100000 }, 1000],
      ["file-progress", { id: 1, received: 3000, size: 100000 }, 2000],
      ["file-progress", { id: 1, received: 2000, size: 100000 }, 3000],
      ["file-progress", { id: 1, received: 4000, size: 100000 }, 4000],
    ]);
    expect(bps(s)).toBeCloseTo(0.6 * 2000 + 0.4 * 2000, 6);
    expect(listRows(s)[0].received).toBe(4000);
  });
});

describe("same id in both directions", () => {
  const both: Step[] = [
    ["file-send-started", { id: 1, name: "mine.iso" }],
    ["file-incoming", { id: 1, name: "theirs.txt", size: 5000, path: "/p/theirs.txt" }],
  ];

  it("keeps two rows", () => {
    expect(view(run(both)).map((r) => r.key)).toEqual(["out:1", "in:1"]);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["a size that differs from the offer is ours", { id: 1, received: 1048576, size: 9000000 }, "out:1"],
    ["the offered size is the incoming one", { id: 1, received: 1000, size: 5000 }, "in:1"],
  ])("progress: %s", (_label, payload, key) => {
    const s = run([...both, ["file-progress", payload, 10]]);
    const touched = listRows(s).filter((r) => r.lastTime === 10);
    expect(touched.map((r) => r.key)).toEqual([key]);
  });

  it("a cancel marks both rows when both are running", () => {
    const s = run([...both, ["file-cancelled", { id: 1 }]]);
    expect(view(s).map((r) => [r.key, r.statusWord])).toEqual([
      ["out:1", "✕ cancelled"],
      ["in:1", "✕ cancelled"],
    ]);
  });

  it("a cancel marks only the running row; a finished one stays finished", () => {
    const s = run([
      ...both,
      ["file-sent", { id: 1, name: "mine.iso", size: 3 }],
      ["file-cancelled", { id: 1 }],
    ]);
    expect(view(s).map((r) => [r.key, r.statusWord])).toEqual([
      ["out:1", "✓"],
      ["in:1", "✕ cancelled"],
    ]);
  });

  it("with one row, a cancel of its id touches only that row", () => {
    const s = run([
      ["file-send-started", { id: 1, name: "a" }],
      ["file-incoming", { id: 2, name: "b", size: 1, path: "/p" }],
      ["file-cancelled", { id: 1 }],
    ]);
    expect(view(s).map((r) => [r.key, r.statusWord])).toEqual([
      ["out:1", "✕ cancelled"],
      ["in:2", "0%"],
    ]);
  });

  it("a sent event finishes only our row, a received event only theirs", () => {
    const sent = run([...both, ["file-sent", { id: 1, name: "mine.iso", size: 3 }]]);
    expect(view(sent).map((r) => r.active)).toEqual([false, true]);
    const received = run([...both, ["file-received", { id: 1, name: "theirs.txt", path: "/p/theirs.txt" }]]);
    expect(view(received).map((r) => r.active)).toEqual([true, false]);
  });
});

describe("finished rows", () => {
  it(`keeps at most ${MAX_FINISHED_ROWS}, dropping the earliest finished, never an active row`, () => {
    let s = run([["file-send-started", { id: 100000, name: "still going" }]]);
    for (let id = 1; id <= MAX_FINISHED_ROWS + 50; id++) {
      s = run(
        [
          ["file-incoming", { id, name: `f${id}`, size: 1, path: `/p/f${id}` }],
          ["file-received", { id, name: `f${id}`, path: `/p/f${id}` }],
        ],
        s,
      );
    }
    const rows = listRows(s);
    expect(rows).toHaveLength(MAX_FINISHED_ROWS + 1);
    expect(rows[0].name).toBe("f51");
    expect(rows.some((r) => r.name === "still going")).toBe(true);
  });

  it("the cap goes by finishing order, not by id", () => {
    let s = run([["file-incoming", { id: 1, name: "low id, finishes last", size: 1, path: "/p" }]]);
    for (let id = 2; id <= MAX_FINISHED_ROWS + 1; id++) s = run([["file-cancelled", { id }]], s);
    s = run([["file-received", { id: 1, name: "low id, finishes last", path: "/p" }]], s);
    const rows = listRows(s);
    expect(rows).toHaveLength(MAX_FINISHED_ROWS);
    expect(rows[0].name).toBe("low id, finishes last");
    expect(rows[1].id).toBe(3);
  });

  it("Clear finished drops done and cancelled rows and keeps active ones", () => {
    const s = run([
      ["file-send-started", { id: 1, name: "a" }],
      ["file-send-started", { id: 2, name: "b" }],
      ["file-send-started", { id: 3, name: "c" }],
      ["file-sent", { id: 1, name: "a", size: 1 }],
      ["file-cancelled", { id: 2 }],
    ]);
    expect(hasFinished(s)).toBe(true);
    const cleared = clearFinished(s);
    expect(view(cleared).map((r) => r.name)).toEqual(["c"]);
    expect(hasFinished(cleared)).toBe(false);
  });
});
