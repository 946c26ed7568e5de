import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { initI18n } from "./i18n";
import { PageShell } from "./PageShell";

// Localisation first, then the page.
void initI18n().then(() => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <PageShell />
    </StrictMode>,
  );
});
