import { act, renderHook } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeDirectory, type FakeDirectory } from "../testing/fakeDirectory";
import { KEEP_ALIVE_MS, useDirectoryKeepAlive } from "./useDirectoryKeepAlive";
import { ENROLLMENT_KEY } from "./useOrgDirectory";

describe("directory keep-alive", () => {
  let dir: FakeDirectory;
  beforeAll(async () => {
    dir = await startFakeDirectory();
  });
  afterAll(() => dir.close());
  beforeEach(() => {
    dir.requests.length = 0;
    dir.answer(200, [
      { id: "d1", pellox_id: "111", name: "A" },
      { id: "d/2", pellox_id: "222", name: "Me" },
    ]);
  });
  afterEach(() => vi.useRealTimers());

  const until = async (cond: () => boolean) => {
    for (let i = 0; i < 200 && !cond(); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  };

  it("lists the directory, learns the members and heartbeats this PC, every 30 s", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const seen: string[][] = [];
    const { unmount } = renderHook(() => useDirectoryKeepAlive("tok", `${dir.url}/`, "222", (ids) => seen.push(ids)));
    await until(() => dir.requests.length >= 2);
    expect(dir.requests.map((r) => [r.method, r.path, r.headers.authorization])).toEqual([
      ["GET", "/directory", "Bearer tok"],
      ["POST", "/devices/d%2F2/heartbeat", undefined],
    ]);
    expect(seen).toEqual([["111", "222"]]);
    act(() => vi.advanceTimersByTime(KEEP_ALIVE_MS));
    await until(() => dir.requests.length >= 4);
    expect(dir.requests).toHaveLength(4);
    unmount();
    act(() => vi.advanceTimersByTime(KEEP_ALIVE_MS * 3));
    await act(() => new Promise((r) => setTimeout(r, 30)));
    expect(dir.requests).toHaveLength(4);
  });

  it.each([
    ["no token", null, "222"],
    ["no own id", "tok", ""],
  ])("does nothing with %s", async (_, token, ownId) => {
    renderHook(() => useDirectoryKeepAlive(token, dir.url, ownId, () => undefined));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(dir.requests).toHaveLength(0);
  });

  it.each([
    ["this PC's enrolment beats for its entry, every 30 s", "222", 2],
    ["another PC's enrolment beats for nothing", "333", 0],
  ])("signed out: %s", async (_label, enrolledAs, beats) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    localStorage.setItem(ENROLLMENT_KEY, JSON.stringify({ device_id: "d/2", pellox_id: enrolledAs }));
    try {
      renderHook(() => useDirectoryKeepAlive(null, dir.url, "222", () => undefined));
      await act(() => new Promise((r) => setTimeout(r, 50)));
      act(() => vi.advanceTimersByTime(KEEP_ALIVE_MS));
      await until(() => dir.requests.length >= beats);
      await act(() => new Promise((r) => setTimeout(r, 30)));
      expect(dir.requests.map((r) => [r.method, r.path, r.headers.authorization])).toEqual(
        Array.from({ length: beats }, () => ["POST", "/devices/d%2F2/heartbeat", undefined]),
      );
    } finally {
      localStorage.removeItem(ENROLLMENT_KEY);
    }
  });

  it("ignores a failed listing", async () => {
    dir.answer(401, "expired");
    const seen: string[][] = [];
    renderHook(() => useDirectoryKeepAlive("tok", dir.url, "222", (ids) => seen.push(ids)));
    await until(() => dir.requests.length >= 1);
    await act(() => new Promise((r) => setTimeout(r, 30)));
    expect(dir.requests).toHaveLength(1);
    expect(seen).toEqual([]);
  });
});
