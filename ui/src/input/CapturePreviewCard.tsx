// Settings tab: a timed local capture of one of this PC's monitors.

import { memo } from "react";
import type { CapturePreview } from "./parts";
import { PREVIEW_WIDTHS, type PreviewWidth } from "./presets";

const SEP = "\u00a0\u00a0•\u00a0\u00a0 ";

// The preview comes from the native side as a whole data URL: only a base64
// JPEG becomes the image's source, never another scheme or type.
const JPEG_DATA_URL = /^data:image\/jpeg;base64,[A-Za-z0-9+/]*={0,2}$/;
function isJpegDataUrl(value: unknown): value is string {
  return typeof value === "string" && JPEG_DATA_URL.test(value);
}

export const CapturePreviewCard = memo(function CapturePreviewCard({ preview }: { preview: CapturePreview }) {
  const width = preview.width;
  const result = preview.result;
  return (
    <div className="card" style={{ marginTop: 24 }}>
      <h3>Capture preview &amp; timing</h3>
      <p>
        A quick local snapshot of a monitor with capture/encode timings — handy for checking this PC's capture
        speed without starting a full session.
      </p>
      <button type="button" disabled={preview.busy} onClick={() => void preview.detectMonitors()}>
        Detect Monitors
      </button>
      {preview.monitors.length > 0 && (
        <div style={{ marginTop: 12 }}>
          <h4>Available Monitors</h4>
          <select
            value={preview.selectedMonitor ?? ""}
            onChange={(e) => preview.setSelectedMonitor(Number(e.target.value))}
          >
            {preview.monitors.map((m) => (
              <option key={m.id} value={m.id}>
                {`${m.name} — ${m.width}×${m.height} `}
                {m.is_primary ? "(Primary)" : ""}
              </option>
            ))}
          </select>
          <div className="card" style={{ marginTop: 12 }}>
            <div>
              {"Preview Resolution: "}
              <b>{width === "Native" ? "Native (Full Resolution)" : `${width}px wide`}</b>
            </div>
            <div style={{ display: "flex", gap: 6, flexWrap: "wrap", marginTop: 8 }}>
              {PREVIEW_WIDTHS.map((w: PreviewWidth) => {
                const on = w === width;
                const native = w === "Native";
                return (
                  <button
                    key={String(w)}
                    type="button"
                    onClick={() => preview.setWidth(w)}
                    style={{
                      ...(native ? { fontSize: 15, fontWeight: 700 } : {}),
                      ...(on ? { background: native ? "var(--accent-bright)" : "var(--accent)", color: "#000" } : {}),
                    }}
                  >
                    {native ? "★ Native (Recommended)" : `${w}px`}
                  </button>
                );
              })}
            </div>
            <p>
              Native is currently both the highest quality <b>and</b> fastest option. Downscaling below native is
              slower with the current method.
            </p>
            <div>
              {"JPEG Quality: "}
              <b>{preview.quality}</b>
            </div>
            <input
              type="range"
              min={60}
              max={95}
              step={5}
              value={preview.quality}
              onChange={(e) => preview.setQuality(Number(e.target.value))}
            />
            <p>Higher = sharper text and better colors. 85–92 recommended for high quality previews.</p>
          </div>
          <button
            type="button"
            disabled={preview.busy || preview.selectedMonitor === null}
            onClick={() => void preview.capture()}
          >
            {preview.busy ? "Capturing..." : "Capture Preview"}
          </button>
        </div>
      )}
      {preview.error !== null && <div style={{ color: "#ff6b6b" }}>{`Error: ${preview.error}`}</div>}
      {result && (
        <div style={{ marginTop: 12 }}>
          <h4>
            {`${result.monitor?.name ?? ""} — `}
            <span style={{ color: "var(--accent)" }}>{`${result.total_time_ms} ms total`}</span>
          </h4>
          <div>{`Capture: ${result.capture_time_ms}ms`}</div>
          <div>{`Resize: ${result.resize_time_ms}ms`}</div>
          <div>{`Encode: ${result.encode_time_ms}ms`}</div>
          {isJpegDataUrl(result.image_base64) && (
            <img src={result.image_base64} alt="Screen preview" style={{ maxWidth: "100%" }} />
          )}
          <div>
            {`Native: ${result.monitor?.width ?? 0} × ${result.monitor?.height ?? 0}`}
            {SEP}
            {"Sent at: "}
            {width === "Native" ? "Native res" : `${width}px wide`}
            {" "}
            {SEP}
            {`JPEG q${preview.quality}`}
          </div>
        </div>
      )}
    </div>
  );
});
