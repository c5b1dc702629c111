// The remote screen as the session's components see it, made by the page root.

import type { MutableRefObject } from "react";
import type { RemoteScreen, ScreenSnapshot } from "./remoteScreen";

export interface ScreenPart {
  screen: RemoteScreen;
  /** The rendered state: statistics, stall, the host's monitors. */
  state: ScreenSnapshot;
  canvasRef: MutableRefObject<HTMLCanvasElement | null>;
}
