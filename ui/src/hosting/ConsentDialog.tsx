import type { ConsentRequest } from "./consentQueue";

interface Props {
  queue: readonly ConsentRequest[];
  onAnswer: (allow: boolean) => void;
}

export function ConsentDialog({ queue, onAnswer }: Props) {
  const oldest = queue[0];
  if (!oldest) return null;
  const others = queue.length - 1;
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby="consent-title"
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
          <b>{oldest.peer}</b> wants to connect to and control this device.
        </p>
        {others > 0 && <p style={{ color: "var(--muted)", fontSize: 13 }}>+{others} more waiting</p>}
        <div style={{ display: "flex", gap: 10, justifyContent: "flex-end" }}>
          <button onClick={() => onAnswer(false)}>Deny</button>
          <button className="btn-primary" onClick={() => onAnswer(true)}>
            Allow
          </button>
        </div>
      </div>
    </div>
  );
}
