import { describe, expect, it } from "vitest";
import {
  decideLost,
  findLanDevice,
  friendlyError,
  isAddress,
  lanAddress,
  relayUsable,
  seenOnLan,
  withDefaultPort,
} from "./routing";

describe("address pattern and default port", () => {
  it.each([
    ["192.168.1.20", true, "192.168.1.20:7878"],
    ["192.168.1.20:9999", true, "192.168.1.20:9999"],
    ["10.0.0.1:", false, null],
    ["1234.1.1.1", false, null],
    ["123456789", false, null],
    ["host.example:7878", false, null],
    [" 192.168.1.20", false, null],
  ])("%s", (input, matches, address) => {
    expect(isAddress(input)).toBe(matches);
    if (address) expect(withDefaultPort(input)).toBe(address);
  });
});

describe("LAN lookup", () => {
  const devices = [
    { id: 111, ip: "", port: 7878 },
    { id: 123456789, ip: "192.168.1.9", port: 0 },
    { id: "222", ip: "192.168.1.7", port: 9000 },
  ];
  it.each([
    ["123456789", "192.168.1.9:7878"],
    ["222", "192.168.1.7:9000"],
  ])("%s is dialled at %s", (id, address) => {
    const d = findLanDevice(devices, id);
    expect(d && lanAddress(d)).toBe(address);
  });
  it("a device without an IP does not count", () => {
    expect(findLanDevice(devices, "111")).toBeUndefined();
  });
  it("a missing port means 7878", () => {
    expect(lanAddress({ id: 1, ip: "10.0.0.2" })).toBe("10.0.0.2:7878");
  });
});

describe("a recent session seen on the network", () => {
  const lan = [
    { id: 222333444, name: "Office", ip: "10.0.0.20", port: 0 },
    { id: "555666777", ip: "10.0.0.30", port: 9000 },
  ];
  it.each([
    ["its ID", "222333444", true],
    ["its address without a port", "10.0.0.20", true],
    ["its address with the default port", "10.0.0.20:7878", true],
    ["its address with the port it announces", "10.0.0.30:9000", true],
    ["its IP at another port", "10.0.0.30:7878", false],
    ["an address nobody announces", "10.0.0.40", false],
    ["an unknown ID", "999888777", false],
  ])("by %s", (_label, entry, seen) => {
    expect(seenOnLan(lan, entry)).toBe(seen);
  });
});

describe("relay usable", () => {
  it.each([
    ["", false],
    ["127.0.0.1:9000", false],
    ["LOCALHOST:9000", false],
    ["relay.example:9000", true],
    ["10.1.2.3:9000", true],
  ])("%s → %s", (addr, usable) => expect(relayUsable(addr)).toBe(usable));
});

describe("lost-connection decision", () => {
  const direct = { mode: "direct" as const, address: "10.0.0.5:7878", hostId: "", relayAddr: "relay.example:9000", pin: "x" };
  const byId = { ...direct, hostId: "123456789" };
  it.each([
    ["after video", { videoSeen: true, params: direct, intentional: false, attempts: 4, reason: "x" }, "dropped"],
    ["direct by ID with a relay, any reason", { videoSeen: false, params: byId, intentional: false, attempts: 2, reason: "Connection request was denied." }, "reroute"],
    ["direct by ID, local relay", { videoSeen: false, params: { ...byId, relayAddr: "127.0.0.1:9000" }, intentional: false, attempts: 0, reason: "denied" }, "fail"],
    ["direct by ID, stopped on purpose", { videoSeen: false, params: byId, intentional: true, attempts: 0, reason: "link error: early eof" }, "fail"],
    ["reset-like, attempts 2", { videoSeen: false, params: direct, intentional: false, attempts: 2, reason: "no response from host (timed out)" }, "retry"],
    ["reset-like, attempts 3", { videoSeen: false, params: direct, intentional: false, attempts: 3, reason: "no response from host (timed out)" }, "fail"],
    ["case ignored", { videoSeen: false, params: direct, intentional: false, attempts: 0, reason: "An existing connection was FORCIBLY CLOSED" }, "retry"],
    ["broken pipe", { videoSeen: false, params: direct, intentional: false, attempts: 0, reason: "Broken pipe (os error 32)" }, "retry"],
    ["not reset-like", { videoSeen: false, params: direct, intentional: false, attempts: 0, reason: "connect failed: Connection refused" }, "fail"],
    ["no params", { videoSeen: false, params: null, intentional: false, attempts: 0, reason: "" }, "fail"],
  ])("%s", (_name, input, kind) => expect(decideLost(input).kind).toBe(kind));
});

describe("friendly_error", () => {
  const relay = "relay.example:9000";
  it.each([
    ["relay connect failed: refused", `Couldn't reach the relay server (${relay}). To connect on the SAME network, enter the other PC's IP address instead of its ID. For internet (by ID), set a relay server's address in Settings on both PCs.`],
    ["Connection request was denied.", "The host declined: the password was wrong, or no one clicked Allow. Tip: set a Permanent password on the host and enter it here to connect with no prompt."],
    ["no response from host (timed out)", "No response from the host. Make sure Pellox is open on that PC and you used the right address (IP for same-network, ID for internet via the relay)."],
    ["connect failed: Connection refused (os error 111)", "The host isn't sharing at that address — it may have stopped sharing, or Pellox isn't running there. Check the IP/port, or ask them to share again."],
    ["connect failed: No route to host (os error 113)", "Couldn't reach that address. Check the IP/port and that both PCs are on the same network (the firewall must allow Pellox on TCP 7878)."],
    ["link error: early eof", "The connection was reset by the network just as video started — the handshake worked, but the live stream was cut off. This is almost always something between the two PCs killing high-bandwidth traffic: a firewall/antivirus, a VPN, or (on Hyper-V / virtual-machine hosts) a NIC offload feature (RSC/LSO). For reliable use — especially over the internet — point both PCs at a relay server (both connect outward to it, which firewalls allow). Pellox will keep retrying."],
    ["secure handshake failed (wrong PIN?)", "Connection failed: secure handshake failed (wrong PIN?)"],
    ["", "Connection failed: "],
  ])("%s", (reason, text) => expect(friendlyError(reason, relay)).toBe(text));

  it("the first matching row wins", () => {
    expect(friendlyError("relay: denied", relay)).toMatch(/^Couldn't reach the relay server/);
    expect(friendlyError("connect failed: timed out", relay)).toMatch(/^No response from the host/);
  });
});
