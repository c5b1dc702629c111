import { useEffect } from "react";

/** Whether the run that made a call still stands; a late answer of a stopped run is dropped. */
export type Alive = () => boolean;

/**
 * Runs `poll` at once and then every `everyMs`, for as long as the component is
 * shown and `poll` stays the same function (memoize it over what it reads); null
 * polls nothing. `alive()` turns false when the run stops.
 */
export function usePoll(poll: ((alive: Alive) => void) | null, everyMs: number): void {
  useEffect(() => {
    if (poll === null) return undefined;
    let alive = true;
    const isAlive = () => alive;
    poll(isAlive);
    const timer = setInterval(() => poll(isAlive), everyMs);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [poll, everyMs]);
}
