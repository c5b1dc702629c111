import { describe, expect, it } from "vitest";
import { LIVE_LOG_MAX, UI_LOG_MAX, appendCapped, lastRunLog } from "./logs";

describe("log caps", () => {
  it.each([
    [UI_LOG_MAX, 14],
    [LIVE_LOG_MAX, 300],
  ])("a log of at most %i keeps the newest %i lines", (max, n) => {
    let lines: string[] = [];
    for (let i = 1; i <= n + 1; i++) lines = appendCapped(lines, `l${i}`, max);
    expect(lines).toHaveLength(n);
    expect(lines[0]).toBe("l2");
    expect(lines[n - 1]).toBe(`l${n + 1}`);
  });
});

describe("last-run log", () => {
  it.each([
    ["a log and no crash", "a\nb", "", "a\nb"],
    ["a crash and no log", null, "boom", "=== NATIVE CRASH ===\nboom\n\n=== SESSION LOG ===\n"],
    ["both", "a", "boom", "=== NATIVE CRASH ===\nboom\n\n=== SESSION LOG ===\na"],
    ["white space only", "  \n ", " \n", ""],
    ["a failed crash read", "a", undefined, "a"],
    ["a failed crash read and a blank log", " ", undefined, ""],
  ])("%s", (_, prev, crash, expected) => {
    expect(lastRunLog(prev, crash)).toBe(expected);
  });
});
