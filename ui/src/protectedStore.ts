// Secrets in local storage are kept only in the protected form the native side
// makes; a secret that cannot be protected is not stored at all.
import type { Bridge } from "./bridge";
import { storageGet, storageRemove, storageSet } from "./storage";

/** The organization's connect password: stored by the directory, read by the viewer. */
export const ADMIN_CONNECT_PW_KEY = "pellox_admin_connect_pw";

/** Stores the protected form of `secret`; answers whether it was stored. */
export async function storeProtected(bridge: Bridge, key: string, secret: string): Promise<boolean> {
  let sealed: string;
  try {
    sealed = await bridge.invoke("protect_text", { text: secret });
  } catch {
    // Never fall back to plain text; an older value must not stand in for this one either.
    storageRemove(key);
    return false;
  }
  if (typeof sealed !== "string" || sealed === "") {
    storageRemove(key);
    return false;
  }
  storageSet(key, sealed);
  return true;
}

/** The plain text of a stored secret (a value stored in clear comes back unchanged), or null. */
export async function readProtected(bridge: Bridge, key: string): Promise<string | null> {
  const stored = storageGet(key);
  if (stored === null || stored === "") return null;
  try {
    const plain = await bridge.invoke("unprotect_text", { text: stored });
    return typeof plain === "string" ? plain : null;
  } catch {
    return null;
  }
}
