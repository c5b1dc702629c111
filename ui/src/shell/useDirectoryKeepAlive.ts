import { useEffect } from "react";
import { dirHeartbeat, dirListDevices } from "../directory/client";

export const KEEP_ALIVE_MS = 30_000;

/** While signed in: learn the organization's devices and keep this PC marked as seen. */
export function useDirectoryKeepAlive(
  token: string | null,
  baseUrl: string,
  ownId: string,
  addOrgMembers: (ids: string[]) => void,
): void {
  useEffect(() => {
    if (!token || !ownId) return undefined;
    let alive = true;
    const beat = async () => {
      try {
        const list = await dirListDevices(baseUrl, token);
        if (!alive || !Array.isArray(list)) return;
        addOrgMembers(list.map((d) => d.pellox_id));
        const me = list.find((d) => d.pellox_id === ownId);
        if (me) await dirHeartbeat(baseUrl, me.id);
      } catch {
        // the next beat tries again
      }
    };
    void beat();
    const timer = setInterval(() => void beat(), KEEP_ALIVE_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [token, baseUrl, ownId, addOrgMembers]);
}
