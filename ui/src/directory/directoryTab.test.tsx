// The Directory tab inside the page root: the session reaches the page's
// keep-alive, "Connect" reaches the connection manager, and the tab starts afresh.
import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { nativeSide, renderApp, until } from "../testing/renderApp";
import { startDirectoryService, type DirectoryService } from "../testing/directoryService";


let svc: DirectoryService;
beforeAll(async () => {
  svc = await startDirectoryService();
});
afterAll(() => svc.close());
beforeEach(() => {
  svc.reset();
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function page() {
  return nativeSide({
    get_settings: JSON.stringify({ autoHostOnStartup: false, directoryBaseUrl: svc.url }),
    protect_text: (a: Record<string, unknown>) => `sealed:${String(a.text)}`,
    unprotect_text: (a: Record<string, unknown>) => String(a.text).replace(/^sealed:/, ""),
    connect_via_relay: null,
    connect_as_viewer: null,
    stop_viewer: null,
    "shell:window.maximize": null,
  });
}

async function signIn(email: string, password: string) {
  fireEvent.click(screen.getByRole("button", { name: "Directory" }));
  fireEvent.change(screen.getByLabelText("Email"), { target: { value: email } });
  fireEvent.change(screen.getByLabelText("Password"), { target: { value: password } });
  const submit = screen.getAllByRole("button", { name: "Sign in" }).find((b) => !b.hasAttribute("aria-pressed"));
  fireEvent.click(submit as HTMLElement);
}

describe("the Directory tab in the page", () => {
  it("signing in hands the token to the keep-alive; Connect on a member runs the connection with the admin password", async () => {
    const org = svc.addOrg("Acme", "Q5WN8TRE");
    svc.addUser(org, "ann@acme.test", "pw-ann", "admin", "Ann");
    svc.addDevice({ org_id: org, pellox_id: "123456789", name: "This PC" });
    svc.addDevice({ org_id: org, pellox_id: "987654321", name: "Target" });
    const bridge = page();
    await renderApp(bridge);
    await signIn("ann@acme.test", "pw-ann");
    await until(() => expect(screen.getByText("Target")).toBeTruthy());
    // The panel's refresh and its timer, plus the page's keep-alive with the same token.
    await until(() => expect(svc.servedTo("GET", "/directory").length).toBeGreaterThanOrEqual(3));
    const tokens = new Set(svc.servedTo("GET", "/directory").map((r) => r.auth));
    expect(tokens.size).toBe(1);
    expect([...tokens][0]).toMatch(/^Bearer .+\.sig$/);

    await until(() => expect(screen.getByText("👑 Admin · Acme")).toBeTruthy());
    fireEvent.change(screen.getByLabelText("Admin password"), { target: { value: "org-secret" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await until(() => expect(localStorage.getItem("pellox_admin_connect_pw")).toBe("sealed:org-secret"));

    const target = screen.getAllByTestId("device-row").find((r) => r.textContent?.includes("Target")) as HTMLElement;
    fireEvent.click(within(target).getByRole("button", { name: "Connect" }));
    await until(() => expect(bridge.callsTo("connect_via_relay")).toHaveLength(1));
    expect(bridge.callsTo("connect_via_relay")[0].args).toMatchObject({ hostId: "987654321", password: "org-secret" });
    expect(JSON.parse(localStorage.getItem("pellox_org_members") ?? "[]")).toContain("987654321");
  });

  it("the tab starts afresh each time it opens, restoring the stored session", async () => {
    const org = svc.addOrg("Acme");
    svc.addUser(org, "bob@acme.test", "pw-bob", "member", "Bob");
    const bridge = page();
    await renderApp(bridge);
    await signIn("bob@acme.test", "pw-bob");
    await until(() => expect(screen.getByText("Bob · member")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "About" }));
    expect(screen.queryByText("🏢 Organization directory")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Directory" }));
    await until(() => expect(screen.getByText("Bob · member")).toBeTruthy());
    expect(svc.servedTo("POST", "/login")).toHaveLength(1);
  });
});
