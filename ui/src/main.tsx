import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { initI18n } from "./i18n";
import { PageShell } from "./PageShell";

// Start-up marks (read by the host's KESTREL_TRACE=1 timing): the bundle's
// modules have been evaluated; the first render is requested.
performance.mark("kestrel-main");
// Localisation first, then the page.
void initI18n().then(() => {
  performance.mark("kestrel-render");
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <PageShell />
    </StrictMode>,
  );
});
