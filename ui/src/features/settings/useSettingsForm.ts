import { useEffect, useRef, useState } from "react";
import { client } from "@/bridge/bridge";
import type { ModelDetails, RequestSettings } from "@/bridge/types";
import { uuidV4 } from "@/lib/uuid";
import {
  buildRequestSettings,
  buildSavedSettings,
  canSave,
  findModel,
  initialFormState,
  isRequestSettings,
  storeRefusedHere,
  withRequestSettings,
  type HeldSettings,
  type SavedSettings,
  type SettingsFormState,
} from "./settingsForm";

export interface SettingsFormOptions {
  /** False once the sheet is closing; later model-list answers are dropped. */
  open: boolean;
  conf: HeldSettings | null;
  /** A save is under way: saving waits for it. */
  saving: boolean;
  /** The config record and the request settings saved beside it. */
  onSave: (config: SavedSettings, requestSettings: RequestSettings) => void;
}

export interface SettingsFormModel {
  form: SettingsFormState;
  set: <K extends keyof SettingsFormState>(key: K, value: SettingsFormState[K]) => void;
  /** The models the endpoint lists for the key, [] until it answers. */
  models: ModelDetails[];
  /** Asks the endpoint for its models with this key. */
  fetchModels: (apikey: string) => void;
  /** Slider start positions: typing in a number box does not move its slider. */
  sliderStart: { temprature: number; topP: number };
  /** What the listing says of the chosen model, when it has it. */
  selected: ModelDetails | undefined;
  /** The endpoint in the form is the one that refused `store`. */
  refusedStore: boolean;
  /** The form can be saved now. */
  saveable: boolean;
  save: () => void;
}

/**
 * The state of one opening of the settings form: built from the held
 * settings or the defaults, with the request settings stored beside them and
 * the endpoint's model list once they answer.
 */
export function useSettingsForm({ open, conf, saving, onSave }: SettingsFormOptions): SettingsFormModel {
  const [form, setForm] = useState<SettingsFormState>(() => initialFormState(conf));
  const [models, setModels] = useState<ModelDetails[]>([]);
  // The request settings stored beside the held config, once read.
  const [heldRequest, setHeldRequest] = useState<RequestSettings | null>(null);
  const [sliderStart] = useState(() => ({ temprature: form.temprature ?? 0, topP: form.topP ?? 0 }));
  // Model list answers that arrive after the form has gone are dropped.
  const live = useRef(true);

  const set = <K extends keyof SettingsFormState>(key: K, value: SettingsFormState[K]) => setForm((f) => ({ ...f, [key]: value }));

  const fetchModels = (apikey: string) => {
    client.ListModelDetails(apikey).then(
      (list) => {
        if (live.current && Array.isArray(list)) setModels(list.filter((m) => typeof m?.name === "string"));
      },
      () => {},
    );
  };

  useEffect(() => {
    live.current = true;
    if (conf) {
      fetchModels(conf.apikey);
      client.GetRequestSettings(conf.uuid).then(
        (stored) => {
          if (!live.current || !isRequestSettings(stored)) return;
          setHeldRequest(stored);
          setForm((f) => withRequestSettings(f, stored));
        },
        () => {},
      );
    }
    return () => {
      live.current = false;
    };
    // Only on opening: the form is remounted for each opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!open) live.current = false;
  }, [open]);

  const saveable = canSave(form) && !saving;
  const save = () => {
    if (!saveable) return;
    const saved = buildSavedSettings(form, conf, Date.now(), uuidV4);
    onSave(saved, buildRequestSettings(form, saved.uuid, heldRequest));
  };

  return {
    form,
    set,
    models,
    fetchModels,
    sliderStart,
    selected: findModel(models, form.defaultModel),
    refusedStore: storeRefusedHere(heldRequest, form.endPoint),
    saveable,
    save,
  };
}
