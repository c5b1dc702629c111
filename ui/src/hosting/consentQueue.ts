// Waiting consent requests, oldest first. The native side waits 30 s for an
// answer and then turns the viewer away, so older requests are dropped: a click
// must never answer a request nobody waits for while a live one sits behind it.
export const CONSENT_WAIT_MS = 30_000;
export const CONSENT_QUEUE_MAX = 20;

export interface ConsentRequest {
  peer: string;
  requestId: number;
  arrivedAt: number;
}

export interface ConsentArrival {
  queue: ConsentRequest[];
  /**
   * The oldest request, pushed out when a newer one found the queue full; the
   * caller denies it at once. The native side likewise lets the newest
   * requests replace the oldest, so many of these no longer wait anyway.
   */
  refused: ConsentRequest | null;
}

export function readConsentRequest(payload: unknown, now: number): ConsentRequest {
  const p = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
  const peer = typeof p.peer === "string" && p.peer !== "" ? p.peer : "A device";
  const requestId = typeof p.request_id === "number" ? p.request_id : 0;
  return { peer, requestId, arrivedAt: now };
}

export function pruneExpired(queue: readonly ConsentRequest[], now: number): ConsentRequest[] {
  const live = queue.filter((r) => now - r.arrivedAt < CONSENT_WAIT_MS);
  return live.length === queue.length ? (queue as ConsentRequest[]) : live;
}

export function addConsentRequest(
  queue: readonly ConsentRequest[],
  request: ConsentRequest,
): ConsentArrival {
  const live = pruneExpired(queue, request.arrivedAt);
  if (live.length >= CONSENT_QUEUE_MAX) return { queue: [...live.slice(1), request], refused: live[0] };
  return { queue: [...live, request], refused: null };
}

/** The time at which the oldest request expires, or null for an empty queue. */
export function nextExpiry(queue: readonly ConsentRequest[]): number | null {
  return queue.length === 0 ? null : queue[0].arrivedAt + CONSENT_WAIT_MS;
}
