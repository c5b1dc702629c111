// Client of the organization directory service: one function per endpoint, all
// taking the service address first. Errors carry "HTTP {status}: {body}".

export interface DirectorySession {
  token: string;
  user_id: string;
  role: string;
  display_name: string;
}

export interface DirectoryDevice {
  id: string;
  pellox_id: string;
  name: string;
  group: string | null;
  visibility: "visible" | "invisible";
  last_seen_ms: number | null;
  owner_user_id: string | null;
}

export interface OrgInfo {
  org_name: string;
  join_code: string;
  admin_password_set: boolean;
}

export interface PendingDevice {
  id: string;
  name: string;
  pellox_id: string;
}

export interface Enrollment {
  device_id: string;
  org_name: string;
  status: string;
}

export interface EnrollmentStatus {
  org_name: string;
  status: string;
}

/** A service error body is cut to this many characters before it reaches the interface. */
export const ERROR_BODY_MAX = 300;

export function dirBaseUrl(base: string): string {
  return base.replace(/\/+$/, "");
}

const seg = (s: string) => encodeURIComponent(s);

function isLoopbackHost(hostname: string): boolean {
  const h = hostname.toLowerCase();
  return h === "localhost" || h === "[::1]" || /^127(\.\d{1,3}){3}$/.test(h);
}

/** Passwords and the session token never travel in clear beyond this machine. */
export function refusesSecrets(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null; // the request itself reports the malformed address
  }
  if (parsed.protocol === "http:" && !isLoopbackHost(parsed.hostname)) {
    return `Refusing to send credentials over plain HTTP to ${parsed.host} — use an https:// address.`;
  }
  return null;
}

interface RequestOptions {
  token?: string;
  body?: Record<string, unknown>;
  /** The body holds a password. */
  secretBody?: boolean;
}

async function send(base: string, method: string, path: string, opts: RequestOptions = {}): Promise<Response> {
  const url = dirBaseUrl(base) + path;
  if (opts.token !== undefined || opts.secretBody) {
    const refusal = refusesSecrets(url);
    if (refusal) throw new Error(refusal);
  }
  const headers: Record<string, string> = {};
  if (opts.token !== undefined) headers.Authorization = `Bearer ${opts.token}`;
  const init: RequestInit = { method, headers };
  if (opts.body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(opts.body);
  }
  return fetch(url, init);
}

const is2xx = (status: number) => status >= 200 && status < 300;

function cutBody(body: string): string {
  return body.length > ERROR_BODY_MAX ? `${body.slice(0, ERROR_BODY_MAX)}…` : body;
}

export async function dirCheckResponse<T>(res: Response): Promise<T> {
  if (!is2xx(res.status)) {
    let body = "";
    try {
      body = await res.text();
    } catch {
      body = "";
    }
    throw new Error(body ? `HTTP ${res.status}: ${cutBody(body)}` : `HTTP ${res.status}`);
  }
  if (res.status === 204) return null as T;
  return JSON.parse(await res.text()) as T;
}

async function call<T>(base: string, method: string, path: string, opts?: RequestOptions): Promise<T> {
  return dirCheckResponse<T>(await send(base, method, path, opts));
}

export async function dirHealth(base: string): Promise<boolean> {
  try {
    const res = await send(base, "GET", "/health");
    return is2xx(res.status);
  } catch {
    return false;
  }
}

export const dirCreateOrg = (base: string, name: string) =>
  call<{ id: string }>(base, "POST", "/orgs", { body: { name } });

export const dirRegisterUser = (
  base: string,
  orgId: string,
  email: string,
  displayName: string,
  password: string,
  role: string,
) =>
  call<unknown>(base, "POST", "/register", {
    body: { org_id: orgId, email, display_name: displayName, password, role },
    secretBody: true,
  });

export const dirLogin = (base: string, email: string, password: string) =>
  call<DirectorySession>(base, "POST", "/login", { body: { email, password }, secretBody: true });

export const dirListDevices = (base: string, token: string) =>
  call<DirectoryDevice[]>(base, "GET", "/directory", { token });

export const dirAddDevice = (base: string, token: string, pelloxId: string, name: string) =>
  call<unknown>(base, "POST", "/devices", { token, body: { pellox_id: pelloxId, name } });

export const dirSetVisibility = (base: string, token: string, id: string, visibility: "visible" | "invisible") =>
  call<null>(base, "PATCH", `/devices/${seg(id)}/visibility`, { token, body: { visibility } });

export const dirListFavorites = (base: string, token: string) =>
  call<string[]>(base, "GET", "/favorites", { token });

export const dirAddFavorite = (base: string, token: string, id: string) =>
  call<null>(base, "POST", `/favorites/${seg(id)}`, { token });

export const dirRemoveFavorite = (base: string, token: string, id: string) =>
  call<null>(base, "DELETE", `/favorites/${seg(id)}`, { token });

export const dirHeartbeat = (base: string, id: string) =>
  call<null>(base, "POST", `/devices/${seg(id)}/heartbeat`);

export const dirGetOrg = (base: string, token: string) => call<OrgInfo>(base, "GET", "/orgs/me", { token });

export async function dirRegenerateJoinCode(base: string, token: string): Promise<string> {
  const answer = await call<{ join_code: string } | null>(base, "POST", "/orgs/join-code/regenerate", { token });
  return answer?.join_code ?? "";
}

export const dirSetAdminPassword = (base: string, token: string, password: string) =>
  call<null>(base, "POST", "/orgs/admin-password", { token, body: { password }, secretBody: true });

export const dirEnroll = (base: string, joinCode: string, pelloxId: string, name: string) =>
  call<Enrollment>(base, "POST", "/enroll", { body: { join_code: joinCode, pellox_id: pelloxId, name } });

export const dirListPending = (base: string, token: string) =>
  call<PendingDevice[]>(base, "GET", "/pending", { token });

export const dirApproveDevice = (base: string, token: string, id: string) =>
  call<null>(base, "POST", `/devices/${seg(id)}/approve`, { token });

export const dirSetGroup = (base: string, token: string, id: string, group: string | null) =>
  call<null>(base, "PATCH", `/devices/${seg(id)}/group`, { token, body: { group } });

export const dirRemoveDevice = (base: string, token: string, id: string) =>
  call<null>(base, "DELETE", `/devices/${seg(id)}`, { token });

export async function dirGetEnrollment(base: string, pelloxId: string): Promise<EnrollmentStatus | null> {
  try {
    const res = await send(base, "GET", `/enrollment/${seg(pelloxId)}`);
    if (!is2xx(res.status)) return null;
    return await dirCheckResponse<EnrollmentStatus | null>(res);
  } catch {
    return null;
  }
}

export const dirUnenroll = (base: string, deviceId: string, pelloxId: string) =>
  call<null>(base, "POST", "/unenroll", { body: { device_id: deviceId, pellox_id: pelloxId } });

function decodeBase64Url(part: string): string {
  let b64 = part.replace(/-/g, "+").replace(/_/g, "/");
  while (b64.length % 4 !== 0) b64 += "=";
  const binary = atob(b64);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

/** The expiry that the token's first part carries as `exp_ms`, or null; the signature is not checked. */
export function tokenExpiryMs(token: unknown): number | null {
  if (typeof token !== "string") return null;
  try {
    const claims: unknown = JSON.parse(decodeBase64Url(token.split(".")[0]));
    if (typeof claims === "object" && claims !== null) {
      const exp = (claims as Record<string, unknown>).exp_ms;
      if (typeof exp === "number") return exp;
    }
    return null;
  } catch {
    return null;
  }
}
