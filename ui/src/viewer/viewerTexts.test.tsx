// Texts the user sees in the viewer's panels, rendered from fixed states.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { SessionFrame } from "../shared/viewerParts";
import { contrast, resolve, shownColour, themeVars } from "../testing/contrast";
import type { ConnectionPart } from "./parts";
import { ViewerSection } from "./ViewerCards";

afterEach(cleanup);

describe("status lines in both themes", () => {
  const themes = ["dark", "light"] as const;

  it.each(themes)("the viewer form's status line is readable on the %s panel", (theme) => {
    const vars = themeVars(theme);
    for (const connStatus of ["idle", "connecting", "connected", "disconnected"] as const) {
      cleanup();
      render(
        <ViewerSection
          session={
            { connStatus, connMode: "direct", relayAddr: "", statusText: "Wake-on-LAN sent to AA:BB:CC:DD:EE:FF" } as SessionFrame
          }
          c={{ directAddress: "", hostIdField: "", pinField: "" } as ConnectionPart}
        />,
      );
      const line = screen.getByText("Wake-on-LAN sent to AA:BB:CC:DD:EE:FF");
      expect(contrast(shownColour(line, vars), resolve("var(--panel)", vars)), connStatus).toBeGreaterThanOrEqual(3);
    }
  });
});
