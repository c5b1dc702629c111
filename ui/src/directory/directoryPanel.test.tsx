// The directory panel against a directory service on 127.0.0.1, with the
// native side faked only for protecting the stored secrets.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeContext } from "../bridge";
import { createFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { startDirectoryService, type DirectoryService } from "../testing/directoryService";
import { realSleep, until } from "../testing/renderApp";
import { OrgDirectoryPanel } from "./OrgDirectoryPanel";
import { ADMIN_CONNECT_PW_KEY, DIR_SESSION_KEY } from "./session";
import {
  ADMIN_EVERY_MS,
  DEVICES_EVERY_MS,
  ENROLLMENT_EVERY_MS,
  ENROLLMENT_KEY,
  HEALTH_DELAY_MS,
  ID_NOT_READY,
  LEAVE_QUESTION,
  NEW_GROUP_QUESTION,
  REMOVE_QUESTION,
} from "./useOrgDirectory";

/** Lets answers that are already on their way arrive. */
const settle = (ms = 80) =>
  act(async () => {
    await realSleep(ms);
  });

const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

let svc: DirectoryService;
beforeAll(async () => {
  svc = await startDirectoryService();
});
afterAll(() => svc.close());

function sealer(): FakeBridge {
  return createFakeBridge({
    protect_text: ({ text }) => `sealed:${String(text)}`,
    unprotect_text: ({ text }) => {
      const t = String(text);
      return t.startsWith("sealed:") ? t.slice(7) : t;
    },
  });
}

interface Harness {
  bridge: FakeBridge;
  onSession: ReturnType<typeof vi.fn>;
  onConnect: ReturnType<typeof vi.fn>;
  onBaseUrlChange: ReturnType<typeof vi.fn>;
  rerender(props?: Partial<{ baseUrl: string; myPelloxId: string }>): void;
  unmount(): void;
}

function mount(props: Partial<{ baseUrl: string; myPelloxId: string; defaultDeviceName: string }> = {}): Harness {
  const bridge = sealer();
  const onSession = vi.fn();
  const onConnect = vi.fn();
  const onBaseUrlChange = vi.fn();
  let current = { baseUrl: svc.url, myPelloxId: "123456789", defaultDeviceName: "Office", ...props };
  const ui = () => (
    <BridgeContext.Provider value={bridge}>
      <OrgDirectoryPanel
        {...current}
        onBaseUrlChange={onBaseUrlChange}
        onSession={onSession}
        onConnect={onConnect}
      />
    </BridgeContext.Provider>
  );
  const r = render(ui());
  return {
    bridge,
    onSession,
    onConnect,
    onBaseUrlChange,
    rerender(next = {}) {
      current = { ...current, ...next };
      r.rerender(ui());
    },
    unmount: r.unmount,
  };
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
/** The form's submit button, not the mode button of the same name. */
const submit = (name: string) =>
  screen.getAllByRole("button", { name }).find((b) => !b.hasAttribute("aria-pressed")) as HTMLButtonElement;
const errorText = () => screen.queryByTestId("directory-error")?.textContent ?? "";

/** An organization with an admin and a member, signed in by storing a session as the panel does. */
function seedOrg() {
  const org = svc.addOrg("Acme", "Q5WN8TRE");
  const admin = svc.addUser(org, "ann@acme.test", "pw-ann", "admin", "Ann");
  const member = svc.addUser(org, "bob@acme.test", "pw-bob", "member", "Bob");
  return { org, admin, member };
}

function storeSession(userId: string, role: string, displayName: string, expMs?: number) {
  const session = { token: svc.tokenFor(userId, expMs), user_id: userId, role, display_name: displayName };
  localStorage.setItem(DIR_SESSION_KEY, `sealed:${JSON.stringify({ ...session, base_url: svc.url })}`);
  return session;
}

beforeEach(() => {
  svc.reset();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("server check", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] }));

  it("says Checking server… then, 500 ms later, that the server is reachable", async () => {
    mount();
    expect(screen.getByTestId("server-check").textContent).toBe("Checking server…");
    await advance(HEALTH_DELAY_MS - 1);
    await settle();
    expect(svc.servedTo("GET", "/health")).toHaveLength(0);
    await advance(1);
    await until(() => expect(screen.getByTestId("server-check").textContent).toBe("● Directory server reachable"));
  });

  it("says so when the server cannot be reached", async () => {
    mount({ baseUrl: "http://127.0.0.1:9" });
    await advance(HEALTH_DELAY_MS);
    await until(() =>
      expect(screen.getByTestId("server-check").textContent).toBe("● Can't reach the directory server — is it running?"),
    );
  });

  it("a change within the 500 ms cancels the pending check; a late answer for an old address is dropped", async () => {
    const h = mount();
    await advance(200);
    h.rerender({ baseUrl: `${svc.url}/` });
    await advance(HEALTH_DELAY_MS);
    await until(() => expect(svc.servedTo("GET", "/health")).toHaveLength(1));

    const release = svc.hold("GET", "/health");
    h.rerender({ baseUrl: svc.url });
    await advance(HEALTH_DELAY_MS);
    await until(() => expect(svc.servedTo("GET", "/health")).toHaveLength(2));
    h.rerender({ baseUrl: "http://127.0.0.1:9" });
    expect(screen.getByTestId("server-check").textContent).toBe("Checking server…");
    release();
    await settle(150);
    expect(screen.getByTestId("server-check").textContent).toBe("Checking server…");
    await advance(HEALTH_DELAY_MS);
    await until(() =>
      expect(screen.getByTestId("server-check").textContent).toBe("● Can't reach the directory server — is it running?"),
    );
  });

  it("the address field hands the trimmed text to the page", () => {
    const h = mount();
    type("Directory server", "  https://dir.example.invalid  ");
    expect(h.onBaseUrlChange).toHaveBeenCalledWith("https://dir.example.invalid");
  });
});

describe("sign-in, organization creation and sign-out", () => {
  it("signs in: session handed over and stored protected, password cleared, devices listed", async () => {
    const { org } = seedOrg();
    svc.addDevice({ org_id: org, pellox_id: "555000111", name: "Build box" });
    const h = mount();
    type("Email", "  ann@acme.test ");
    type("Password", "pw-ann");
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("ann@acme.test");
    fireEvent.click(submit("Sign in"));
    await until(() => expect(screen.getByText("Build box")).toBeTruthy());
    expect(h.onSession).toHaveBeenCalledWith(expect.stringMatching(/\.sig$/));
    expect(screen.getByText("Ann · admin")).toBeTruthy();
    const stored = localStorage.getItem(DIR_SESSION_KEY) ?? "";
    expect(stored.startsWith("sealed:")).toBe(true);
    expect(stored).not.toContain("pw-ann");
    expect(svc.servedTo("POST", "/login")[0].body).toBe('{"email":"ann@acme.test","password":"pw-ann"}');
    expect(svc.servedTo("GET", "/favorites")).toHaveLength(1);

    click("Sign out");
    expect(h.onSession).toHaveBeenLastCalledWith(null);
    expect(localStorage.getItem(DIR_SESSION_KEY)).toBeNull();
    expect(screen.getByText("Sign in to your organization")).toBeTruthy();
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("");
    expect(screen.queryByText("Build box")).toBeNull();
  });

  it.each([
    ["a wrong password", "ann@acme.test", "nope", "HTTP 401: invalid credentials"],
    ["an unknown e-mail", "eve@acme.test", "pw-ann", "HTTP 401: invalid credentials"],
  ])("%s shows the service's error and stays signed out", async (_label, email, pw, text) => {
    seedOrg();
    const h = mount();
    type("Email", email);
    type("Password", pw);
    fireEvent.click(submit("Sign in"));
    await until(() => expect(errorText()).toBe(text));
    expect(h.onSession).not.toHaveBeenCalled();
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe(pw);
    expect(submit("Sign in").disabled).toBe(false);
  });

  it("the button reads … while busy and needs e-mail and password", async () => {
    seedOrg();
    mount();
    const button = () => submit("Sign in");
    expect(button().disabled).toBe(true);
    type("Email", "ann@acme.test");
    expect(button().disabled).toBe(true);
    type("Password", "pw-ann");
    expect(button().disabled).toBe(false);
    const release = svc.hold("POST", "/login");
    fireEvent.click(button());
    await until(() => expect(screen.getByRole("button", { name: "…" })).toBeTruthy());
    expect((screen.getByRole("button", { name: "…" }) as HTMLButtonElement).disabled).toBe(true);
    release();
    await until(() => expect(screen.getByRole("button", { name: "Sign out" })).toBeTruthy());
  });

  it("creates an organization, registers its admin (name falls back to the e-mail) and signs in", async () => {
    const h = mount();
    click("Create org");
    expect(screen.getByText("Create your organization")).toBeTruthy();
    type("Organization name", "Globex");
    type("Email", "hank@globex.test");
    type("Password", "pw-hank");
    click("Create & sign in");
    await until(() => expect(screen.getByText("hank@globex.test · admin")).toBeTruthy());
    expect(svc.servedTo("POST", "/orgs")[0].body).toBe('{"name":"Globex"}');
    const reg = JSON.parse(svc.servedTo("POST", "/register")[0].body) as Record<string, unknown>;
    expect(Object.keys(reg)).toEqual(["org_id", "email", "display_name", "password", "role"]);
    expect(reg).toMatchObject({ email: "hank@globex.test", display_name: "hank@globex.test", role: "admin" });
    expect(h.onSession).toHaveBeenCalledTimes(1);
    await until(() => expect(screen.getByText("👑 Admin · Globex")).toBeTruthy());
  });

  it("the create button also needs an organization name", () => {
    mount();
    click("Create org");
    type("Email", "a@b.test");
    type("Password", "x");
    expect((screen.getByRole("button", { name: "Create & sign in" }) as HTMLButtonElement).disabled).toBe(true);
    type("Organization name", "  ");
    expect((screen.getByRole("button", { name: "Create & sign in" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("Enter in a form's field submits it", () => {
  const submitFrom = (label: string) => {
    const form = screen.getByLabelText(label).closest("form");
    expect(form).not.toBeNull();
    fireEvent.submit(form as HTMLFormElement);
  };

  it.each([
    ["sign in", "Sign in", [["Email", "ann@acme.test"], ["Password", "pw-ann"]], "Password", "POST", "/login"],
    ["create org", "Create org", [["Organization name", "Globex"], ["Email", "h@g.test"], ["Password", "pw"]], "Password", "POST", "/orgs"],
    ["join with code", "Join with code", [["Organization code", "q5wn8tre"]], "Organization code", "POST", "/enroll"],
  ])("%s", async (_label, mode, fields, from, method, path) => {
    seedOrg();
    mount();
    fireEvent.click(screen.getAllByRole("button", { name: mode }).find((b) => b.hasAttribute("aria-pressed"))!);
    // Incomplete: the same conditions as the disabled button hold.
    submitFrom(from);
    await settle();
    expect(svc.servedTo(method, path)).toHaveLength(0);
    for (const [label, value] of fields) type(label, value);
    submitFrom(from);
    await until(() => expect(svc.servedTo(method, path)).toHaveLength(1));
  });
});

describe("stored session at start", () => {
  it("an unexpired session of this server signs the panel in and refreshes", async () => {
    const { admin } = seedOrg();
    const s = storeSession(admin, "admin", "Ann");
    const h = mount();
    await until(() => expect(screen.getByText("Ann · admin")).toBeTruthy());
    expect(h.onSession).toHaveBeenCalledWith(s.token);
  });

  it("an expired session starts signed out and is removed", async () => {
    const { admin } = seedOrg();
    storeSession(admin, "admin", "Ann", Date.now() - 1);
    const h = mount();
    await until(() => expect(localStorage.getItem(DIR_SESSION_KEY)).toBeNull());
    expect(screen.getByText("Sign in to your organization")).toBeTruthy();
    expect(h.onSession).not.toHaveBeenCalled();
  });
});

describe("joining with a code and leaving", () => {
  it("without a device ID says so and sends nothing", async () => {
    seedOrg();
    mount({ myPelloxId: "" });
    click("Join with code");
    type("Organization code", "q5wn8tre");
    click("Request to join");
    expect(errorText()).toBe(ID_NOT_READY);
    await settle();
    expect(svc.servedTo("POST", "/enroll")).toHaveLength(0);
  });

  it("requests to join, keeps the enrolment and shows it waiting; leaving forgets it", async () => {
    seedOrg();
    mount({ defaultDeviceName: "Office" });
    click("Join with code");
    expect(screen.getByText("Join an organization")).toBeTruthy();
    type("Organization code", "q5wn8tre");
    expect((screen.getByLabelText("Organization code") as HTMLInputElement).value).toBe("Q5WN8TRE");
    click("Request to join");
    await until(() => expect(screen.getByText("🏢 You're part of Acme")).toBeTruthy());
    expect(screen.getByText("⏳ Waiting for an admin to approve this PC…")).toBeTruthy();
    expect(svc.servedTo("POST", "/enroll")[0].body).toBe('{"join_code":"Q5WN8TRE","pellox_id":"123456789","name":"Office"}');
    const kept = JSON.parse(localStorage.getItem(ENROLLMENT_KEY) ?? "{}") as Record<string, unknown>;
    expect(kept).toEqual({ device_id: expect.any(String), pellox_id: "123456789" });

    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    click("Leave organization");
    expect(confirm).toHaveBeenCalledWith(LEAVE_QUESTION);
    expect(localStorage.getItem(ENROLLMENT_KEY)).not.toBeNull();
    click("Leave organization");
    await until(() => expect(screen.queryByText("Leave organization")).toBeNull());
    expect(errorText()).toBe("");
    expect(screen.getByText("Join an organization")).toBeTruthy();
    expect(JSON.parse(svc.servedTo("POST", "/unenroll")[0].body)).toEqual(kept);
    expect(localStorage.getItem(ENROLLMENT_KEY)).toBeNull();
  });

  it("an approved PC reads Active", async () => {
    const { org } = seedOrg();
    svc.addDevice({ org_id: org, pellox_id: "123456789", name: "Office" });
    mount();
    await until(() => expect(screen.getByText("✓ Active — this PC is in the organization directory.")).toBeTruthy());
    expect(screen.getByText("An admin in this organization can see and connect to this PC.")).toBeTruthy();
  });

  it("leaving while the service is unreachable shows the error and still forgets the enrolment", async () => {
    seedOrg();
    mount();
    click("Join with code");
    type("Organization code", "Q5WN8TRE");
    click("Request to join");
    await until(() => expect(screen.getByText("Leave organization")).toBeTruthy());
    svc.fail("POST", "/unenroll", 503, "maintenance");
    vi.spyOn(window, "confirm").mockReturnValue(true);
    click("Leave organization");
    await until(() => expect(errorText()).toBe("HTTP 503: maintenance"));
    expect(localStorage.getItem(ENROLLMENT_KEY)).toBeNull();
    expect(screen.queryByText("Leave organization")).toBeNull();
  });

  it("a bad code shows the service's error", async () => {
    seedOrg();
    mount();
    click("Join with code");
    type("Organization code", "WRONG");
    click("Request to join");
    await until(() => expect(errorText()).toBe("HTTP 404: invalid join code"));
    expect(localStorage.getItem(ENROLLMENT_KEY)).toBeNull();
  });
});

describe("devices", () => {
  async function signedIn(role: "admin" | "member" = "admin") {
    const ids = seedOrg();
    const user = role === "admin" ? ids.admin : ids.member;
    storeSession(user, role, role === "admin" ? "Ann" : "Bob");
    return { ...ids, user };
  }

  it("lists with group headings, online dots, last-seen texts, hidden and you marks; this PC gets a heartbeat", async () => {
    const s = await signedIn("admin");
    const now = Date.now();
    svc.addDevice({ org_id: s.org, pellox_id: "123456789", name: "office pc", group: "Servers", last_seen_ms: now - 3_600_000 });
    svc.addDevice({ org_id: s.org, pellox_id: "222", name: "Rack 2", group: "Servers", last_seen_ms: now - 91_000 });
    svc.addDevice({ org_id: s.org, pellox_id: "333", name: "Laptop", visibility: "invisible", last_seen_ms: null });
    svc.addDevice({ org_id: s.org, pellox_id: "444", name: "Kiosk", last_seen_ms: now - 3 * 86_400_000 });
    mount();
    await until(() => expect(screen.getAllByTestId("device-row")).toHaveLength(4));
    await until(() => expect(svc.served.filter((r) => r.path.endsWith("/heartbeat"))).toHaveLength(1));
    expect(svc.served.find((r) => r.path.endsWith("/heartbeat"))?.auth).toBeUndefined();
    expect(screen.getAllByTestId("group-heading").map((g) => g.textContent)).toEqual(["Servers", "Ungrouped"]);
    const rows = screen.getAllByTestId("device-row");
    const lines = rows.map((r) => [
      within(r).getByTestId("device-name").textContent,
      within(r).getByTestId("device-line").textContent,
      within(r).getByTestId("online-dot").getAttribute("title"),
    ]);
    expect(lines).toEqual([
      ["office pc", "123456789 · you · Online", "Online"],
      ["Rack 2", "222 · last seen 2m ago", "Offline"],
      ["Kiosk", "444 · last seen 3d ago", "Offline"],
      ["Laptop (hidden)", "333 · never connected", "Offline"],
    ]);
    expect(within(rows[0]).getByText("O")).toBeTruthy();
    expect(within(rows[0]).getByRole("button", { name: "Connect" }).getAttribute("title")).toBe("Online");
    expect(within(rows[1]).getByRole("button", { name: "Connect" }).getAttribute("title")).toBe(
      "Last seen offline — connection may fail if the host isn't running",
    );
  });

  it("no devices: the empty note", async () => {
    await signedIn("member");
    mount();
    await until(() => expect(screen.getByText("No devices yet")).toBeTruthy());
    expect(screen.getByText("Register this PC above, or ask a teammate to add theirs.")).toBeTruthy();
  });

  it("registers this PC with its typed name, else the default name", async () => {
    await signedIn("member");
    mount({ defaultDeviceName: "" });
    await until(() => expect(screen.getByText("No devices yet")).toBeTruthy());
    const register = screen.getByRole("button", { name: "Register this PC" });
    expect(register.getAttribute("title")).toBe("123456789");
    type("Name this PC", "  Study  ");
    fireEvent.click(register);
    await until(() => expect(screen.getByText("Study")).toBeTruthy());
    expect(svc.servedTo("POST", "/devices")[0].body).toBe('{"pellox_id":"123456789","name":"Study"}');
    expect((screen.getByLabelText("Name this PC") as HTMLInputElement).value).toBe("");
  });

  it("without a device ID the register button is off", async () => {
    await signedIn("member");
    mount({ myPelloxId: "" });
    await until(() => expect(screen.getByText("No devices yet")).toBeTruthy());
    const register = screen.getByRole("button", { name: "Register this PC" }) as HTMLButtonElement;
    expect(register.disabled).toBe(true);
    expect(register.getAttribute("title")).toBe("Pellox ID unavailable");
  });

  it("favourites toggle and come first among equals", async () => {
    const s = await signedIn("member");
    svc.addDevice({ org_id: s.org, pellox_id: "1", name: "Alpha" });
    const beta = svc.addDevice({ org_id: s.org, pellox_id: "2", name: "Beta" });
    mount();
    await until(() => expect(screen.getAllByTestId("device-row")).toHaveLength(2));
    const names = () => screen.getAllByTestId("device-name").map((n) => n.textContent);
    expect(names()).toEqual(["Alpha", "Beta"]);
    fireEvent.click(within(screen.getAllByTestId("device-row")[1]).getByTitle("Favorite"));
    await until(() => expect(names()).toEqual(["Beta", "Alpha"]));
    expect(svc.favorites(s.user)).toEqual([beta.id]);
    expect(within(screen.getAllByTestId("device-row")[0]).getByTitle("Favorite").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(within(screen.getAllByTestId("device-row")[0]).getByTitle("Favorite"));
    await until(() => expect(names()).toEqual(["Alpha", "Beta"]));
    expect(svc.favorites(s.user)).toEqual([]);
  });

  it("the owner hides and shows a device; others see no such button", async () => {
    const s = await signedIn("member");
    const mine = svc.addDevice({ org_id: s.org, pellox_id: "1", name: "Mine", owner_user_id: s.user });
    svc.addDevice({ org_id: s.org, pellox_id: "2", name: "Theirs", owner_user_id: s.admin });
    mount();
    await until(() => expect(screen.getAllByTestId("device-row")).toHaveLength(2));
    expect(screen.getAllByTitle("Toggle directory visibility")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Hide" }));
    await until(() => expect(screen.getByText("Mine (hidden)")).toBeTruthy());
    expect(svc.device(mine.id)?.visibility).toBe("invisible");
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    await until(() => expect(screen.getByText("Mine")).toBeTruthy());
    expect(svc.device(mine.id)?.visibility).toBe("visible");
  });

  it("a member sees no admin tools, group choice or Remove", async () => {
    const s = await signedIn("member");
    svc.addDevice({ org_id: s.org, pellox_id: "1", name: "Alpha" });
    mount();
    await until(() => expect(screen.getByText("Alpha")).toBeTruthy());
    expect(screen.queryByTitle("Set this device's group")).toBeNull();
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
    expect(screen.queryByText("Loading org admin tools…")).toBeNull();
    await settle();
    expect(svc.servedTo("GET", "/orgs/me")).toHaveLength(0);
  });

  it.each<[string, boolean, string | null]>([
    ["an admin passes the stored admin password", true, "org-secret"],
    ["a member passes none, even when one is stored", false, null],
  ])("Connect: %s", async (_label, admin, expected) => {
    const s = await signedIn(admin ? "admin" : "member");
    svc.addDevice({ org_id: s.org, pellox_id: "987654321", name: "Target" });
    localStorage.setItem(ADMIN_CONNECT_PW_KEY, "sealed:org-secret");
    const h = mount();
    await until(() => expect(screen.getByText("Target")).toBeTruthy());
    await settle();
    fireEvent.click(within(screen.getByTestId("device-row")).getByRole("button", { name: "Connect" }));
    expect(h.onConnect).toHaveBeenCalledWith("987654321", expect.stringMatching(/\.sig$/), expected);
  });

  it("an admin with no stored password connects with none", async () => {
    const s = await signedIn("admin");
    svc.addDevice({ org_id: s.org, pellox_id: "987654321", name: "Target" });
    const h = mount();
    await until(() => expect(screen.getByText("Target")).toBeTruthy());
    fireEvent.click(within(screen.getByTestId("device-row")).getByRole("button", { name: "Connect" }));
    expect(h.onConnect).toHaveBeenCalledWith("987654321", expect.any(String), null);
  });
});

describe("admin tools", () => {
  async function adminPanel() {
    const ids = seedOrg();
    storeSession(ids.admin, "admin", "Ann");
    return ids;
  }

  it("shows the invite code, copies it, makes a new one", async () => {
    const ids = await adminPanel();
    const write = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText: write }, configurable: true });
    mount();
    await until(() => expect(screen.getByText("👑 Admin · Acme")).toBeTruthy());
    expect(screen.getByTestId("invite-code").textContent).toBe("Q5WN8TRE");
    expect(screen.getByText('Share it so others can "Join with code".')).toBeTruthy();
    click("Copy");
    expect(write).toHaveBeenCalledWith("Q5WN8TRE");
    const renew = screen.getByRole("button", { name: "↻ New code" });
    expect(renew.getAttribute("title")).toBe("Generate a new code (invalidates the old one)");
    fireEvent.click(renew);
    await until(() => expect(screen.getByTestId("invite-code").textContent).not.toBe("Q5WN8TRE"));
    expect(screen.getByTestId("invite-code").textContent).toBe(svc.org(ids.org)?.join_code);
  });

  it("an empty code shows — and no Copy", async () => {
    const org = svc.addOrg("Initech", "");
    const admin = svc.addUser(org, "p@i.test", "pw", "admin", "Peter");
    storeSession(admin, "admin", "Peter");
    mount();
    await until(() => expect(screen.getByText("👑 Admin · Initech")).toBeTruthy());
    expect(screen.getByTestId("invite-code").textContent).toBe("—");
    expect(screen.queryByRole("button", { name: "Copy" })).toBeNull();
  });

  it("saves the admin password: sent, stored protected, field cleared, placeholder says it is set", async () => {
    const ids = await adminPanel();
    mount();
    await until(() => expect(screen.getByText("👑 Admin · Acme")).toBeTruthy());
    const field = () => screen.getByLabelText("Admin password") as HTMLInputElement;
    expect(field().placeholder).toBe("set an org admin password");
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field(), { target: { value: "org-secret" } });
    click("Save");
    await until(() => expect(field().placeholder).toBe("•••••• (set — type to change)"));
    expect(svc.org(ids.org)?.admin_password).toBe("org-secret");
    expect(localStorage.getItem(ADMIN_CONNECT_PW_KEY)).toBe("sealed:org-secret");
    expect(field().value).toBe("");
  });

  it("Refresh also fetches the join requests, without waiting for the next round", async () => {
    const ids = await adminPanel();
    mount();
    await until(() => expect(screen.getByText("👑 Admin · Acme")).toBeTruthy());
    svc.addDevice({ org_id: ids.org, pellox_id: "702", name: "Late laptop", status: "pending" });
    click("Refresh");
    await until(() => expect(screen.getByText("Pending requests (1)")).toBeTruthy());
    expect(svc.servedTo("GET", "/pending")).toHaveLength(2);
  });

  it("approves and denies pending requests", async () => {
    const ids = await adminPanel();
    const a = svc.addDevice({ org_id: ids.org, pellox_id: "700", name: "New laptop", status: "pending" });
    const b = svc.addDevice({ org_id: ids.org, pellox_id: "701", name: "Stranger", status: "pending" });
    mount();
    await until(() => expect(screen.getByText("Pending requests (2)")).toBeTruthy());
    const rows = screen.getAllByTestId("pending-row");
    expect(rows.map((r) => r.textContent)).toEqual(["New laptop700ApproveDeny", "Stranger701ApproveDeny"]);
    fireEvent.click(within(rows[0]).getByRole("button", { name: "Approve" }));
    await until(() => expect(screen.getByText("Pending requests (1)")).toBeTruthy());
    await until(() => expect(screen.getByTestId("device-row")).toBeTruthy());
    expect(svc.device(a.id)?.status).toBe("active");

    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.click(within(screen.getByTestId("pending-row")).getByRole("button", { name: "Deny" }));
    expect(confirm).toHaveBeenLastCalledWith(REMOVE_QUESTION);
    expect(svc.device(b.id)).toBeDefined();
    fireEvent.click(within(screen.getByTestId("pending-row")).getByRole("button", { name: "Deny" }));
    await until(() => expect(screen.queryByTestId("pending-row")).toBeNull());
    expect(svc.device(b.id)).toBeUndefined();
  });

  it("sets groups: a choice, a new group, a cancelled question and an empty answer", async () => {
    const ids = await adminPanel();
    const d = svc.addDevice({ org_id: ids.org, pellox_id: "1", name: "Box", group: "Lab" });
    mount();
    await until(() => expect(screen.getByText("Box")).toBeTruthy());
    const select = () => screen.getByTitle("Set this device's group") as HTMLSelectElement;
    expect([...select().options].map((o) => o.textContent)).toEqual([
      "Ungrouped",
      "Admin PCs",
      "Servers",
      "Workstations",
      "Laptops",
      "Lab",
      "＋ New group…",
    ]);
    fireEvent.change(select(), { target: { value: "Servers" } });
    await until(() => expect(svc.device(d.id)?.group).toBe("Servers"));
    await until(() => expect(screen.getAllByTestId("group-heading").map((g) => g.textContent)).toEqual(["Servers"]));

    const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce(null);
    const before = svc.served.filter((r) => r.path.endsWith("/group")).length;
    fireEvent.change(select(), { target: { value: "＋ New group…" } });
    expect(prompt).toHaveBeenCalledWith(NEW_GROUP_QUESTION, "");
    await settle();
    expect(svc.served.filter((r) => r.path.endsWith("/group"))).toHaveLength(before);

    prompt.mockReturnValueOnce("  Render farm ");
    fireEvent.change(select(), { target: { value: "＋ New group…" } });
    await until(() => expect(svc.device(d.id)?.group).toBe("Render farm"));

    prompt.mockReturnValueOnce("   ");
    fireEvent.change(select(), { target: { value: "＋ New group…" } });
    await until(() => expect(svc.device(d.id)?.group).toBeNull());
    expect(svc.served.filter((r) => r.path.endsWith("/group")).at(-1)?.body).toBe('{"group":null}');
    await until(() => expect(screen.getAllByTestId("group-heading").map((g) => g.textContent)).toEqual(["Ungrouped"]));
  });

  it("removes a device after the question", async () => {
    const ids = await adminPanel();
    const d = svc.addDevice({ org_id: ids.org, pellox_id: "1", name: "Old box" });
    mount();
    await until(() => expect(screen.getByText("Old box")).toBeTruthy());
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const remove = screen.getByRole("button", { name: "Remove" });
    expect(remove.getAttribute("title")).toBe("Remove this device from the organization");
    fireEvent.click(remove);
    await until(() => expect(screen.getByText("No devices yet")).toBeTruthy());
    expect(svc.device(d.id)).toBeUndefined();
  });

  it("a failing organization load says so in the admin box", async () => {
    await adminPanel();
    svc.fail("GET", "/orgs/me", 500, "no such column");
    mount();
    await until(() =>
      expect(
        screen.getByText(
          "⚠ Couldn't load org admin tools: HTTP 500: no such column — make sure the LATEST pellox-server build AND migrate_org.sql are deployed, then sign out and back in.",
        ),
      ).toBeTruthy(),
    );
    expect(errorText()).toBe("");
  });

  it("a failing operation shows its message once under the view", async () => {
    const ids = await adminPanel();
    svc.addDevice({ org_id: ids.org, pellox_id: "1", name: "Box" });
    mount();
    await until(() => expect(screen.getByText("Box")).toBeTruthy());
    await until(() => expect(screen.getByText("👑 Admin · Acme")).toBeTruthy());
    svc.fail("POST", "/orgs/join-code/regenerate", 403, "admin only");
    click("↻ New code");
    await until(() => expect(errorText()).toBe("HTTP 403: admin only"));
    expect(screen.getAllByText("HTTP 403: admin only")).toHaveLength(1);
    expect(screen.getByText("Box")).toBeTruthy();
  });
});

describe("timers", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] }));

  it("lists devices at once and every 30 s while signed in; stops when the panel closes", async () => {
    const ids = seedOrg();
    storeSession(ids.member, "member", "Bob");
    const h = mount();
    await until(() => expect(svc.servedTo("GET", "/directory").length).toBeGreaterThanOrEqual(2));
    await settle();
    // One from the sign-in's refresh, one from the timer.
    const first = svc.servedTo("GET", "/directory").length;
    expect(first).toBe(2);
    await advance(DEVICES_EVERY_MS - 1);
    await settle();
    expect(svc.servedTo("GET", "/directory")).toHaveLength(first);
    await advance(1);
    await until(() => expect(svc.servedTo("GET", "/directory")).toHaveLength(first + 1));
    h.unmount();
    await advance(3 * DEVICES_EVERY_MS);
    await settle();
    expect(svc.servedTo("GET", "/directory")).toHaveLength(first + 1);
  });

  it("a device list that answers after sign-out is dropped", async () => {
    const ids = seedOrg();
    svc.addDevice({ org_id: ids.org, pellox_id: "1", name: "Late box" });
    storeSession(ids.member, "member", "Bob");
    mount();
    await until(() => expect(screen.getByText("Late box")).toBeTruthy());
    const release = svc.hold("GET", "/directory");
    await advance(DEVICES_EVERY_MS);
    await until(() => expect(svc.servedTo("GET", "/directory").length).toBeGreaterThanOrEqual(3));
    click("Sign out");
    release();
    await settle(150);
    expect(screen.queryByText("Late box")).toBeNull();
    expect(screen.getByText("Sign in to your organization")).toBeTruthy();
  });

  it("a failing periodic list keeps the old list and shows no error", async () => {
    const ids = seedOrg();
    svc.addDevice({ org_id: ids.org, pellox_id: "1", name: "Steady" });
    storeSession(ids.member, "member", "Bob");
    mount();
    await until(() => expect(screen.getByText("Steady")).toBeTruthy());
    svc.fail("GET", "/directory", 502, "bad gateway");
    await advance(DEVICES_EVERY_MS);
    await until(() => expect(svc.servedTo("GET", "/directory").length).toBeGreaterThanOrEqual(3));
    await settle();
    expect(screen.getByText("Steady")).toBeTruthy();
    expect(errorText()).toBe("");
  });

  it("admin tools load at once and every 30 s", async () => {
    const ids = seedOrg();
    storeSession(ids.admin, "admin", "Ann");
    mount();
    await until(() => expect(screen.getByText("👑 Admin · Acme")).toBeTruthy());
    expect(svc.servedTo("GET", "/orgs/me")).toHaveLength(1);
    svc.addDevice({ org_id: ids.org, pellox_id: "9", name: "Newcomer", status: "pending" });
    await advance(ADMIN_EVERY_MS);
    await until(() => expect(screen.getByText("Pending requests (1)")).toBeTruthy());
    expect(svc.servedTo("GET", "/orgs/me")).toHaveLength(2);
  });

  it("checks this PC's enrolment at once and every 20 s while signed out", async () => {
    const ids = seedOrg();
    mount();
    await until(() => expect(svc.servedTo("GET", "/enrollment/123456789")).toHaveLength(1));
    expect(screen.getByText("Sign in to your organization")).toBeTruthy();
    svc.addDevice({ org_id: ids.org, pellox_id: "123456789", name: "Office", status: "pending" });
    await advance(ENROLLMENT_EVERY_MS);
    await until(() => expect(screen.getByText("⏳ Waiting for an admin to approve this PC…")).toBeTruthy());
    expect(svc.servedTo("GET", "/enrollment/123456789")).toHaveLength(2);
  });

  it("no enrolment check without a device ID", async () => {
    mount({ myPelloxId: "" });
    await advance(ENROLLMENT_EVERY_MS * 2);
    await settle();
    expect(svc.served.filter((r) => r.path.startsWith("/enrollment/"))).toHaveLength(0);
  });
});
