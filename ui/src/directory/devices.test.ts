import { describe, expect, it } from "vitest";
import type { DirectoryDevice } from "./client";
import { DEFAULT_GROUPS, groupChoices, initialOf, isOnline, lastSeenText, orderDevices, pcName } from "./devices";

const NOW = 1_700_000_000_000;
const dev = (id: string, over: Partial<DirectoryDevice> = {}): DirectoryDevice => ({
  id,
  pellox_id: `9${id}`,
  name: id,
  group: null,
  visibility: "visible",
  last_seen_ms: null,
  owner_user_id: null,
  ...over,
});
const seenAgo = (ms: number) => ({ last_seen_ms: NOW - ms });

describe("online rule and last-seen text", () => {
  it.each<[string, number | null, boolean, string]>([
    ["never seen", null, false, "never connected"],
    ["seen 89 s ago", 89_000, true, "last seen 1m ago"],
    ["seen 90 s ago", 90_000, false, "last seen 2m ago"],
    ["seen 91 s ago", 91_000, false, "last seen 2m ago"],
    ["seen 29 s ago", 29_000, true, "active now"],
    ["seen 59 min ago", 59 * 60_000, false, "last seen 59m ago"],
    ["seen 60 min ago", 60 * 60_000, false, "last seen 1h ago"],
    ["seen 90 min ago", 90 * 60_000, false, "last seen 2h ago"],
    ["seen 23.9 h ago", 1434 * 60_000, false, "last seen 24h ago"],
    ["seen 24 h ago", 1440 * 60_000, false, "last seen 1d ago"],
    ["seen 3.6 days ago", 5184 * 60_000, false, "last seen 4d ago"],
  ])("%s", (_label, ago, online, text) => {
    const d = dev("a", { last_seen_ms: ago === null ? null : NOW - ago });
    expect(isOnline(d, NOW)).toBe(online);
    expect(lastSeenText(d, NOW)).toBe(text);
  });
});

describe("device order", () => {
  const names = (list: DirectoryDevice[], favs: string[] = []) =>
    orderDevices(list, new Set(favs), NOW).map((d) => d.name);

  it("grouped devices first, online before offline inside a group, ungrouped last", () => {
    const list = [
      dev("loose-on", seenAgo(1000)),
      dev("srv-off", { group: "Servers" }),
      dev("loose-off"),
      dev("srv-on", { group: " Servers ", ...seenAgo(1000) }),
    ];
    expect(names(list)).toEqual(["srv-on", "srv-off", "loose-on", "loose-off"]);
  });

  it("groups by locale-aware name; favourites before others; then by name", () => {
    const list = [
      dev("b", { group: "Workstations" }),
      dev("a", { group: "Workstations" }),
      dev("z", { group: "admin PCs" }),
      dev("c", { group: "Workstations" }),
      dev("éclair", { group: "Laptops" }),
      dev("eclair", { group: "Laptops" }),
    ];
    expect(names(list, ["c"])).toEqual(["z", "eclair", "éclair", "c", "a", "b"]);
  });

  it("an empty or blank group counts as none", () => {
    expect(names([dev("blank", { group: "  " }), dev("g", { group: "G" })])).toEqual(["g", "blank"]);
  });
});

describe("group choices, initials and names", () => {
  it("default groups first, then the list's other groups once, trimmed", () => {
    const list = [dev("a", { group: " Lab " }), dev("b", { group: "Servers" }), dev("c", { group: "Lab" }), dev("d", { group: "Kiosk" })];
    expect(groupChoices(list)).toEqual([...DEFAULT_GROUPS, "Lab", "Kiosk"]);
  });

  it.each([
    ["  desk", "D"],
    ["élan", "É"],
    ["", "?"],
    ["   ", "?"],
  ])("initial of %j is %j", (name, initial) => expect(initialOf(dev("x", { name }))).toBe(initial));

  it.each([
    [" Study ", "Office", "Study"],
    ["", "Office", "Office"],
    ["  ", "", "My PC"],
  ])("typed %j with default %j names the PC %j", (typed, def, out) => expect(pcName(typed, def)).toBe(out));
});
