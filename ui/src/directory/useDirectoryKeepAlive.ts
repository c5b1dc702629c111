import { useMemo } from "react";
import { usePoll, type Alive } from "../shared/usePoll";
import { dirHeartbeat, dirListDevices } from "./client";
import { readEnrollment } from "./useOrgDirectory";

export const KEEP_ALIVE_MS = 30_000;

/** While signed in: learn the organization's devices and keep this PC marked as seen.
 *  Signed out but enrolled with a code: keep this PC's entry marked as seen all the same. */
export function useDirectoryKeepAlive(
  token: string | null,
  baseUrl: string,
  ownId: string,
  addOrgMembers: (ids: string[]) => void,
): void {
  const beat = useMemo(() => {
    if (!ownId) return null;
    const beatOnce = async (alive: Alive) => {
      try {
        if (!token) {
          const enrolled = readEnrollment();
          if (typeof enrolled?.device_id === "string" && enrolled.pellox_id === ownId) {
            await dirHeartbeat(baseUrl, enrolled.device_id);
          }
          return;
        }
        const list = await dirListDevices(baseUrl, token);
        if (!alive() || !Array.isArray(list)) return;
        addOrgMembers(list.map((d) => d.pellox_id));
        const me = list.find((d) => d.pellox_id === ownId);
        if (me) await dirHeartbeat(baseUrl, me.id);
      } catch {
        // the next beat tries again
      }
    };
    return (alive: Alive) => void beatOnce(alive);
  }, [token, baseUrl, ownId, addOrgMembers]);
  usePoll(beat, KEEP_ALIVE_MS);
}
