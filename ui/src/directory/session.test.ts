import { beforeEach, describe, expect, it } from "vitest";
import { createFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import {
  ADMIN_CONNECT_PW_KEY,
  DIR_SESSION_KEY,
  loadDirectorySession,
  saveDirectorySession,
  storeAdminConnectPassword,
  storedAdminPassword,
} from "./session";

const sealer = (): FakeBridge =>
  createFakeBridge({
    protect_text: ({ text }) => `sealed:${String(text)}`,
    unprotect_text: ({ text }) => {
      const t = String(text);
      return t.startsWith("sealed:") ? t.slice(7) : t;
    },
  });

const tokenWith = (claims: unknown) => `${btoa(JSON.stringify(claims)).replace(/=+$/, "")}.sig`;
const session = (token: string) => ({ token, user_id: "u1", role: "admin", display_name: "Ann" });
const NOW = 1_000_000;

describe("stored directory session", () => {
  beforeEach(() => localStorage.clear());

  it("is stored only in protected form, with its server", async () => {
    const bridge = sealer();
    await saveDirectorySession(bridge, "https://dir.example.invalid//", session("t.s"));
    const stored = localStorage.getItem(DIR_SESSION_KEY) ?? "";
    expect(stored.startsWith("sealed:")).toBe(true);
    expect(JSON.parse(stored.slice(7))).toEqual({ ...session("t.s"), base_url: "https://dir.example.invalid" });
    expect(bridge.callsTo("protect_text")).toHaveLength(1);
  });

  it.each([
    ["a token without expiry", tokenWith({ sub: 1 }), "https://dir.example.invalid", true],
    ["a token expiring later", tokenWith({ exp_ms: NOW + 1 }), "https://dir.example.invalid/", true],
    ["an expired token", tokenWith({ exp_ms: NOW }), "https://dir.example.invalid", false],
    ["another server", tokenWith({ exp_ms: NOW + 1 }), "https://other.example.invalid", false],
  ])("with %s is restored: %s", async (_, token, loadBase, kept) => {
    const bridge = sealer();
    await saveDirectorySession(bridge, "https://dir.example.invalid", session(token));
    const loaded = await loadDirectorySession(bridge, loadBase, NOW);
    expect(loaded).toEqual(kept ? session(token) : null);
    expect(localStorage.getItem(DIR_SESSION_KEY) !== null).toBe(kept);
  });

  it.each([
    ["an older plain session without a server", JSON.stringify(session("t"))],
    ["no token", JSON.stringify({ base_url: "https://d.invalid", role: "admin" })],
    ["not JSON", "{{"],
  ])("drops %s", async (_, text) => {
    localStorage.setItem(DIR_SESSION_KEY, text);
    await expect(loadDirectorySession(sealer(), "https://d.invalid", NOW)).resolves.toBeNull();
    expect(localStorage.getItem(DIR_SESSION_KEY)).toBeNull();
  });

  it("stores nothing when the protection fails", async () => {
    const bridge = createFakeBridge().fail("protect_text", "no key");
    localStorage.setItem(DIR_SESSION_KEY, "sealed:old");
    await expect(saveDirectorySession(bridge, "https://d.invalid", session("t"))).resolves.toBe(false);
    expect(localStorage.getItem(DIR_SESSION_KEY)).toBeNull();
  });
});

describe("stored admin connect password", () => {
  beforeEach(() => localStorage.clear());

  it("round-trips through the protected form", async () => {
    const bridge = sealer();
    await storeAdminConnectPassword(bridge, "orgpw");
    expect(localStorage.getItem(ADMIN_CONNECT_PW_KEY)).toBe("sealed:orgpw");
    await expect(storedAdminPassword(bridge)).resolves.toBe("orgpw");
  });

  it("reads a value stored in clear unchanged, and gives empty text when none is kept or unprotect fails", async () => {
    const bridge = sealer();
    await expect(storedAdminPassword(bridge)).resolves.toBe("");
    localStorage.setItem(ADMIN_CONNECT_PW_KEY, "plainpw");
    await expect(storedAdminPassword(bridge)).resolves.toBe("plainpw");
    await expect(storedAdminPassword(createFakeBridge().fail("unprotect_text", "x"))).resolves.toBe("");
  });

  it("never falls back to plain text when protect_text fails", async () => {
    await storeAdminConnectPassword(createFakeBridge().fail("protect_text", "no key"), "orgpw");
    expect(localStorage.getItem(ADMIN_CONNECT_PW_KEY)).toBeNull();
  });
});
