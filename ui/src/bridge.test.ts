import { afterEach, describe, expect, it, vi } from "vitest";
import { createFakeBridge } from "./testing/fakeBridge";
import { decodeAnswer, encodeArgs, invoke, listen } from "./bridge";

describe("native bridge", () => {
  afterEach(() => {
    delete window.webkit;
  });

  it("posts the command with its arguments as JSON text and parses the answer", async () => {
    const postMessage = vi.fn().mockResolvedValue('{"a":1}');
    window.webkit = { messageHandlers: { pellox: { postMessage } } };
    // @ts-expect-error get_settings takes no arguments; whatever is sent goes out without its undefined keys
    await expect(invoke("get_settings", { x: 1, token: undefined })).resolves.toEqual({ a: 1 });
    expect(postMessage).toHaveBeenCalledWith({ cmd: "get_settings", args: '{"x":1}' });
  });

  it("sends {} when there are no arguments and gives null for the answer null", async () => {
    const postMessage = vi.fn().mockResolvedValue("null");
    window.webkit = { messageHandlers: { pellox: { postMessage } } };
    await expect(invoke("stop_viewer")).resolves.toBeNull();
    expect(postMessage).toHaveBeenCalledWith({ cmd: "stop_viewer", args: "{}" });
  });

  it.each([
    ["an Error", new Error("Command foo not found")],
    ["a plain text", "Command foo not found"],
  ])("rejects with an Error carrying the text when the native side rejects with %s", async (_, why) => {
    window.webkit = { messageHandlers: { pellox: { postMessage: vi.fn().mockRejectedValue(why) } } };
    // @ts-expect-error no such command
    const err = await invoke("foo").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe("Command foo not found");
  });

  it("passes raw bytes through untouched", () => {
    const bytes = new Uint8Array([1, 2]);
    expect(encodeArgs(bytes)).toBe(bytes);
    expect(decodeAnswer("[1,2]")).toEqual([1, 2]);
  });

  it("dispatches window.__pelloxEvent to listeners until they unlisten, and drops unheard events", () => {
    const seen: unknown[] = [];
    const off = listen("viewers", (p) => seen.push(p));
    window.__pelloxEvent?.("viewers", 2);
    window.__pelloxEvent?.("host-log", "nobody listens");
    off();
    window.__pelloxEvent?.("viewers", 3);
    expect(seen).toEqual([2]);
  });
});

describe("fake bridge", () => {
  it("records calls as JSON, answers from its script and fails unscripted commands", async () => {
    const fake = createFakeBridge({ get_pellox_id: "123456789" });
    fake.answerOnce("get_pellox_id", "first").failOnce("wake_on_lan", "bad mac");
    await expect(fake.invoke("get_pellox_id")).resolves.toBe("first");
    await expect(fake.invoke("get_pellox_id")).resolves.toBe("123456789");
    await expect(fake.invoke("wake_on_lan", { mac: "x" })).rejects.toThrow("bad mac");
    // @ts-expect-error no such command
    await expect(fake.invoke("nope", { a: undefined })).rejects.toThrow("Command nope not found");
    // @ts-expect-error no such command
    expect(fake.callsTo("nope")[0].argsText).toBe("{}");
    expect(fake.calls.map((c) => c.cmd)).toEqual(["get_pellox_id", "get_pellox_id", "wake_on_lan", "nope"]);
  });

  it("takes command names and argument shapes from the command table", async () => {
    const fake = createFakeBridge({ wake_on_lan: null, get_monitors: [] });
    // @ts-expect-error a misspelt command name
    await expect(fake.invoke("wake_on_lam", { mac: "m" })).rejects.toThrow("Command wake_on_lam not found");
    // @ts-expect-error an argument of the wrong type
    await fake.invoke("wake_on_lan", { mac: 1 });
    // @ts-expect-error a missing argument
    await fake.invoke("wake_on_lan");
    // @ts-expect-error arguments for a command that takes none
    await fake.invoke("get_monitors", { all: true });
    // @ts-expect-error an event nobody sends
    fake.listen("viewer-count", () => undefined);
    const monitors: { id: number }[] = await fake.invoke("get_monitors");
    expect(monitors).toEqual([]);
    expect(fake.calls.map((c) => c.argsText)).toEqual(['{"mac":"m"}', '{"mac":1}', "{}", '{"all":true}', "{}"]);
  });

  it("emits events to listeners only", () => {
    const fake = createFakeBridge();
    const seen: unknown[] = [];
    const off = fake.listen("host-log", (p) => seen.push(p));
    fake.emit("host-log", "line");
    expect(fake.listenerCount("host-log")).toBe(1);
    off();
    fake.emit("host-log", "late");
    expect(seen).toEqual(["line"]);
    expect(fake.listenerCount("host-log")).toBe(0);
  });
});
