import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { initI18n } from "./i18n";

// Placeholder until the page shell is mounted here.
void initI18n().then(() => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <div className="p-4 text-gray-500">Kestrel</div>
    </StrictMode>,
  );
});
