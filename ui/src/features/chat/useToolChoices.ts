import { useCallback, useMemo, useState } from "react";
import { client } from "@/bridge/bridge";
import { useLatest } from "@/lib/useLatest";
import { thinkingLevels, type ThinkingLevel } from "./thinkingLevels";

export interface ToolChoices {
  searchOn: boolean;
  codeOn: boolean;
  thinkingOn: boolean;
  urlsOn: boolean;
  toggleSearch(): void;
  toggleCode(): void;
  toggleThinking(): void;
  toggleUrls(): void;
  /** The thinking levels the model takes (none: no level choice). */
  levels: readonly ThinkingLevel[];
  /** The level shown: the one chosen, or "default" where the model does not take it. */
  shownLevel: string;
  chooseThinkingLevel(level: string): void;
  /** Every tool off and the default thinking level, in the engine too (a
   * session opened or started). */
  disableTools(): void;
}

/** One tool the engine is told of: on or off. */
function useToolSwitch(tell: (on: boolean) => Promise<unknown>) {
  const [on, setOn] = useState(false);
  const tellRef = useLatest(tell);
  const set = useCallback(
    (next: boolean) => {
      void tellRef.current(next).catch(() => {});
      setOn(next);
    },
    [tellRef],
  );
  return { on, toggle: () => set(!on), off: () => set(false) };
}

/** The composer's tool toggles and thinking level for the conversation,
 * each told to the engine as it changes. */
export function useToolChoices(model: string): ToolChoices {
  const search = useToolSwitch((on) => client.EnableGoogleSearch(on));
  const code = useToolSwitch((on) => client.EnableCodeExec(on));
  const thinking = useToolSwitch((on) => client.EnableThinking(on));
  const urls = useToolSwitch((on) => client.EnableUrlContext(on));
  // The conversation's thinking setting: "default" or one of the model's levels.
  const [thinkingLevel, setThinkingLevel] = useState("default");
  const levels = useMemo(() => thinkingLevels(model), [model]);

  const chooseThinkingLevel = (level: string) => {
    void client.SetThinkingLevel(level).catch(() => {});
    setThinkingLevel(level);
  };
  const disableNow = useLatest(() => {
    chooseThinkingLevel("default");
    search.off();
    code.off();
    thinking.off();
    urls.off();
  });
  const disableTools = useCallback(() => disableNow.current(), [disableNow]);
  // A model that does not take the chosen level sends none (the engine's
  // rule) and shows the default; the choice comes back with a model that does.
  const shownLevel = (levels as readonly string[]).includes(thinkingLevel) ? thinkingLevel : "default";

  return {
    searchOn: search.on,
    codeOn: code.on,
    thinkingOn: thinking.on,
    urlsOn: urls.on,
    toggleSearch: search.toggle,
    toggleCode: code.toggle,
    toggleThinking: thinking.toggle,
    toggleUrls: urls.toggle,
    levels,
    shownLevel,
    chooseThinkingLevel,
    disableTools,
  };
}
