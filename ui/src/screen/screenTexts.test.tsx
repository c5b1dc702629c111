// Texts the user sees over the remote screen, rendered from fixed states.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { contrast, shownColour, themeVars } from "../testing/contrast";
import { StallOverlay } from "./SessionStage";

afterEach(cleanup);

describe("stall notice", () => {
  it("says the host screen paused and why", () => {
    render(<StallOverlay />);
    expect(screen.getByText("Host screen paused")).toBeTruthy();
    expect(
      screen.getByText(
        "No new frames are arriving — the host may have locked their PC or signed out. The view will resume automatically when they're back. (Seeing the lock / sign-in screen needs Pellox's upcoming always-on service mode.)",
      ),
    ).toBeTruthy();
  });
});

describe("status lines in both themes", () => {
  const themes = ["dark", "light"] as const;

  it.each(themes)("the stall notice's title is readable on its veil in the %s theme", (theme) => {
    const vars = themeVars(theme);
    render(<StallOverlay />);
    const title = screen.getByText("Host screen paused");
    const veil = (title.parentElement as HTMLElement).style.background;
    expect(contrast(shownColour(title, vars), veil)).toBeGreaterThanOrEqual(4.5);
  });
});
