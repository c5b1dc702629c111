import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// The bridge defines window.__pelloxEvent on import, before anything mounts.
import "./bridge";
import { AppRoot } from "./AppRoot";
import "./styles/app.css";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
