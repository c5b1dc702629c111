import { describe, expect, it } from "vitest";
import { recentAge, rememberRecent, removeRecent, renameRecent, sessionLabel, type RecentSession } from "./recents";

const item = (id: string, extra: Partial<RecentSession> = {}): RecentSession => ({ id, pw: "", ts: 1, ...extra });

describe("remember_recent", () => {
  it("a ninth session drops the oldest", () => {
    let list: RecentSession[] = [];
    for (let i = 1; i <= 9; i++) list = rememberRecent(list, `id${i}`, "p", i);
    expect(list.map((r) => r.id)).toEqual(["id9", "id8", "id7", "id6", "id5", "id4", "id3", "id2"]);
  });
  it("an existing ID moves to the front and keeps its name and thumbnail", () => {
    const list = [item("a"), item("b", { name: "Office", thumb: "data:image/jpeg;base64,AA" }), item("c")];
    const out = rememberRecent(list, "b", "new", 99);
    expect(out.map((r) => r.id)).toEqual(["b", "a", "c"]);
    expect(out[0]).toEqual({ id: "b", pw: "new", ts: 99, name: "Office", thumb: "data:image/jpeg;base64,AA" });
  });
  it("keys stay in the stored order and unset keys are absent", () => {
    expect(JSON.stringify(rememberRecent([], "x", "pw", 5))).toBe('[{"id":"x","pw":"pw","ts":5}]');
  });
  it("an empty id changes nothing", () => {
    expect(rememberRecent([item("a")], "", "p", 1)).toEqual([item("a")]);
  });
});

describe("rename and remove", () => {
  it("a blank name removes the key; a name is trimmed", () => {
    const list = [item("a", { name: "Old" })];
    expect(JSON.stringify(renameRecent(list, "a", "   "))).toBe('[{"id":"a","pw":"","ts":1}]');
    expect(renameRecent(list, "a", "  Den  ")[0]?.name).toBe("Den");
  });
  it("remove drops only that id", () => {
    expect(removeRecent([item("a"), item("b")], "a").map((r) => r.id)).toEqual(["b"]);
  });
});

describe("age text", () => {
  const now = 10_000_000_000;
  it.each([
    [20_000, "just now"],
    [31_000, "1m ago"],
    [59 * 60_000, "59m ago"],
    [90 * 60_000, "2h ago"],
    [1439 * 60_000, "24h ago"],
    [1440 * 60_000, "1d ago"],
    [3 * 1440 * 60_000, "3d ago"],
  ])("%d ms ago → %s", (ago, text) => expect(recentAge(now - ago, now)).toBe(text));
});

describe("session pill label", () => {
  const list = [item("123", { name: "  Office  " }), item("456")];
  it.each([
    ["123", "Office"],
    ["456", "456"],
    ["", "Remote"],
  ])("%s → %s", (field, label) => expect(sessionLabel(list, field)).toBe(label));
});
