import "./index.css";
import { app, client } from "./bridge/bridge";
import { takeHandoff } from "./boot/handoff";
import { mountPage } from "./boot/mount";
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
// The engine's start-up calls (sent here when the start-up script did not
// send them) go out first: the host answers them on its own threads while
// the page is drawn, so the window can be shown as soon as the first view is
// ready.
const engineStart = boot?.engineStart ?? startEngine(client, app);
// Localisation first, then the page.
void initI18n().then(() => {
  performance.mark("kestrel-render");
  mountPage(document.getElementById("root")!, boot, engineStart, { language: i18n.language, theme: currentThemeChoice() });
});
