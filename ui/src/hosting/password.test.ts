import { describe, expect, it, vi } from "vitest";
import { PASSWORD_ALPHABET, generatePassword } from "./password";

describe("generated passwords", () => {
  it("uses the 32 symbols without l, o, 0 and 1", () => {
    expect(PASSWORD_ALPHABET).toHaveLength(32);
    expect(new Set(PASSWORD_ALPHABET).size).toBe(32);
    expect(PASSWORD_ALPHABET).not.toMatch(/[lo01]/);
  });

  it("maps each random byte to one symbol, covering the whole alphabet evenly", () => {
    const counts = new Map<string, number>();
    for (let start = 0; start < 256; start += 8) {
      const pw = generatePassword((b) => b.map((_, i) => start + i));
      for (const c of pw) counts.set(c, (counts.get(c) ?? 0) + 1);
    }
    expect([...counts.keys()].sort().join("")).toBe([...PASSWORD_ALPHABET].sort().join(""));
    expect(new Set(counts.values())).toEqual(new Set([8]));
  });

  it("draws from crypto.getRandomValues and is 8 symbols long", () => {
    const spy = vi.spyOn(crypto, "getRandomValues");
    const pw = generatePassword();
    expect(spy).toHaveBeenCalledTimes(1);
    expect(pw).toMatch(/^[abcdefghijkmnpqrstuvwxyz23456789]{8}$/);
    expect(new Set(Array.from({ length: 20 }, () => generatePassword())).size).toBeGreaterThan(1);
  });
});
