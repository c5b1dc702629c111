// The two places that show the transfer rows: the drop panel in the home view
// and the compact panel over the remote screen.
import { Download, Upload } from "lucide-react";
import type { FileTransfersApi } from "./useFileTransfers";
import { rowView, type TransferRow } from "./transfers";

const ellipsis = { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" } as const;

function DropRow({ row, api }: { row: TransferRow; api: FileTransfersApi }) {
  const v = rowView(row);
  return (
    <div data-testid="transfer-row" style={{ padding: "8px 0", borderTop: "1px solid var(--border)" }}>
      <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
        {row.dir === "out" && <Upload size={15} aria-label="out" />}
        {row.dir === "in" && <Download size={15} aria-label="in" />}
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ ...ellipsis, fontSize: 13, fontWeight: 600 }}>
            {row.name ?? ""}{" "}
            <span data-testid="status-word" style={{ color: v.stopped ? "#ff8888" : "var(--muted)" }}>
              {v.statusWord}
            </span>
          </div>
          {v.details !== "" && (
            <div data-testid="details" style={{ fontSize: 11, color: "var(--muted-2)" }}>
              {v.details}
            </div>
          )}
        </div>
        {v.active && (
          <button
            type="button"
            className="ghost-btn"
            style={{ color: "#b3261e" }}
            onClick={() => api.cancel(row.id)}
          >
            Cancel
          </button>
        )}
        {v.canReveal && (
          <button
            type="button"
            className="ghost-btn"
            style={{ color: "#2d6cdf" }}
            onClick={() => api.reveal(row.path as string)}
          >
            Open
          </button>
        )}
      </div>
      {v.active && row.size !== undefined && (
        <div className="progress" style={{ marginTop: 6 }}>
          <div style={{ width: `${v.percentage}%` }} />
        </div>
      )}
    </div>
  );
}

export function FileDropPanel({ api }: { api: FileTransfersApi }) {
  return (
    <div
      className="fade-in"
      style={{
        marginTop: 16,
        background: "var(--panel-2)",
        border: "1px dashed var(--border-2)",
        borderRadius: "var(--radius-lg)",
        padding: 14,
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
        <div
          style={{
            width: 32,
            height: 32,
            flex: "none",
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            borderRadius: 9,
            background: "var(--panel-3)",
          }}
        >
          <Upload size={16} />
        </div>
        <div style={{ flex: 1, fontSize: 13, color: "var(--muted)" }}>
          <b style={{ color: "var(--text)" }}>Drag files here to send</b>
          {" — received files go to your "}
          <code>~/Pellox/received</code>
          {" folder."}
        </div>
        {api.anyFinished && (
          <button
            type="button"
            className="ghost-btn"
            title="Remove completed and cancelled rows from this list"
            onClick={api.clearFinished}
          >
            Clear finished
          </button>
        )}
      </div>
      {api.rows.length > 0 && (
        <div style={{ marginTop: 10 }}>
          {api.rows.map((row) => (
            <DropRow key={row.key} row={row} api={api} />
          ))}
        </div>
      )}
    </div>
  );
}

export function FileTransferPanel({
  api,
  fullscreen,
  onClose,
}: {
  api: FileTransfersApi;
  fullscreen: boolean;
  onClose: () => void;
}) {
  return (
    <div
      data-testid="file-transfer-panel"
      style={{
        position: fullscreen ? "fixed" : "absolute",
        // Below the session menu bar while it is open (the stage says how tall it is), and under
        // it in any case: every control of the bar stays reachable.
        top: "calc(var(--menu-offset, 0px) + 12px)",
        right: 12,
        width: 330,
        maxWidth: "92%",
        zIndex: 50,
        background: "rgba(18,20,26,0.97)",
        border: "1px solid rgba(255,255,255,0.08)",
        borderRadius: 12,
        color: "white",
        padding: 12,
        textAlign: "left",
      }}
    >
      <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", fontWeight: 700 }}>
        <span>📁 File transfer</span>
        <button
          type="button"
          title="Close"
          onClick={onClose}
          style={{ background: "transparent", border: "none", color: "white", padding: "2px 6px" }}
        >
          ✕
        </button>
      </div>
      <div style={{ fontSize: 12, color: "#c7ccd6", margin: "6px 0 8px" }}>
        {"Drag files onto this window to send them. Received files go to your "}
        <code>~/Pellox/received</code>
        {" folder."}
      </div>
      {api.rows.length === 0 ? (
        <div style={{ fontSize: 12, color: "#9aa4b4" }}>No transfers yet.</div>
      ) : (
        <div style={{ maxHeight: 200, overflowY: "auto" }}>
          {api.rows.map((row) => {
            const v = rowView(row);
            return (
              <div
                key={row.key}
                data-testid="compact-row"
                style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 12, padding: "3px 0" }}
              >
                <span>{row.dir === "out" ? "↑" : row.dir === "in" ? "↓" : ""}</span>
                <span style={{ ...ellipsis, flex: 1, minWidth: 0 }}>{row.name ?? ""}</span>
                <span data-testid="mark" style={{ color: row.done ? "#39d353" : "#9fe8d2" }}>
                  {v.mark}
                </span>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
