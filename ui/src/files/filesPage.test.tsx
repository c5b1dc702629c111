// File transfer as a person uses it: drops, both panels and the row actions,
// through the page root with a fake native side.
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, KEY_FRAME_PACKET, nativeSide, renderApp } from "../testing/renderApp";
import type { FakeBridge } from "../testing/fakeBridge";
import { DRAG_DROP_EVENT } from "./useFileTransfers";

const packet = KEY_FRAME_PACKET;

function native(overrides: Record<string, unknown> = {}): FakeBridge {
  return nativeSide({
    get_settings: '{"autoHostOnStartup":false}',
    send_file: null,
    cancel_file: null,
    "shell:opener.reveal_item_in_dir": null,
    connect_as_viewer: null,
    stop_viewer: null,
    set_remote_stream_params: null,
    set_quality_preset: null,
    send_input_event: null,
    protect_text: (a: Record<string, unknown>) => `enc(${String(a.text)})`,
    unprotect_text: (a: Record<string, unknown>) => String(a.text).replace(/^enc\((.*)\)$/, "$1"),
    "shell:window.maximize": null,
    ...overrides,
  });
}

async function hostByHand(bridge: FakeBridge, rendered = false) {
  if (!rendered) await renderApp(bridge);
  fireEvent.click(screen.getByRole("button", { name: "Settings" }));
  fireEvent.click(screen.getByRole("button", { name: "▶ Start Hosting" }));
  await flush();
  expect(screen.getByTestId("status-badge").textContent).toBe("Hosting");
}

async function viewerConnected(bridge: FakeBridge) {
  await renderApp(bridge);
  fireEvent.change(screen.getByPlaceholderText("Enter Pellox ID or IP address"), { target: { value: "10.0.0.5" } });
  fireEvent.change(screen.getByPlaceholderText("Password (if set)"), { target: { value: "pw" } });
  fireEvent.click(screen.getByRole("button", { name: "Connect →" }));
  await flush();
  act(() => bridge.emit("video-packet", packet));
  await flush();
  expect(screen.getByTestId("status-badge").textContent).toBe("Connected");
}

const drop = (bridge: FakeBridge, payload: unknown) => act(() => bridge.emit(DRAG_DROP_EVENT, payload));
const sentPaths = (bridge: FakeBridge) => bridge.callsTo("send_file").map((c) => c.argsText);
const dropPanelRows = () => screen.queryAllByTestId("transfer-row");

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

describe("dropping files", () => {
  const three = { paths: ["/home/u/a.txt", "/home/u/b c.png", "/home/u/ü.bin"] };
  const expected = ['{"path":"/home/u/a.txt"}', '{"path":"/home/u/b c.png"}', '{"path":"/home/u/ü.bin"}'];

  it("while hosting by hand sends one send_file per path, in order", async () => {
    const bridge = native();
    await hostByHand(bridge);
    drop(bridge, three);
    await flush();
    expect(sentPaths(bridge)).toEqual(expected);
  });

  it("while connected as a viewer sends them too, and a drop of type drop counts", async () => {
    const bridge = native();
    await viewerConnected(bridge);
    drop(bridge, { type: "drop", ...three });
    await flush();
    expect(sentPaths(bridge)).toEqual(expected);
  });

  it.each([
    ["another drag event type", { type: "over", paths: ["/a"] }],
    ["no path list", { type: "drop" }],
    ["no payload", null],
  ])("while connected, %s sends nothing", async (_label, payload) => {
    const bridge = native();
    await hostByHand(bridge);
    drop(bridge, payload);
    await flush();
    expect(sentPaths(bridge)).toEqual([]);
  });

  it("while only the background host runs (status idle) sends nothing", async () => {
    const bridge = native({ get_settings: "{}" });
    await renderApp(bridge);
    expect(bridge.callsTo("start_streaming_session")).toHaveLength(1);
    drop(bridge, three);
    await flush();
    expect(sentPaths(bridge)).toEqual([]);
  });

  it("after hosting stops, a drop sends nothing", async () => {
    const bridge = native();
    await hostByHand(bridge);
    fireEvent.click(screen.getByRole("button", { name: "■ Stop Hosting" }));
    await flush();
    drop(bridge, three);
    await flush();
    expect(sentPaths(bridge)).toEqual([]);
  });

  it("a failed send_file goes to the console and adds no row; the next path is still sent", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const bridge = native();
    bridge.failOnce("send_file", "Not connected to a peer");
    await hostByHand(bridge);
    drop(bridge, { paths: ["/x", "/y"] });
    await flush();
    expect(sentPaths(bridge)).toEqual(['{"path":"/x"}', '{"path":"/y"}']);
    expect(errors).toHaveBeenCalledWith("send_file failed:", "Not connected to a peer");
    expect(dropPanelRows()).toHaveLength(0);
  });
});

describe("the drop panel", () => {
  async function homeWhileHosting() {
    const bridge = native();
    await hostByHand(bridge);
    return bridge;
  }

  it("is shown only while connected, with its head text", async () => {
    const bridge = native();
    await renderApp(bridge);
    expect(screen.queryByText("Drag files here to send")).toBeNull();
    await hostByHand(bridge, true);
    const head = screen.getByText("Drag files here to send").parentElement as HTMLElement;
    expect(head.textContent).toBe("Drag files here to send — received files go to your ~/Pellox/received folder.");
  });

  it("shows every transfer in both directions with status, details, Cancel, Open and progress", async () => {
    const bridge = await homeWhileHosting();
    const t0 = Date.now();
    const now = vi.spyOn(Date, "now");
    now.mockReturnValue(t0);
    act(() => {
      bridge.emit("file-send-started", { id: 1, name: "report.pdf" });
      bridge.emit("file-incoming", { id: 7, name: "photo.jpg", size: 4 * 1048576, path: "/home/u/Pellox/received/photo.jpg" });
      bridge.emit("file-progress", { id: 7, received: 1048576, size: 4 * 1048576 });
    });
    now.mockReturnValue(t0 + 1000);
    act(() => bridge.emit("file-progress", { id: 7, received: 2 * 1048576, size: 4 * 1048576 }));

    const [out, incoming] = dropPanelRows();
    expect(within(out).getByTestId("status-word").textContent).toBe("sending…");
    expect(within(out).getByLabelText("out")).toBeTruthy();
    expect(within(out).queryByTestId("details")).toBeNull();
    expect(within(out).getByRole("button", { name: "Cancel" })).toBeTruthy();
    expect(out.querySelector(".progress")).toBeNull();

    expect(within(incoming).getByLabelText("in")).toBeTruthy();
    expect(within(incoming).getByTestId("status-word").textContent).toBe("50%");
    expect(within(incoming).getByTestId("details").textContent).toBe("1.0 MB/s · ~2s left");
    expect((incoming.querySelector(".progress > div") as HTMLElement).style.width).toBe("50%");
    expect(within(incoming).queryByRole("button", { name: "Open" })).toBeNull();

    act(() => {
      bridge.emit("file-sent", { id: 1, name: "report.pdf", size: 10 });
      bridge.emit("file-received", { id: 7, name: "photo.jpg", path: "/home/u/Pellox/received/photo.jpg" });
    });
    const [outDone, inDone] = dropPanelRows();
    expect(within(outDone).getByTestId("status-word").textContent).toBe("✓");
    expect(within(outDone).queryByRole("button", { name: "Cancel" })).toBeNull();
    expect(within(outDone).queryByRole("button", { name: "Open" })).toBeNull();
    expect(within(inDone).getByTestId("status-word").textContent).toBe("✓ 4.0 MB");
    expect(inDone.querySelector(".progress")).toBeNull();
  });

  it("Cancel sends cancel_file with the row's id; the row waits for file-cancelled", async () => {
    const bridge = await homeWhileHosting();
    bridge.failOnce("cancel_file", "ignored");
    act(() => bridge.emit("file-incoming", { id: 3, name: "big.iso", size: 100, path: "/p/big.iso" }));
    fireEvent.click(within(dropPanelRows()[0]).getByRole("button", { name: "Cancel" }));
    await flush();
    expect(bridge.callsTo("cancel_file").map((c) => c.argsText)).toEqual(['{"id":3}']);
    expect(within(dropPanelRows()[0]).getByTestId("status-word").textContent).toBe("0%");
    act(() => bridge.emit("file-cancelled", { id: 3 }));
    const word = within(dropPanelRows()[0]).getByTestId("status-word");
    expect(word.textContent).toBe("✕ cancelled");
    expect(word.style.color).toBe("rgb(255, 136, 136)");
  });

  it("a lost link ends both directions' rows as failed, with the reason in red and no buttons", async () => {
    const bridge = await homeWhileHosting();
    act(() => {
      bridge.emit("file-send-started", { id: 2, name: "mine.iso" });
      bridge.emit("file-incoming", { id: 5, name: "theirs.iso", size: 100, path: "/home/u/Pellox/received/theirs.iso.part" });
      bridge.emit("file-progress", { id: 5, received: 40, size: 100 });
    });
    act(() => {
      bridge.emit("file-send-failed", { id: 2, name: "mine.iso", error: "connection lost" });
      bridge.emit("file-receive-failed", { id: 5, name: "theirs.iso", error: "connection lost, partial file removed" });
    });
    const rows = dropPanelRows();
    expect(rows.map((r) => within(r).getByTestId("status-word").textContent)).toEqual([
      "✕ failed: connection lost",
      "✕ failed: connection lost, partial file removed",
    ]);
    for (const row of rows) {
      expect(within(row).getByTestId("status-word").style.color).toBe("rgb(255, 136, 136)");
      expect(within(row).queryByRole("button", { name: "Cancel" })).toBeNull();
      expect(within(row).queryByRole("button", { name: "Open" })).toBeNull();
      expect(row.querySelector(".progress")).toBeNull();
    }
    fireEvent.click(screen.getByRole("button", { name: "Clear finished" }));
    expect(dropPanelRows()).toHaveLength(0);
  });

  it("Open reveals the received path in its folder and nothing else", async () => {
    const bridge = await homeWhileHosting();
    bridge.failOnce("shell:opener.reveal_item_in_dir", "shell operation refused");
    act(() => {
      bridge.emit("file-incoming", { id: 1, name: "a.sh", size: 3, path: "/home/u/Pellox/received/a.sh" });
      bridge.emit("file-received", { id: 1, name: "a.sh", path: "/home/u/Pellox/received/a.sh" });
    });
    const before = bridge.calls.length;
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await flush();
    // Everything the clicks set off, beside the discovery poll that runs on its own.
    const made = bridge.calls.slice(before).filter((c) => c.cmd !== "get_discovered_devices");
    expect(made.map((c) => [c.cmd, c.argsText])).toEqual([
      ["shell:opener.reveal_item_in_dir", '{"path":"/home/u/Pellox/received/a.sh"}'],
      ["shell:opener.reveal_item_in_dir", '{"path":"/home/u/Pellox/received/a.sh"}'],
    ]);
  });

  it("Clear finished appears with a finished row and drops done and cancelled rows", async () => {
    const bridge = await homeWhileHosting();
    act(() => {
      bridge.emit("file-send-started", { id: 1, name: "one" });
      bridge.emit("file-send-started", { id: 2, name: "two" });
      bridge.emit("file-incoming", { id: 1, name: "three", size: 9, path: "/p/three" });
    });
    expect(screen.queryByRole("button", { name: "Clear finished" })).toBeNull();
    act(() => {
      bridge.emit("file-sent", { id: 2, name: "two", size: 1 });
      bridge.emit("file-received", { id: 1, name: "three", path: "/p/three" });
    });
    const clear = screen.getByRole("button", { name: "Clear finished" });
    expect(clear.getAttribute("title")).toBe("Remove completed and cancelled rows from this list");
    fireEvent.click(clear);
    expect(dropPanelRows().map((r) => r.textContent)).toEqual([expect.stringContaining("one")]);
    expect(screen.queryByRole("button", { name: "Clear finished" })).toBeNull();
  });

  it("the same id in both directions shows two rows; one cancel marks both", async () => {
    const bridge = await homeWhileHosting();
    act(() => {
      bridge.emit("file-send-started", { id: 1, name: "mine" });
      bridge.emit("file-incoming", { id: 1, name: "theirs", size: 5, path: "/p/theirs" });
    });
    expect(dropPanelRows()).toHaveLength(2);
    expect(screen.getAllByRole("button", { name: "Cancel" })).toHaveLength(2);
    act(() => bridge.emit("file-cancelled", { id: 1 }));
    expect(screen.getAllByTestId("status-word").map((w) => w.textContent)).toEqual(["✕ cancelled", "✕ cancelled"]);
    expect(screen.queryAllByRole("button", { name: "Cancel" })).toHaveLength(0);
  });

  it("keeps at most 200 finished rows", async () => {
    const bridge = await homeWhileHosting();
    act(() => {
      for (let id = 1; id <= 230; id++) bridge.emit("file-cancelled", { id });
    });
    expect(dropPanelRows()).toHaveLength(200);
  });

  it("rows survive the end of the connection and show again on the next one", async () => {
    const bridge = await homeWhileHosting();
    act(() => bridge.emit("file-send-started", { id: 1, name: "kept.txt" }));
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(screen.getByRole("button", { name: "■ Stop Hosting" }));
    await flush();
    expect(screen.queryByText("Drag files here to send")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "▶ Start Hosting" }));
    await flush();
    expect(dropPanelRows().map((r) => r.textContent)).toEqual([expect.stringContaining("kept.txt")]);
  });
});

describe("the compact panel over the remote screen", () => {
  it("opens from 📁 Files, lists rows with marks, and closes with ✕", async () => {
    const bridge = native();
    await viewerConnected(bridge);
    expect(screen.queryByTestId("file-transfer-panel")).toBeNull();
    fireEvent.click(screen.getByTitle("Send / receive files"));
    const panel = screen.getByTestId("file-transfer-panel");
    expect(within(panel).getByText("📁 File transfer")).toBeTruthy();
    expect(within(panel).getByText("No transfers yet.")).toBeTruthy();
    expect(panel.textContent).toContain(
      "Drag files onto this window to send them. Received files go to your ~/Pellox/received folder.",
    );

    act(() => {
      bridge.emit("file-send-started", { id: 1, name: "up.txt" });
      bridge.emit("file-incoming", { id: 1, name: "down.txt", size: 10, path: "/p/down.txt" });
      bridge.emit("file-progress", { id: 1, received: 3, size: 10 });
      bridge.emit("file-send-started", { id: 2, name: "done.txt" });
      bridge.emit("file-sent", { id: 2, name: "done.txt", size: 1 });
      bridge.emit("file-send-started", { id: 3, name: "stop.txt" });
      bridge.emit("file-cancelled", { id: 3 });
    });
    const rows = within(panel).getAllByTestId("compact-row");
    expect(rows.map((r) => r.textContent)).toEqual(["↑up.txt…", "↓down.txt30%", "↑done.txt✓", "↑stop.txt✕"]);
    const marks = within(panel).getAllByTestId("mark").map((m) => m.style.color);
    expect(marks).toEqual(["rgb(159, 232, 210)", "rgb(159, 232, 210)", "rgb(57, 211, 83)", "rgb(57, 211, 83)"]);

    fireEvent.click(within(panel).getByTitle("Close"));
    expect(screen.queryByTestId("file-transfer-panel")).toBeNull();
  });

  it("closes when the viewer disconnects", async () => {
    const bridge = native();
    await viewerConnected(bridge);
    fireEvent.click(screen.getByTitle("Send / receive files"));
    expect(screen.getByTestId("file-transfer-panel")).toBeTruthy();
    fireEvent.click(screen.getByTitle("End this remote session"));
    await flush();
    expect(screen.queryByTestId("file-transfer-panel")).toBeNull();
  });
});
