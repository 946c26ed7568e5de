import { startTransition, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { app, client } from "./bridge/bridge";
import { startEngine } from "./features/page/flows";
import { initI18n } from "./i18n";
import { initTheme } from "./lib/theme";
import { PageShell } from "./PageShell";

// Start-up marks (read by the host's --trace-startup timing): the bundle's
// modules have been evaluated; the first render is requested.
performance.mark("kestrel-main");
// The kept theme before anything is drawn, so the first frame has its colours.
initTheme();
// The engine's start-up calls go out first: the host answers them on its own
// threads while the page is drawn, so the window can be shown as soon as the
// first view is ready.
const engineStart = startEngine(client, app);
// Localisation first, then the page.
void initI18n().then(() => {
  performance.mark("kestrel-render");
  const root = createRoot(document.getElementById("root")!);
  startTransition(() =>
    root.render(
      <StrictMode>
        <PageShell engineStart={engineStart} />
      </StrictMode>,
    ),
  );
});
