import { useEffect, useState } from "react";
import { client } from "@/bridge/bridge";
import type { MessageHit, SearchIndexProgress } from "@/bridge/types";

/** How many message hits the search shows, and how long typing rests first. */
export const MESSAGE_HITS = 50;
export const SEARCH_REST_MS = 150;
/** While the index is being built, the search is asked again this often. */
export const PROGRESS_POLL_MS = 1000;

export interface MessageSearch {
  /** Hits for the text typed; none for an empty text or while a newer one is asked. */
  hits: MessageHit[];
  /** The index's progress while it is being built, null otherwise. */
  progress: SearchIndexProgress | null;
  /** A text is typed. */
  active: boolean;
}

/** The message search for the filter text: hits for the text typed (none
 * for an empty one) and the index's progress while it is being built. */
export function useMessageSearch(filter: string): MessageSearch {
  const [found, setFound] = useState<{ query: string; hits: MessageHit[] }>({ query: "", hits: [] });
  const [progress, setProgress] = useState<SearchIndexProgress | null>(null);
  const [tick, setTick] = useState(0);
  const active = filter.trim() !== "";
  useEffect(() => {
    if (!active) return;
    let live = true;
    const timer = setTimeout(() => {
      client.SearchMessages(filter, MESSAGE_HITS).then(
        (hits) => {
          if (live) setFound({ query: filter, hits: Array.isArray(hits) ? hits : [] });
        },
        () => {},
      );
      client.SearchIndexProgress().then(
        (p) => {
          if (live) setProgress(p ?? null);
        },
        () => {},
      );
    }, SEARCH_REST_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [filter, active, tick]);
  const running = active && !!progress?.running;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setTick((n) => n + 1), PROGRESS_POLL_MS);
    return () => clearInterval(timer);
  }, [running]);
  return { hits: active && found.query === filter ? found.hits : [], progress: running ? progress : null, active };
}
