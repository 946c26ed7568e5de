import { useCallback, useMemo, useState } from "react";
import { client } from "@/bridge/bridge";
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

/** The composer's tool toggles and thinking level for the conversation,
 * each told to the engine as it changes. */
export function useToolChoices(model: string): ToolChoices {
  const [searchOn, setSearchOn] = useState(false);
  const [codeOn, setCodeOn] = useState(false);
  const [thinkingOn, setThinkingOn] = useState(false);
  const [urlsOn, setUrlsOn] = useState(false);
  // The conversation's thinking setting: "default" or one of the model's levels.
  const [thinkingLevel, setThinkingLevel] = useState("default");
  const levels = useMemo(() => thinkingLevels(model), [model]);

  const disableTools = useCallback(() => {
    setSearchOn(false);
    setCodeOn(false);
    setThinkingOn(false);
    setUrlsOn(false);
    setThinkingLevel("default");
    void client.SetThinkingLevel("default").catch(() => {});
    void client.EnableGoogleSearch(false).catch(() => {});
    void client.EnableCodeExec(false).catch(() => {});
    void client.EnableThinking(false).catch(() => {});
    void client.EnableUrlContext(false).catch(() => {});
  }, []);

  const toggleSearch = () => {
    void client.EnableGoogleSearch(!searchOn).catch(() => {});
    setSearchOn(!searchOn);
  };
  const toggleCode = () => {
    void client.EnableCodeExec(!codeOn).catch(() => {});
    setCodeOn(!codeOn);
  };
  const toggleThinking = () => {
    void client.EnableThinking(!thinkingOn).catch(() => {});
    setThinkingOn(!thinkingOn);
  };
  const toggleUrls = () => {
    void client.EnableUrlContext(!urlsOn).catch(() => {});
    setUrlsOn(!urlsOn);
  };
  const chooseThinkingLevel = (level: string) => {
    void client.SetThinkingLevel(level).catch(() => {});
    setThinkingLevel(level);
  };
  // A model that does not take the chosen level sends none (the engine's
  // rule) and shows the default; the choice comes back with a model that does.
  const shownLevel = (levels as readonly string[]).includes(thinkingLevel) ? thinkingLevel : "default";

  return {
    searchOn,
    codeOn,
    thinkingOn,
    urlsOn,
    toggleSearch,
    toggleCode,
    toggleThinking,
    toggleUrls,
    levels,
    shownLevel,
    chooseThinkingLevel,
    disableTools,
  };
}
