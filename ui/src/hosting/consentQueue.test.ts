import { describe, expect, it } from "vitest";
import {
  CONSENT_QUEUE_MAX,
  CONSENT_WAIT_MS,
  addConsentRequest,
  nextExpiry,
  pruneExpired,
  readConsentRequest,
  type ConsentRequest,
} from "./consentQueue";

const req = (id: number, at: number): ConsentRequest => ({ peer: `p${id}`, requestId: id, arrivedAt: at });

describe("consent requests", () => {
  it.each([
    [{ peer: "10.0.0.5", request_id: 3 }, "10.0.0.5", 3],
    [{ peer: "", request_id: 4 }, "A device", 4],
    [{ request_id: 5 }, "A device", 5],
    [{ peer: "x" }, "x", 0],
    [{ peer: 7, request_id: "9" }, "A device", 0],
    [null, "A device", 0],
  ])("payload %j reads as peer %j, id %i", (payload, peer, id) => {
    expect(readConsentRequest(payload, 10)).toEqual({ peer, requestId: id, arrivedAt: 10 });
  });

  it("keeps arrival order", () => {
    let q: ConsentRequest[] = [];
    for (let i = 1; i <= 3; i++) q = addConsentRequest(q, req(i, i)).queue;
    expect(q.map((r) => r.requestId)).toEqual([1, 2, 3]);
  });

  it("drops a request once the native side has stopped waiting for it", () => {
    const q = [req(1, 0), req(2, 10_000)];
    expect(pruneExpired(q, CONSENT_WAIT_MS - 1)).toHaveLength(2);
    expect(pruneExpired(q, CONSENT_WAIT_MS).map((r) => r.requestId)).toEqual([2]);
    expect(pruneExpired(q, CONSENT_WAIT_MS + 10_000)).toEqual([]);
    expect(nextExpiry(q)).toBe(CONSENT_WAIT_MS);
    expect(nextExpiry([])).toBeNull();
  });

  it("beyond 20 waiting, pushes out the oldest for the newest, and takes it again once an old one expired", () => {
    let q: ConsentRequest[] = [];
    for (let i = 0; i < CONSENT_QUEUE_MAX; i++) q = addConsentRequest(q, req(i, i)).queue;
    const full = addConsentRequest(q, req(99, 100));
    expect(full.refused?.requestId).toBe(0);
    expect(full.queue).toHaveLength(CONSENT_QUEUE_MAX);
    expect(full.queue[0].requestId).toBe(1);
    expect(full.queue.at(-1)?.requestId).toBe(99);
    const later = addConsentRequest(q, req(100, CONSENT_WAIT_MS));
    expect(later.refused).toBeNull();
    expect(later.queue.at(-1)?.requestId).toBe(100);
    expect(later.queue[0].requestId).toBe(1);
  });
});
