import { StrictMode, useEffect, type ReactNode } from "react";
import type { EngineStart } from "@/features/page/flows";
import { PageShell } from "@/PageShell";

export interface PageProps {
  engineStart?: Promise<EngineStart>;
  windowShown?: boolean;
  /** Called once the page's first view is drawn and its effects have run
   * (its handlers are listening). */
  onFirstCommit?: () => void;
}

function FirstCommit({ onCommit, children }: { onCommit?: () => void; children: ReactNode }) {
  // A parent's effects run after its children's.
  useEffect(() => {
    onCommit?.();
  }, [onCommit]);
  return children;
}

/**
 * The whole page as the page's script draws it. The build renders the same
 * tree to markup for the start-up script, so the page can take that markup
 * over as it is.
 */
export function Page({ engineStart, windowShown, onFirstCommit }: PageProps) {
  return (
    <StrictMode>
      <FirstCommit onCommit={onFirstCommit}>
        <PageShell engineStart={engineStart} windowShown={windowShown} />
      </FirstCommit>
    </StrictMode>
  );
}
