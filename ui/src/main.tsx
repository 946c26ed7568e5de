import { startTransition } from "react";
import { createRoot, hydrateRoot } from "react-dom/client";
import "./index.css";
import { app, client } from "./bridge/bridge";
import { takeHandoff } from "./boot/handoff";
import { Page } from "./boot/Page";
import { startEngine } from "./features/page/flows";
import i18n, { initI18n } from "./i18n";
import { currentThemeChoice, initTheme } from "./lib/theme";

// Start-up marks (read by the host's --trace-startup timing): the bundle's
// modules have been evaluated; the first render is requested.
performance.mark("kestrel-main");
// What the start-up script (assets/boot.js) did before this script ran: the
// first view's markup drawn, the engine's start-up begun, maybe the window
// shown. Without it (the development server) the page does all of it here.
const boot = takeHandoff();
// The kept theme before anything is drawn, so the first frame has its colours.
initTheme();
// The engine's start-up calls go out first: the host answers them on its own
// threads while the page is drawn, so the window can be shown as soon as the
// first view is ready.
const engineStart = boot?.engineStart ?? startEngine(client, app);
// Localisation first, then the page.
void initI18n().then(() => {
  performance.mark("kestrel-render");
  const container = document.getElementById("root")!;
  const page = <Page engineStart={engineStart} windowShown={boot?.windowShown} onFirstCommit={() => boot?.takeOver(container)} />;
  // The markup in place is the page's own first view when it was drawn for
  // the same language and theme choice: the page takes it over as it is, in
  // one pass (the engine's replies are in; input meanwhile is held by the
  // start-up script). Otherwise it is replaced, in one go, by the page's
  // first drawing, drawn in slices as a transition so that the engine's
  // replies are taken between them.
  const drawn = boot?.drawn;
  if (drawn && drawn.language === i18n.language && drawn.theme === currentThemeChoice()) {
    hydrateRoot(container, page, {
      onRecoverableError: (error) => console.warn("the first view was drawn again:", error),
    });
  } else {
    const root = createRoot(container);
    startTransition(() => root.render(page));
  }
});
