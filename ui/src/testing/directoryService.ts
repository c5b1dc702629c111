// A directory service with in-memory state on 127.0.0.1, speaking the service's
// JSON over real HTTP (CORS and preflight answered). Tokens carry `exp_ms` in
// their first part. Tests can make one endpoint fail or hold its answers back.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface ServiceDevice {
  id: string;
  org_id: string;
  pellox_id: string;
  name: string;
  group: string | null;
  visibility: "visible" | "invisible";
  last_seen_ms: number | null;
  owner_user_id: string | null;
  status: "active" | "pending";
}

interface User {
  id: string;
  org_id: string;
  email: string;
  display_name: string;
  password: string;
  role: string;
}

interface Org {
  id: string;
  name: string;
  join_code: string;
  admin_password: string;
}

export interface Served {
  method: string;
  path: string;
  auth: string | undefined;
  body: string;
}

type Fault = { status: number; body?: string };

export interface DirectoryService {
  readonly url: string;
  readonly served: Served[];
  servedTo(method: string, path: string): Served[];
  addOrg(name: string, joinCode?: string): string;
  addUser(orgId: string, email: string, password: string, role: string, displayName?: string): string;
  addDevice(d: Partial<ServiceDevice> & { org_id: string; pellox_id: string; name: string }): ServiceDevice;
  device(id: string): ServiceDevice | undefined;
  favorites(userId: string): string[];
  org(id: string): Org | undefined;
  /** The token that /login would give this user, expiring at `expMs`. */
  tokenFor(userId: string, expMs?: number): string;
  /** Every following request matching method and path fails with this status and body. */
  fail(method: string, path: string, status: number, body?: string): void;
  /** Answers to matching requests wait until the returned release is called. */
  hold(method: string, path: string): () => void;
  reset(): void;
  close(): Promise<void>;
}

const b64url = (s: string) => Buffer.from(s, "utf8").toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

export async function startDirectoryService(): Promise<DirectoryService> {
  let orgs = new Map<string, Org>();
  let users = new Map<string, User>();
  let devices = new Map<string, ServiceDevice>();
  let favs = new Map<string, Set<string>>();
  let faults = new Map<string, Fault>();
  let holds = new Map<string, Promise<void>>();
  let seq = 0;
  const served: Served[] = [];
  const nextId = (p: string) => `${p}${++seq}`;
  const tokenFor = (userId: string, expMs = Date.now() + 3_600_000) =>
    `${b64url(JSON.stringify({ uid: userId, exp_ms: expMs }))}.sig`;

  function userOf(req: IncomingMessage): User | undefined {
    const auth = req.headers.authorization ?? "";
    if (!auth.startsWith("Bearer ")) return undefined;
    try {
      const claims = JSON.parse(Buffer.from(auth.slice(7).split(".")[0], "base64url").toString("utf8")) as {
        uid: string;
        exp_ms: number;
      };
      if (claims.exp_ms <= Date.now()) return undefined;
      return users.get(claims.uid);
    } catch {
      return undefined;
    }
  }

  type Answer = [number, unknown?];

  function route(method: string, path: string, body: Record<string, unknown>, req: IncomingMessage): Answer {
    const parts = path.split("/").filter(Boolean).map(decodeURIComponent);
    const key = `${method} /${parts.map((p, i) => (i === 1 && parts[0] !== "orgs" ? ":id" : p)).join("/")}`;
    const str = (k: string) => (typeof body[k] === "string" ? (body[k] as string) : "");

    // Endpoints without a session.
    switch (key) {
      case "GET /health":
        return [200, { ok: true }];
      case "POST /orgs": {
        const id = nextId("org");
        orgs.set(id, { id, name: str("name"), join_code: `CODE${seq}`, admin_password: "" });
        return [200, { id }];
      }
      case "POST /register": {
        if (!orgs.has(str("org_id"))) return [404, "no such organization"];
        const id = nextId("u");
        users.set(id, {
          id,
          org_id: str("org_id"),
          email: str("email"),
          display_name: str("display_name"),
          password: str("password"),
          role: str("role"),
        });
        return [200, { id }];
      }
      case "POST /login": {
        const u = [...users.values()].find((x) => x.email === str("email") && x.password === str("password"));
        if (!u) return [401, "invalid credentials"];
        return [200, { token: tokenFor(u.id), user_id: u.id, role: u.role, display_name: u.display_name }];
      }
      case "POST /devices/:id/heartbeat": {
        const d = devices.get(parts[1]);
        if (!d) return [404, "no such device"];
        d.last_seen_ms = Date.now();
        return [204];
      }
      case "POST /enroll": {
        const org = [...orgs.values()].find((o) => o.join_code !== "" && o.join_code === str("join_code"));
        if (!org) return [404, "invalid join code"];
        const d = addDevice({ org_id: org.id, pellox_id: str("pellox_id"), name: str("name"), status: "pending" });
        return [200, { device_id: d.id, org_name: org.name, status: d.status }];
      }
      case "GET /enrollment/:id": {
        const d = [...devices.values()].find((x) => x.pellox_id === parts[1]);
        if (!d) return [404, "not enrolled"];
        return [200, { org_name: orgs.get(d.org_id)?.name ?? "", status: d.status }];
      }
      case "POST /unenroll": {
        const d = devices.get(str("device_id"));
        if (!d || d.pellox_id !== str("pellox_id")) return [404, "not enrolled"];
        devices.delete(d.id);
        return [204];
      }
    }

    const user = userOf(req);
    if (!user) return [401, "unauthorized"];
    const org = orgs.get(user.org_id) as Org;
    const admin = user.role === "admin";
    const inOrg = (id: string) => {
      const d = devices.get(id);
      return d && d.org_id === org.id ? d : undefined;
    };

    switch (key) {
      case "GET /directory":
        return [
          200,
          [...devices.values()]
            .filter((d) => d.org_id === org.id && d.status === "active")
            .filter((d) => d.visibility === "visible" || admin || d.owner_user_id === user.id)
            .map((d) => ({
              id: d.id,
              pellox_id: d.pellox_id,
              name: d.name,
              group: d.group,
              visibility: d.visibility,
              last_seen_ms: d.last_seen_ms,
              owner_user_id: d.owner_user_id,
            })),
        ];
      case "POST /devices": {
        const d = addDevice({ org_id: org.id, pellox_id: str("pellox_id"), name: str("name"), owner_user_id: user.id });
        return [200, { id: d.id }];
      }
      case "PATCH /devices/:id/visibility": {
        const d = inOrg(parts[1]);
        if (!d) return [404, "no such device"];
        d.visibility = str("visibility") === "invisible" ? "invisible" : "visible";
        return [204];
      }
      case "GET /favorites":
        return [200, [...(favs.get(user.id) ?? [])]];
      case "POST /favorites/:id":
      case "DELETE /favorites/:id": {
        const set = favs.get(user.id) ?? new Set<string>();
        if (method === "POST") set.add(parts[1]);
        else set.delete(parts[1]);
        favs.set(user.id, set);
        return [204];
      }
      case "GET /orgs/me":
        return [200, { org_name: org.name, join_code: org.join_code, admin_password_set: org.admin_password !== "" }];
    }

    if (!admin) return [403, "admin only"];
    switch (key) {
      case "POST /orgs/join-code/regenerate":
        org.join_code = `NEW${++seq}`;
        return [200, { join_code: org.join_code }];
      case "POST /orgs/admin-password":
        org.admin_password = str("password");
        return [204];
      case "GET /pending":
        return [
          200,
          [...devices.values()]
            .filter((d) => d.org_id === org.id && d.status === "pending")
            .map((d) => ({ id: d.id, name: d.name, pellox_id: d.pellox_id })),
        ];
      case "POST /devices/:id/approve": {
        const d = inOrg(parts[1]);
        if (!d) return [404, "no such device"];
        d.status = "active";
        return [204];
      }
      case "PATCH /devices/:id/group": {
        const d = inOrg(parts[1]);
        if (!d) return [404, "no such device"];
        d.group = typeof body.group === "string" ? body.group : null;
        return [204];
      }
      case "DELETE /devices/:id": {
        const d = inOrg(parts[1]);
        if (!d) return [404, "no such device"];
        devices.delete(d.id);
        return [204];
      }
    }
    return [404, "not found"];
  }

  function addDevice(d: Partial<ServiceDevice> & { org_id: string; pellox_id: string; name: string }): ServiceDevice {
    const dev: ServiceDevice = {
      id: d.id ?? nextId("d"),
      group: null,
      visibility: "visible",
      last_seen_ms: null,
      owner_user_id: null,
      status: "active",
      ...d,
    };
    devices.set(dev.id, dev);
    return dev;
  }

  const cors = (res: ServerResponse) => {
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
    res.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
  };

  const server: Server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      void (async () => {
        cors(res);
        const method = req.method ?? "";
        if (method === "OPTIONS") {
          res.statusCode = 204;
          res.end();
          return;
        }
        const path = (req.url ?? "").split("?")[0];
        const text = Buffer.concat(chunks).toString("utf8");
        served.push({ method, path, auth: req.headers.authorization, body: text });
        const held = holds.get(`${method} ${path}`);
        if (held) await held;
        const fault = faults.get(`${method} ${path}`);
        let answer: Answer;
        if (fault) answer = [fault.status, fault.body];
        else {
          try {
            const body = text ? (JSON.parse(text) as Record<string, unknown>) : {};
            answer = route(method, path, body, req);
          } catch {
            answer = [400, "bad json"];
          }
        }
        const [status, payload] = answer;
        res.statusCode = status;
        if (payload === undefined) res.end();
        else if (typeof payload === "string") res.end(payload);
        else {
          res.setHeader("Content-Type", "application/json");
          res.end(JSON.stringify(payload));
        }
      })();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;

  return {
    url: `http://127.0.0.1:${port}`,
    served,
    servedTo: (method, path) => served.filter((s) => s.method === method && s.path === path),
    addOrg(name, joinCode = "") {
      const id = nextId("org");
      orgs.set(id, { id, name, join_code: joinCode, admin_password: "" });
      return id;
    },
    addUser(orgId, email, password, role, displayName = email) {
      const id = nextId("u");
      users.set(id, { id, org_id: orgId, email, password, role, display_name: displayName });
      return id;
    },
    addDevice,
    device: (id) => devices.get(id),
    favorites: (userId) => [...(favs.get(userId) ?? [])],
    org: (id) => orgs.get(id),
    tokenFor,
    fail(method, path, status, body) {
      faults.set(`${method} ${path}`, { status, body });
    },
    hold(method, path) {
      let release = () => undefined as void;
      holds.set(
        `${method} ${path}`,
        new Promise<void>((r) => {
          release = r;
        }),
      );
      return () => {
        holds.delete(`${method} ${path}`);
        release();
      };
    },
    reset() {
      orgs = new Map();
      users = new Map();
      devices = new Map();
      favs = new Map();
      faults = new Map();
      holds = new Map();
      served.length = 0;
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
