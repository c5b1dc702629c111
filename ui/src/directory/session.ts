// What the page keeps about the directory in local storage. The session is tied
// to the service address it came from: a session of one server is never sent to another.
import type { Bridge } from "../bridge";
import { ADMIN_CONNECT_PW_KEY, readProtected, storeProtected } from "../protectedStore";
import { storageRemove } from "../storage";
import { dirBaseUrl, tokenExpiryMs, type DirectorySession } from "./client";

export const DIR_SESSION_KEY = "pellox_dir_session";
export { ADMIN_CONNECT_PW_KEY };

export function saveDirectorySession(bridge: Bridge, baseUrl: string, session: DirectorySession): Promise<boolean> {
  return storeProtected(bridge, DIR_SESSION_KEY, JSON.stringify({ ...session, base_url: dirBaseUrl(baseUrl) }));
}

export function clearDirectorySession(): void {
  storageRemove(DIR_SESSION_KEY);
}

/** The stored session for this service address when its token has not expired; anything else is removed. */
export async function loadDirectorySession(
  bridge: Bridge,
  baseUrl: string,
  now: number = Date.now(),
): Promise<DirectorySession | null> {
  const text = await readProtected(bridge, DIR_SESSION_KEY);
  if (text === null) return null;
  try {
    const stored: unknown = JSON.parse(text);
    if (typeof stored === "object" && stored !== null) {
      const { base_url: storedBase, ...session } = stored as Record<string, unknown>;
      const token = session.token;
      if (typeof token === "string" && token !== "" && storedBase === dirBaseUrl(baseUrl)) {
        const exp = tokenExpiryMs(token);
        if (exp === null || exp > now) return session as unknown as DirectorySession;
      }
    }
  } catch {
    // unreadable: dropped below
  }
  clearDirectorySession();
  return null;
}

export function storeAdminConnectPassword(bridge: Bridge, password: string): Promise<boolean> {
  return storeProtected(bridge, ADMIN_CONNECT_PW_KEY, password);
}

/** The organization admin password kept for connecting to members, or "" when none. */
export async function storedAdminPassword(bridge: Bridge): Promise<string> {
  return (await readProtected(bridge, ADMIN_CONNECT_PW_KEY)) ?? "";
}
