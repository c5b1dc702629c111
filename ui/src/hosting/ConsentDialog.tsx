import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import type { ConsentRequest } from "./consentQueue";

interface Props {
  queue: readonly ConsentRequest[];
  onAnswer: (allow: boolean) => void;
}

/** Only the fullscreen element is drawn while the document is fullscreen: the prompt must live inside it. */
function useFullscreenElement(): Element | null {
  const [element, setElement] = useState<Element | null>(() => document.fullscreenElement ?? null);
  useEffect(() => {
    const onChange = () => setElement(document.fullscreenElement ?? null);
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
  }, []);
  return element;
}

export function ConsentDialog({ queue, onAnswer }: Props) {
  const fullscreen = useFullscreenElement();
  const oldest = queue[0];
  if (!oldest) return null;
  return createPortal(
    <ConsentModal requestId={oldest.requestId} peer={oldest.peer} others={queue.length - 1} onAnswer={onAnswer} />,
    fullscreen ?? document.body,
  );
}

interface ModalProps {
  requestId: number;
  peer: string;
  others: number;
  onAnswer: (allow: boolean) => void;
}

function ConsentModal({ requestId, peer, others, onAnswer }: ModalProps) {
  const denyRef = useRef<HTMLButtonElement>(null);
  const allowRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const before = document.activeElement;
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);
  // Each request starts on the safe answer, so a stray Enter lets nobody in.
  useEffect(() => {
    denyRef.current?.focus();
  }, [requestId]);
  // Keys pressed here answer the prompt; none of them may reach a remote screen under control.
  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === "Escape") {
      e.preventDefault();
      onAnswer(false);
    } else if (e.key === "Tab") {
      e.preventDefault();
      const next = document.activeElement === denyRef.current ? allowRef.current : denyRef.current;
      next?.focus();
    }
  };
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby="consent-title"
      onKeyDown={onKeyDown}
      onKeyUp={(e) => e.stopPropagation()}
      style={{
        position: "fixed",
        inset: 0,
        zIndex: 300,
        background: "rgba(5, 7, 12, 0.62)",
        display: "grid",
        placeItems: "center",
        padding: 16,
      }}
    >
      <div className="card fade-in" style={{ maxWidth: 420, width: "100%" }}>
        <h3 id="consent-title" style={{ marginTop: 0 }}>
          Allow connection?
        </h3>
        <p>
          <b>{peer}</b> wants to connect to and control this device.
        </p>
        {others > 0 && <p style={{ color: "var(--muted)", fontSize: 13 }}>+{others} more waiting</p>}
        <div style={{ display: "flex", gap: 10, justifyContent: "flex-end" }}>
          <button ref={denyRef} onClick={() => onAnswer(false)}>
            Deny
          </button>
          <button ref={allowRef} className="btn-primary" onClick={() => onAnswer(true)}>
            Allow
          </button>
        </div>
      </div>
    </div>
  );
}
