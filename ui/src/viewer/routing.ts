// Pure rules of the viewer connection: which road to take, what to do when the
// link is lost, and which words to show for a failure.

export const HOST_PORT = 7878;
export const RECONNECT_DELAY_MS = 2000;
export const MAX_RECONNECTS = 5;
export const MAX_RETRIES_BEFORE_VIDEO = 3;

const ADDRESS_PATTERN = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(:\d+)?$/;
const RESET_LIKE = /forcibly closed|reset|link error|10054|early eof|broken pipe|timed out|no response/i;

import type { ConnMode } from "../shared/ports";

export type { ConnMode };

export interface ConnectParams {
  mode: ConnMode;
  address: string;
  hostId: string;
  relayAddr: string;
  pin: string;
  token?: string;
}

export interface DiscoveredDevice {
  id: string | number;
  name?: string;
  ip?: string;
  port?: number;
  password_protected?: boolean;
}

export function isAddress(input: string): boolean {
  return ADDRESS_PATTERN.test(input);
}

export function withDefaultPort(address: string): string {
  return address.includes(":") ? address : `${address}:${HOST_PORT}`;
}

/** The LAN device advertising this ID with an IP, if any. */
export function findLanDevice(
  devices: readonly DiscoveredDevice[],
  id: string,
): DiscoveredDevice | undefined {
  return devices.find((d) => String(d.id) === id && typeof d.ip === "string" && d.ip !== "");
}

export function lanAddress(device: DiscoveredDevice): string {
  const port = typeof device.port === "number" && device.port !== 0 ? device.port : HOST_PORT;
  return `${device.ip ?? ""}:${port}`;
}

/** Whether a recent session's ID or address is one of the devices seen on the local network. */
export function seenOnLan(devices: readonly DiscoveredDevice[], idOrAddress: string): boolean {
  const address = isAddress(idOrAddress) ? withDefaultPort(idOrAddress) : null;
  return devices.some(
    (d) => String(d.id) === idOrAddress || (address !== null && typeof d.ip === "string" && lanAddress(d) === address),
  );
}

/** A relay on this machine cannot help a LAN link that already failed. */
export function relayUsable(relayAddr: string): boolean {
  if (relayAddr === "") return false;
  const lower = relayAddr.toLowerCase();
  return !lower.startsWith("127.") && !lower.startsWith("localhost");
}

export function isResetLike(reason: string): boolean {
  return RESET_LIKE.test(reason);
}

export type LostDecision =
  | { kind: "dropped" }
  | { kind: "reroute" }
  | { kind: "retry" }
  | { kind: "fail" };

export interface LostInput {
  videoSeen: boolean;
  params: ConnectParams | null;
  intentional: boolean;
  attempts: number;
  reason: string;
}

export function decideLost(input: LostInput): LostDecision {
  if (input.videoSeen) return { kind: "dropped" };
  const p = input.params;
  if (
    p !== null &&
    p.mode === "direct" &&
    p.hostId !== "" &&
    relayUsable(p.relayAddr) &&
    !input.intentional
  ) {
    return { kind: "reroute" };
  }
  if (
    isResetLike(input.reason) &&
    !input.intentional &&
    input.attempts < MAX_RETRIES_BEFORE_VIDEO
  ) {
    return { kind: "retry" };
  }
  return { kind: "fail" };
}

export function friendlyError(reason: string, relayAddr: string): string {
  const r = reason.toLowerCase();
  if (r.includes("relay")) {
    return `Couldn't reach the relay server (${relayAddr}). To connect on the SAME network, enter the other PC's IP address instead of its ID. For internet (by ID), set a relay server's address in Settings on both PCs.`;
  }
  if (r.includes("denied")) {
    return "The host declined: the password was wrong, or no one clicked Allow. Tip: set a Permanent password on the host and enter it here to connect with no prompt.";
  }
  if (r.includes("timed out") || r.includes("no response")) {
    return "No response from the host. Make sure Pellox is open on that PC and you used the right address (IP for same-network, ID for internet via the relay).";
  }
  // Refused: the PC answered, but nothing listens there any more.
  if (r.includes("connect failed") && r.includes("refused")) {
    return "The host isn't sharing at that address — it may have stopped sharing, or Pellox isn't running there. Check the IP/port, or ask them to share again.";
  }
  if (r.includes("connect failed")) {
    return "Couldn't reach that address. Check the IP/port and that both PCs are on the same network (the firewall must allow Pellox on TCP 7878).";
  }
  if (["forcibly closed", "reset", "link error", "10054", "eof"].some((w) => r.includes(w))) {
    return "The connection was reset by the network just as video started — the handshake worked, but the live stream was cut off. This is almost always something between the two PCs killing high-bandwidth traffic: a firewall/antivirus, a VPN, or (on Hyper-V / virtual-machine hosts) a NIC offload feature (RSC/LSO). For reliable use — especially over the internet — point both PCs at a relay server (both connect outward to it, which firewalls allow). Pellox will keep retrying.";
  }
  return `Connection failed: ${reason}`;
}
