import { storageGet, storageSet } from "../storage";

export const ORG_MEMBERS_KEY = "pellox_org_members";

export function readOrgMembers(): Set<string> {
  try {
    const parsed: unknown = JSON.parse(storageGet(ORG_MEMBERS_KEY) ?? "[]");
    return new Set(Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === "string") : []);
  } catch {
    return new Set();
  }
}

/** The set with `ids` added, or the same set when nothing is new; a changed set is stored. */
export function addOrgMembers(current: ReadonlySet<string>, ids: readonly string[]): ReadonlySet<string> {
  const fresh = ids.filter((id) => id !== "" && !current.has(id));
  if (fresh.length === 0) return current;
  const next = new Set([...current, ...fresh]);
  storageSet(ORG_MEMBERS_KEY, JSON.stringify([...next]));
  return next;
}
