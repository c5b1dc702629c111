// File transfers for the page root: the file events for the whole life of the
// page, dropped files sent while connected, and the rows' actions.
import { useCallback, useEffect, useMemo, useState } from "react";
import { errorText, type Bridge } from "../bridge";
import type { ConnStatus } from "../shared/ports";
import {
  FILE_EVENTS,
  NO_TRANSFERS,
  applyFileEvent,
  clearFinished,
  hasFinished,
  listRows,
  type TransferRow,
  type Transfers,
} from "./transfers";

export const DRAG_DROP_EVENT = "pellox://drag-drop";

const ignore = () => undefined;

/** The dropped paths of a drop event, or none for any other drag event. */
export function droppedPaths(payload: unknown): string[] {
  if (typeof payload !== "object" || payload === null) return [];
  const p = payload as Record<string, unknown>;
  if (p.type !== undefined && p.type !== "drop") return [];
  return Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string") : [];
}

export interface FileTransfersApi {
  rows: TransferRow[];
  anyFinished: boolean;
  cancel(id: number): void;
  /** Shows a received file in its folder; the native side accepts only the received folder. */
  reveal(path: string): void;
  clearFinished(): void;
}

// Reads Date.now when called, not when the hook first ran, so a clock swapped in
// later (a test's) is the one every event is stamped with.
const wallClock = (): number => Date.now();

export function useFileTransfers(bridge: Bridge, connStatus: ConnStatus, now: () => number = wallClock): FileTransfersApi {
  const [transfers, setTransfers] = useState<Transfers>(NO_TRANSFERS);

  useEffect(() => {
    const offs = FILE_EVENTS.map((event) =>
      bridge.listen(event, (payload) => {
        const t = now();
        setTransfers((cur) => applyFileEvent(cur, event, payload, t));
      }),
    );
    return () => offs.forEach((off) => off());
  }, [bridge, now]);

  // Renewed on every status change; a drop sends only while connected, in either role.
  useEffect(() => {
    return bridge.listen(DRAG_DROP_EVENT, (payload) => {
      if (connStatus !== "connected") return;
      for (const path of droppedPaths(payload)) {
        bridge.invoke("send_file", { path }).catch((err: unknown) => console.error("send_file failed:", errorText(err)));
      }
    });
  }, [bridge, connStatus]);

  const cancel = useCallback((id: number) => void bridge.invoke("cancel_file", { id }).catch(ignore), [bridge]);
  const reveal = useCallback(
    (path: string) => void bridge.invoke("shell:opener.reveal_item_in_dir", { path }).catch(ignore),
    [bridge],
  );
  const clear = useCallback(() => setTransfers(clearFinished), []);

  const rows = useMemo(() => listRows(transfers), [transfers]);
  return { rows, anyFinished: hasFinished(transfers), cancel, reveal, clearFinished: clear };
}
