import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePoll, type Alive } from "./usePoll";

describe("usePoll", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("polls at once and then every period, and a run's late answers are dropped once it stops", () => {
    const runs: { tag: string; alive: Alive }[] = [];
    const pollOf = (tag: string) => (alive: Alive) => void runs.push({ tag, alive });
    const first = pollOf("a");
    const { rerender, unmount } = renderHook(({ poll }) => usePoll(poll, 1000), { initialProps: { poll: first } });
    expect(runs.map((r) => r.tag)).toEqual(["a"]);
    rerender({ poll: first });
    vi.advanceTimersByTime(2000);
    expect(runs.map((r) => r.tag)).toEqual(["a", "a", "a"]);

    rerender({ poll: pollOf("b") });
    expect(runs.map((r) => r.tag)).toEqual(["a", "a", "a", "b"]);
    expect(runs.map((r) => r.alive())).toEqual([false, false, false, true]);

    unmount();
    vi.advanceTimersByTime(5000);
    expect(runs).toHaveLength(4);
    expect(runs[3].alive()).toBe(false);
  });

  it("polls nothing for null", () => {
    const poll = vi.fn();
    const { rerender } = renderHook(({ p }) => usePoll(p, 1000), { initialProps: { p: null as ((a: Alive) => void) | null } });
    vi.advanceTimersByTime(3000);
    rerender({ p: poll });
    expect(poll).toHaveBeenCalledTimes(1);
  });
});
