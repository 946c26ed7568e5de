// The start-up script (assets/boot.js), run right after the root element
// and before the page's script: it sends the first calls (HasSavedConfig,
// then GetSavedConfig and Init, through startEngine), applies the kept
// theme, builds the prerendered first view for the kept language and theme
// while those are answered, and with stored settings and a successful Init
// shows the window at once. Without stored settings, or when reading them or
// Init fails, it shows nothing and the page's script opens the settings
// sheet (startUp in features/page/flows.ts).
import { app, client, runtime } from "@/bridge/bridge";
import { startEngine } from "@/features/page/flows";
import { startLanguage } from "@/i18n/languages";
import { applyTheme, startTheme } from "@/lib/themeChoice";
import { viewFor, viewKey, type FirstViews } from "./firstViews";
import { leaveHandoff } from "./handoff";
import { holdInput, type InputHold } from "./inputHold";

/** How long the page's script waits for the first frame after the window
 * is shown before it runs anyway. */
const FIRST_FRAME_WAIT_MS = 250;

function loadPage(src: string | null): void {
  if (!src) return;
  const script = document.createElement("script");
  script.type = "module";
  script.src = src;
  document.head.appendChild(script);
}

/** Runs `then` once the first frame after the window was shown is drawn. */
function afterFirstFrame(then: () => void): void {
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    then();
  };
  requestAnimationFrame(() => {
    performance.mark("kestrel-shown-frame");
    setTimeout(go, 0);
  });
  setTimeout(go, FIRST_FRAME_WAIT_MS);
}

/**
 * The start-up script (assets/boot.js), run while the document is parsed,
 * before the page's script (`pageScript`, already being fetched) runs:
 * 1. the engine's part of start-up (`startEngine`) begins: whether settings
 *    are stored, reading them and `Init`;
 * 2. the kept theme choice is applied;
 * 3. the first view's markup for the kept language and theme choice is made
 *    into elements while `GetSavedConfig` is on its way, and goes into the
 *    root element and is laid out while `Init` is (or once the engine's
 *    part is over, when it does not come to those calls), so the first
 *    frame shows the page as it will be, in its colours and language;
 *    input on it is held for the page (`holdInput`);
 * 4. when the engine started from stored settings, the window is shown at
 *    once and the page's script runs after the first frame is drawn
 *    (running it sooner would hold the frame back). Otherwise nothing is
 *    shown and the page's script runs at once; it opens the settings sheet
 *    and shows the window after its delay, as without this script.
 * The page's script takes over the markup, the engine's outcome and whether
 * the window was shown from the handoff (`takeHandoff`).
 */
export function bootPage(views: FirstViews, pageScript: string | null): void {
  // Whatever goes wrong in drawing the markup, the page's script still runs
  // and starts the page as it would without this script.
  let loaded = false;
  const load = () => {
    if (loaded) return;
    loaded = true;
    loadPage(pageScript);
  };
  let failed = false;
  const safely = (step: () => void) => {
    if (failed) return;
    try {
      step();
    } catch (err) {
      failed = true;
      console.error("first view:", err);
    }
  };
  const root = document.getElementById("root");
  let markup: string | null = null;
  let view: HTMLElement | null = null;
  let hold: InputHold | null = null;
  // The view's elements, made outside the document; so is the sidebar's logo
  // (an image, loaded and decoded on a task of its own).
  const prepare = () => {
    if (view !== null || markup === null) return;
    view = document.createElement("div");
    view.innerHTML = markup;
  };
  // The view in the root, laid out at once (the window is hidden: nothing
  // else would lay it out before it is shown).
  const draw = () => {
    prepare();
    if (hold !== null || !root || !view) return;
    root.replaceChildren(...view.childNodes);
    hold = holdInput(root, () => root.querySelector<HTMLTextAreaElement>('textarea[data-testid="composer-input"]'));
    void root.offsetHeight;
    // Start-up mark (the host's --trace-startup timing).
    performance.mark("kestrel-first-view");
  };
  // The engine's first calls go out before anything else; with stored
  // settings the view is made while the settings are read and laid out
  // while the engine initialises.
  const engineStart = startEngine(client, app, (call) => safely(call === "GetSavedConfig" ? prepare : draw));
  try {
    const theme = startTheme();
    applyTheme(theme);
    const language = startLanguage();
    markup = root ? viewFor(views, viewKey(language, theme)) : null;
    void engineStart.then((start) => {
      safely(draw);
      const drawn = !failed && hold !== null;
      const show = drawn && start.kind === "read" && start.ready;
      leaveHandoff({
        drawn: drawn ? { language, theme } : null,
        engineStart,
        windowShown: show,
        takeOver: (viewRoot) => hold?.release(viewRoot) ?? Promise.resolve(),
      });
      if (!show) {
        load();
        return;
      }
      runtime.WindowShow();
      afterFirstFrame(load);
    });
  } catch (err) {
    console.error("first view:", err);
    leaveHandoff({ drawn: null, engineStart, windowShown: false, takeOver: () => Promise.resolve() });
    load();
  }
}
