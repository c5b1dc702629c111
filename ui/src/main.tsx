import { createRoot } from "react-dom/client";
// The bridge defines window.__pelloxEvent on import, before anything mounts.
import "./bridge";
import { AppRoot } from "./AppRoot";
import "./styles/app.css";

const root = document.getElementById("root");
if (root) {
  // Rendered once: the start-up steps (background host included) run a single time.
  createRoot(root).render(<AppRoot />);
}
