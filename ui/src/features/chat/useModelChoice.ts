import { useCallback, useEffect, useState } from "react";
import { client } from "@/bridge/bridge";
import { subscribeOnly, unsubscribe } from "@/bridge/events";
import { DEFAULT_MODEL } from "@/features/settings/settingsForm";

/** The selected model is missing from a model list that arrived. */
export function modelMissingFromList(model: string, models: readonly string[]): boolean {
  return model !== "" && models.length > 0 && !models.includes(model);
}

export interface ModelChoice {
  /** The selected model; "" before any is known. */
  model: string;
  /** The models offered. */
  models: string[];
  setModel(name: string): void;
  setModels(names: string[] | null | undefined): void;
  /** Selects `name` unless a model is selected already. */
  setModelIfNone(name: string): void;
  /** The user chose a model: the engine switches, keeping the session. */
  chooseModel(name: string): void;
  /** Leaves `from`, a model no longer served, for the default model. */
  switchToDefaultModel(from: string): void;
}

/** The chat's model: chosen in the header, or changed by the engine
 * ("chat-change-model"). `defaultChosen` learns of a switch to the default. */
export function useModelChoice(defaultChosen?: (from: string) => void): ModelChoice {
  const [model, setModel] = useState("");
  const [models, setModelList] = useState<string[]>([]);

  useEffect(() => {
    subscribeOnly("chat-change-model", (name) => setModel(String(name ?? "")));
    return () => unsubscribe("chat-change-model");
  }, []);

  const chooseModel = useCallback((name: string) => {
    client.ChangeModelKeepSession(name).then(
      () => setModel(name),
      () => {},
    );
  }, []);

  const switchToDefaultModel = useCallback(
    (from: string) => {
      client.ChangeModelKeepSession(DEFAULT_MODEL).then(
        () => {
          setModel(DEFAULT_MODEL);
          defaultChosen?.(from);
        },
        () => {},
      );
    },
    [defaultChosen],
  );

  const setModels = useCallback((names: string[] | null | undefined) => setModelList(names ?? []), []);
  const setModelIfNone = useCallback((name: string) => setModel((cur) => (cur === "" ? name : cur)), []);

  return { model, models, setModel, setModels, setModelIfNone, chooseModel, switchToDefaultModel };
}
