import { useCallback, useEffect, useRef, useState } from "react";

export const COPIED_MS = 1500;

export interface CopyFeedback {
  copiedKey: string;
  copy: (text: string, key: string) => void;
}

/** Copies text; the button with `key` shows its copied label for 1500 ms. */
export function useCopyFeedback(): CopyFeedback {
  const [copiedKey, setCopiedKey] = useState("");
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const copy = useCallback((text: string, key: string) => {
    let write: Promise<void>;
    try {
      write = navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    write.then(
      () => {
        setCopiedKey(key);
        const t = setTimeout(() => {
          timers.current.delete(t);
          setCopiedKey((k) => (k === key ? "" : k));
        }, COPIED_MS);
        timers.current.add(t);
      },
      () => undefined,
    );
  }, []);

  return { copiedKey, copy };
}
