import { useCallback, useRef, useState } from "react";
import { LIVE_LOG_KEY, LIVE_LOG_MAX, UI_LOG_MAX, appendCapped, timedLine } from "../logs";
import { storageSet } from "../storage";

export interface Logs {
  uiLog: string[];
  logLine: (message: string) => void;
  logOnce: (message: string) => void;
  clearUiLog: () => void;
  /** A new connection starts with an empty on-screen log and log-once memory. */
  resetConnectionLog: () => void;
}

export function useLogs(): Logs {
  const [uiLog, setUiLog] = useState<string[]>([]);
  const liveLog = useRef<string[]>([]);
  const onceSeen = useRef(new Set<string>());

  const logLine = useCallback((message: string) => {
    const line = timedLine(message);
    setUiLog((lines) => appendCapped(lines, line, UI_LOG_MAX));
    liveLog.current = appendCapped(liveLog.current, line, LIVE_LOG_MAX);
    storageSet(LIVE_LOG_KEY, liveLog.current.join("\n"));
    console.log("[Pellox]", message);
  }, []);

  const logOnce = useCallback(
    (message: string) => {
      if (onceSeen.current.has(message)) return;
      onceSeen.current.add(message);
      logLine(`◦ ${message}`);
    },
    [logLine],
  );

  const clearUiLog = useCallback(() => setUiLog([]), []);

  const resetConnectionLog = useCallback(() => {
    setUiLog([]);
    onceSeen.current.clear();
  }, []);

  return { uiLog, logLine, logOnce, clearUiLog, resetConnectionLog };
}
