import { useEffect, useRef, useState } from "react";
import { platform, runtime } from "@/bridge/bridge";

export interface WindowState {
  /** The page runs on macOS, whose window has its own buttons. */
  mac: boolean;
  maximised: boolean;
  /** What the page now takes the window to be (after maximising it itself). */
  setMaximised(maximised: boolean): void;
}

/**
 * After every drawing: the platform, and whether the window is maximised.
 * State is only set when the answer differs, so the answers do not cause
 * further drawings.
 */
export function useWindowState(): WindowState {
  const [mac, setMac] = useState(false);
  const [maximised, setMaximised] = useState(false);
  const seen = useRef({ mac, maximised });
  useEffect(() => {
    seen.current = { mac, maximised };
    let live = true;
    void platform().then((p) => {
      if (live && seen.current.mac !== (p === "darwin")) setMac(p === "darwin");
    });
    runtime.WindowIsMaximised().then(
      (m) => {
        if (live && seen.current.maximised !== Boolean(m)) setMaximised(Boolean(m));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  });
  return { mac, maximised, setMaximised };
}
