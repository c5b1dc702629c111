import type { CopyFeedback } from "../shared/useCopyFeedback";

interface Props {
  ownId: string;
  password: string;
  backgroundHostOn: boolean;
  onNewPassword: () => void;
  copy: CopyFeedback;
}

const big = { fontSize: 26, fontWeight: 800, letterSpacing: "0.04em", fontFamily: "inherit" } as const;

export function AddressCard({ ownId, password, backgroundHostOn, onNewPassword, copy }: Props) {
  return (
    <div className="card fade-in" style={{ display: "flex", flexWrap: "wrap", gap: 24, marginBottom: 18 }}>
      <div style={{ flex: "1 1 240px" }}>
        <div className="section-label">Your address</div>
        <div style={{ display: "flex", alignItems: "center", gap: 10, marginTop: 6 }}>
          <span style={big} data-testid="own-id">
            {ownId || "…"}
          </span>
          <button className="ghost-btn" disabled={!ownId} onClick={() => copy.copy(ownId, "idbar")}>
            {copy.copiedKey === "idbar" ? "✓ Copied" : "Copy"}
          </button>
        </div>
        <div style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 8, fontSize: 12.5 }}>
          {backgroundHostOn ? (
            <>
              <span
                className="pulse-dot"
                style={{ width: 8, height: 8, borderRadius: "50%", background: "#39d353", display: "inline-block" }}
              />
              <span style={{ color: "#39d353" }}>Online — ready for connections</span>
            </>
          ) : (
            <>
              <span
                style={{ width: 8, height: 8, borderRadius: "50%", background: "var(--muted-2)", display: "inline-block" }}
              />
              <span style={{ color: "var(--muted-2)" }}>Starting…</span>
            </>
          )}
        </div>
      </div>
      <div style={{ flex: "1 1 200px" }}>
        <div className="section-label">Password</div>
        <div style={{ display: "flex", alignItems: "center", gap: 10, marginTop: 6 }}>
          <span style={big} data-testid="address-password">
            {password || "———"}
          </span>
          {password && (
            <button className="ghost-btn" onClick={() => copy.copy(password, "pw")}>
              {copy.copiedKey === "pw" ? "✓" : "Copy"}
            </button>
          )}
          <button className="ghost-btn" title="Generate a new password" onClick={onNewPassword}>
            ↻
          </button>
        </div>
      </div>
      <div style={{ flexBasis: "100%", fontSize: 12.5, color: "var(--muted)" }}>
        Share your address + password to let someone control this PC.
      </div>
    </div>
  );
}
