// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import * as dir from "./client";
import { startFakeDirectory, type FakeDirectory } from "../testing/fakeDirectory";

let fake: FakeDirectory;
beforeAll(async () => {
  fake = await startFakeDirectory();
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.requests.length = 0;
  fake.answer(204);
});

const T = "tok.en";
type Case = [string, (base: string) => Promise<unknown>, string, string, boolean, string | null];

// name, call, method, path, bearer, body
const endpoints: Case[] = [
  ["dir_create_org", (b) => dir.dirCreateOrg(b, "Acme"), "POST", "/orgs", false, '{"name":"Acme"}'],
  [
    "dir_register_user",
    (b) => dir.dirRegisterUser(b, "o1", "a@b.c", "Ann", "pw", "admin"),
    "POST",
    "/register",
    false,
    '{"org_id":"o1","email":"a@b.c","display_name":"Ann","password":"pw","role":"admin"}',
  ],
  ["dir_login", (b) => dir.dirLogin(b, "a@b.c", "pw"), "POST", "/login", false, '{"email":"a@b.c","password":"pw"}'],
  ["dir_list_devices", (b) => dir.dirListDevices(b, T), "GET", "/directory", true, null],
  [
    "dir_add_device",
    (b) => dir.dirAddDevice(b, T, "123456789", "Desk"),
    "POST",
    "/devices",
    true,
    '{"pellox_id":"123456789","name":"Desk"}',
  ],
  [
    "dir_set_visibility",
    (b) => dir.dirSetVisibility(b, T, "d/1", "invisible"),
    "PATCH",
    "/devices/d%2F1/visibility",
    true,
    '{"visibility":"invisible"}',
  ],
  ["dir_list_favorites", (b) => dir.dirListFavorites(b, T), "GET", "/favorites", true, null],
  ["dir_add_favorite", (b) => dir.dirAddFavorite(b, T, "d 1"), "POST", "/favorites/d%201", true, null],
  ["dir_remove_favorite", (b) => dir.dirRemoveFavorite(b, T, "d?1"), "DELETE", "/favorites/d%3F1", true, null],
  ["dir_heartbeat", (b) => dir.dirHeartbeat(b, "d/1"), "POST", "/devices/d%2F1/heartbeat", false, null],
  ["dir_get_org", (b) => dir.dirGetOrg(b, T), "GET", "/orgs/me", true, null],
  ["dir_regenerate_join_code", (b) => dir.dirRegenerateJoinCode(b, T), "POST", "/orgs/join-code/regenerate", true, null],
  [
    "dir_set_admin_password",
    (b) => dir.dirSetAdminPassword(b, T, "s3cret"),
    "POST",
    "/orgs/admin-password",
    true,
    '{"password":"s3cret"}',
  ],
  [
    "dir_enroll",
    (b) => dir.dirEnroll(b, "Q5WN8TRE", "123456789", "Desk"),
    "POST",
    "/enroll",
    false,
    '{"join_code":"Q5WN8TRE","pellox_id":"123456789","name":"Desk"}',
  ],
  ["dir_list_pending", (b) => dir.dirListPending(b, T), "GET", "/pending", true, null],
  ["dir_approve_device", (b) => dir.dirApproveDevice(b, T, "d#1"), "POST", "/devices/d%231/approve", true, null],
  [
    "dir_set_group",
    (b) => dir.dirSetGroup(b, T, "d1", "Servers"),
    "PATCH",
    "/devices/d1/group",
    true,
    '{"group":"Servers"}',
  ],
  ["dir_set_group (none)", (b) => dir.dirSetGroup(b, T, "d1", null), "PATCH", "/devices/d1/group", true, '{"group":null}'],
  ["dir_remove_device", (b) => dir.dirRemoveDevice(b, T, "d/1"), "DELETE", "/devices/d%2F1", true, null],
  ["dir_get_enrollment", (b) => dir.dirGetEnrollment(b, "12 34"), "GET", "/enrollment/12%2034", false, null],
  [
    "dir_unenroll",
    (b) => dir.dirUnenroll(b, "dev1", "123456789"),
    "POST",
    "/unenroll",
    false,
    '{"device_id":"dev1","pellox_id":"123456789"}',
  ],
  ["dir_health", (b) => dir.dirHealth(b), "GET", "/health", false, null],
];

describe("directory client requests", () => {
  it.each(endpoints)("%s sends its method, path, headers and body", async (_, run, method, path, bearer, body) => {
    fake.answer(200, { join_code: "X", org_name: "o", status: "s" });
    await run(fake.url);
    expect(fake.requests).toHaveLength(1);
    const req = fake.requests[0];
    expect(req.method).toBe(method);
    expect(req.path).toBe(path);
    expect(req.headers.authorization).toBe(bearer ? `Bearer ${T}` : undefined);
    if (body === null) {
      expect(req.body).toBe("");
      expect(req.headers["content-type"]).toBeUndefined();
    } else {
      expect(req.body).toBe(body);
      expect(req.headers["content-type"]).toBe("application/json");
    }
  });

  it.each(["", "/", "///"])("gives the same addresses with %j after the service address", async (suffix) => {
    await dir.dirListDevices(fake.url + suffix, T);
    await dir.dirHeartbeat(fake.url + suffix, "a");
    expect(fake.requests.map((r) => r.path)).toEqual(["/directory", "/devices/a/heartbeat"]);
  });
});

describe("directory client answers", () => {
  it.each([
    [401, "bad token", "HTTP 401: bad token"],
    [500, undefined, "HTTP 500"],
    [404, "x".repeat(5000), `HTTP 404: ${"x".repeat(dir.ERROR_BODY_MAX)}…`],
  ])("status %i with body %j fails with its text", async (status, body, text) => {
    fake.answer(status, body);
    await expect(dir.dirListDevices(fake.url, T)).rejects.toThrow(text);
    const err = await dir.dirLogin(fake.url, "a", "b").catch((e: Error) => e);
    expect((err as Error).message).toBe(text);
  });

  it.each([
    ["dir_list_devices", (b: string) => dir.dirListDevices(b, T)],
    ["dir_login", (b: string) => dir.dirLogin(b, "a", "b")],
    ["dir_get_org", (b: string) => dir.dirGetOrg(b, T)],
    ["dir_enroll", (b: string) => dir.dirEnroll(b, "c", "i", "n")],
  ])("%s gives null for 204", async (_, run) => {
    fake.answer(204);
    await expect(run(fake.url)).resolves.toBeNull();
  });

  it("gives the parsed JSON of a 2xx answer", async () => {
    const session = { token: "t", user_id: "u", role: "admin", display_name: "Ann" };
    fake.answer(200, session);
    await expect(dir.dirLogin(fake.url, "a", "b")).resolves.toEqual(session);
    fake.answer(201, ["f1", "f2"]);
    await expect(dir.dirListFavorites(fake.url, T)).resolves.toEqual(["f1", "f2"]);
    fake.answer(200, { join_code: "NEWCODE" });
    await expect(dir.dirRegenerateJoinCode(fake.url, T)).resolves.toBe("NEWCODE");
  });

  it("fails with the parser's message on a body that is not JSON", async () => {
    fake.answer(200, "<html>");
    await expect(dir.dirGetOrg(fake.url, T)).rejects.toBeInstanceOf(SyntaxError);
  });

  it.each([
    [200, true],
    [204, true],
    [299, true],
    [301, false],
    [503, false],
  ])("dir_health with status %i is %s", async (status, up) => {
    fake.answer(status);
    await expect(dir.dirHealth(fake.url)).resolves.toBe(up);
  });

  it("dir_get_enrollment gives the status, and null for 404, for a bad body and without a server", async () => {
    fake.answer(200, { org_name: "Acme", status: "pending" });
    await expect(dir.dirGetEnrollment(fake.url, "1")).resolves.toEqual({ org_name: "Acme", status: "pending" });
    fake.answer(404, "unknown device");
    await expect(dir.dirGetEnrollment(fake.url, "1")).resolves.toBeNull();
    fake.answer(200, "nope{");
    await expect(dir.dirGetEnrollment(fake.url, "1")).resolves.toBeNull();
  });

  it("network failures: health false, enrollment null, everything else fails", async () => {
    const closed = await startFakeDirectory();
    const url = closed.url;
    await closed.close();
    await expect(dir.dirHealth(url)).resolves.toBe(false);
    await expect(dir.dirGetEnrollment(url, "1")).resolves.toBeNull();
    await expect(dir.dirListDevices(url, T)).rejects.toBeInstanceOf(Error);
  });
});

describe("credentials over plain HTTP", () => {
  const remote = "http://directory.example.invalid";
  it.each([
    ["dir_login", () => dir.dirLogin(remote, "a", "pw")],
    ["dir_register_user", () => dir.dirRegisterUser(remote, "o", "a", "n", "pw", "admin")],
    ["dir_set_admin_password", () => dir.dirSetAdminPassword(remote, T, "pw")],
    ["dir_list_devices", () => dir.dirListDevices(remote, T)],
    ["dir_remove_device", () => dir.dirRemoveDevice(remote, T, "d")],
  ])("%s refuses a non-loopback http address before sending", async (_, run) => {
    await expect(run()).rejects.toThrow(
      "Refusing to send credentials over plain HTTP to directory.example.invalid — use an https:// address.",
    );
  });

  it.each([
    ["http://127.0.0.1:8090", null],
    ["http://127.9.9.9/", null],
    ["http://localhost:1", null],
    ["http://[::1]:80", null],
    ["https://directory.example.invalid", null],
    ["http://10.0.0.1", "10.0.0.1"],
    ["http://127.0.0.1.example.invalid", "127.0.0.1.example.invalid"],
    ["HTTP://Dir.Example.invalid:8080/x", "dir.example.invalid:8080"],
  ])("address %s: refused host %s", (url, host) => {
    const refusal = dir.refusesSecrets(url);
    if (host === null) expect(refusal).toBeNull();
    else expect(refusal).toContain(`plain HTTP to ${host} `);
  });

  it("still sends the requests without a secret to loopback http and sends secrets there too", async () => {
    fake.answer(200, { token: "t" });
    await dir.dirLogin(fake.url, "a", "pw");
    expect(fake.requests[0].path).toBe("/login");
  });
});

describe("token_expiry_ms", () => {
  const b64url = (s: string) => Buffer.from(s, "utf8").toString("base64url");
  it.each([
    ["a number", `${b64url('{"exp_ms":1700000000000}')}.sig`, 1700000000000],
    ["padded base64url", `${Buffer.from('{"exp_ms":5,"n":"ÿ?>"}').toString("base64").replace(/\+/g, "-").replace(/\//g, "_")}.x`, 5],
    ["no dot at all", b64url('{"exp_ms":42}'), 42],
    ["URL-safe characters", `${b64url('{"u":"\u00ff\u00fe>>?","exp_ms":7}')}.s`, 7],
    ["exp_ms as text", `${b64url('{"exp_ms":"5"}')}.s`, null],
    ["no exp_ms", `${b64url('{"exp":5}')}.s`, null],
    ["not JSON", `${b64url("hello")}.s`, null],
    ["not base64", "%%%.s", null],
    ["a JSON number", `${b64url("5")}.s`, null],
    ["empty", "", null],
    ["not a text", 17, null],
  ])("%s", (_, token, expected) => {
    expect(dir.tokenExpiryMs(token)).toBe(expected);
  });
});
