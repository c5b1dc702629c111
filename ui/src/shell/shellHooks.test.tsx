import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ORG_MEMBERS_KEY, addOrgMembers, readOrgMembers } from "./orgMembers";
import { useLogs } from "./useLogs";

describe("log_once", () => {
  beforeEach(() => {
    localStorage.clear();
    vi.spyOn(console, "log").mockImplementation(() => undefined);
  });

  it("writes a message the first time only, marked with ◦", () => {
    const { result } = renderHook(() => useLogs());
    act(() => {
      result.current.logOnce("trying LAN");
      result.current.logOnce("trying LAN");
      result.current.logOnce("trying relay");
    });
    expect(result.current.uiLog.map((l) => l.replace(/^.*? {2}/, ""))).toEqual(["◦ trying LAN", "◦ trying relay"]);
    expect(console.log).toHaveBeenCalledWith("[Pellox]", "◦ trying LAN");
  });
});

describe("org members", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [null, []],
    ["not json", []],
    ['{"a":1}', []],
    ['["1", 2, "3"]', ["1", "3"]],
  ])("reads %j as %j", (stored, ids) => {
    if (stored !== null) localStorage.setItem(ORG_MEMBERS_KEY, stored);
    expect([...readOrgMembers()]).toEqual(ids);
  });

  it("stores only a changed set, skipping empty and known ids", () => {
    const start = new Set(["1"]);
    expect(addOrgMembers(start, ["", "1"])).toBe(start);
    expect(localStorage.getItem(ORG_MEMBERS_KEY)).toBeNull();
    const next = addOrgMembers(start, ["2", "", "1"]);
    expect([...next]).toEqual(["1", "2"]);
    expect(localStorage.getItem(ORG_MEMBERS_KEY)).toBe('["1","2"]');
  });
});
