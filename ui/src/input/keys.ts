// Key combinations, the on-screen keyboard's rows and the modifier bits.

export type ModifierName = "shift" | "ctrl" | "alt" | "meta";
export type StickyModifiers = Readonly<Record<ModifierName, boolean>>;

export const NO_STICKY_MODIFIERS: StickyModifiers = {
  shift: false,
  ctrl: false,
  alt: false,
  meta: false,
};

export function modifierBits(shift: boolean, ctrl: boolean, alt: boolean, meta: boolean): number {
  return (shift ? 1 : 0) + (ctrl ? 2 : 0) + (alt ? 4 : 0) + (meta ? 8 : 0);
}

export function stickyBits(m: StickyModifiers): number {
  return modifierBits(m.shift, m.ctrl, m.alt, m.meta);
}

export interface KeyCombo {
  label: string;
  codes: readonly string[];
  note?: string;
}

export const KEY_COMBOS: readonly KeyCombo[] = [
  {
    label: "Ctrl+Alt+Del",
    codes: ["ControlLeft", "AltLeft", "Delete"],
    note: "may be blocked by Windows (secure attention)",
  },
  { label: "Alt+Tab", codes: ["AltLeft", "Tab"] },
  { label: "⊞ Win", codes: ["MetaLeft"] },
  { label: "Esc", codes: ["Escape"] },
  { label: "Ctrl+C", codes: ["ControlLeft", "KeyC"] },
  { label: "Ctrl+V", codes: ["ControlLeft", "KeyV"] },
  { label: "PrtSc", codes: ["PrintScreen"] },
];

export interface KeyboardKey {
  label: string;
  code: string;
  width?: number;
  mod?: ModifierName;
}

const k = (label: string, code: string, width?: number, mod?: ModifierName): KeyboardKey => {
  const key: KeyboardKey = { label, code };
  if (width !== undefined) key.width = width;
  if (mod !== undefined) key.mod = mod;
  return key;
};

const letters = (s: string): KeyboardKey[] => [...s].map((c) => k(c, `Key${c}`));
const digits = (s: string): KeyboardKey[] => [...s].map((c) => k(c, `Digit${c}`));

export const KEYBOARD_ROWS: readonly (readonly KeyboardKey[])[] = [
  [k("Esc", "Escape"), ...digits("1234567890"), k("⌫", "Backspace", 2)],
  [k("Tab", "Tab", 1.5), ...letters("QWERTYUIOP")],
  [...letters("ASDFGHJKL"), k("Enter", "Enter", 2.5)],
  [
    k("Shift", "ShiftLeft", 2, "shift"),
    ...letters("ZXCVBNM"),
    k(",", "Comma"),
    k(".", "Period"),
    k("/", "Slash"),
  ],
  [
    k("Ctrl", "ControlLeft", 1.5, "ctrl"),
    k("Win", "MetaLeft", 1.5, "meta"),
    k("Alt", "AltLeft", 1.5, "alt"),
    k("Space", "Space", 6),
    k("←", "ArrowLeft"),
    k("↑", "ArrowUp"),
    k("↓", "ArrowDown"),
    k("→", "ArrowRight"),
  ],
];

/** Released on every detach so nothing stays held on the host. */
export const RELEASED_MODIFIER_CODES: readonly string[] = [
  "ShiftLeft",
  "ControlLeft",
  "AltLeft",
  "MetaLeft",
  "ShiftRight",
  "ControlRight",
  "AltRight",
];
