// Colour contrast of what the page shows, in each theme of its own style sheet.
import { readFileSync } from "node:fs";
import { join } from "node:path";

// The colour variables of each theme, read from the page's own style sheet.
const sheet = readFileSync(join(process.cwd(), "src/styles/app.css"), "utf8");
export function themeVars(theme: "dark" | "light"): Map<string, string> {
  const vars = new Map<string, string>();
  const blocks = [...sheet.matchAll(/([^{}]*)\{([^}]*)\}/g)].filter(([, selector]) =>
    theme === "dark" ? /:root\[data-theme="dark"\]/.test(selector ?? "") : selector?.includes('[data-theme="light"]'),
  );
  for (const [, , body] of blocks) {
    for (const [, name, value] of (body ?? "").matchAll(/(--[\w-]+):\s*([^;]+);/g)) vars.set(name ?? "", (value ?? "").trim());
  }
  return vars;
}
export function resolve(colour: string, vars: Map<string, string>): string {
  const named = /^var\((--[\w-]+)\)$/.exec(colour);
  return named ? (vars.get(named[1] ?? "") ?? "") : colour;
}
function rgb(colour: string): [number, number, number] {
  const hex = /^#([0-9a-f]{6})$/i.exec(colour);
  if (hex) return [0, 2, 4].map((i) => parseInt((hex[1] ?? "").slice(i, i + 2), 16)) as [number, number, number];
  const parts = /^rgba?\(([^)]*)\)$/.exec(colour)?.[1]?.split(",").map(Number);
  if (!parts || parts.length < 3) throw new Error(`not a colour: ${colour}`);
  return [parts[0] ?? 0, parts[1] ?? 0, parts[2] ?? 0];
}
export function contrast(a: string, b: string): number {
  const luminance = (c: string) => {
    const [r, g, bl] = rgb(c).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    }) as [number, number, number];
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}
// The colour an element shows: its own, else the page text colour it inherits.
export function shownColour(el: HTMLElement, vars: Map<string, string>): string {
  for (let at: HTMLElement | null = el; at; at = at.parentElement) {
    if (at.style.color) return resolve(at.style.color, vars);
  }
  return resolve("var(--text)", vars);
}
